; The kernel's client of the benchmark. INT 65h (the benchmark) fills the
; control block, gives its address in ES:BX and answers AL = 1 for one
; more request; AL = 0 ends the client. CX tells it the breaks so far. At
; each break the INT 64h handler writes back the byte that the breakpoint
; replaced (INC AX), in real mode, and counts the break.
org 0x100
EVENT_CS equ 262
EVENT_IP equ 264
  mov sp, 0x2000
  mov bx, 0x200
  mov ah, 0x4A
  int 0x21
  mov dx, on_break
  mov ax, 0x2564
  int 0x21
next:
  mov cx, [breaks]
  int 0x65
  test al, al
  jz .done
  mov [control], bx
  mov [control + 2], es
  int 0x63
  jmp next
.done:
  mov ax, 0x4C00
  int 0x21

on_break:
  push ds
  push bx
  lds bx, [cs:control]
  push word [bx + EVENT_CS]
  mov bx, [bx + EVENT_IP]
  pop ds
  mov byte [bx], 0x40
  inc word [cs:breaks]
  pop bx
  pop ds
  iret

; A page away from the code, as the kernel keeps its own data.
times 4096 db 0
control: dd 0
breaks: dw 0
