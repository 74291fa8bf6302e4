; An int 3 handler that saves the registers as the debugger kernel's do
; (PUSHA, PUSH DS, PUSH ES under the interrupt's frame) and shows the frame
; to the host with INT 66h. The breakpoint is at 0140h.
org 0x100
  mov dx, handler
  mov ax, 0x2503
  int 0x21
  mov ax, 0x0ABC
  mov es, ax
  mov ax, 0x1111
  mov bx, 0x2222
  mov cx, 0x3333
  mov dx, 0x4444
  mov si, 0x5555
  mov di, 0x6666
  mov bp, 0x7777
  times 0x40 - ($ - $$) nop
  int3
  mov ax, 0x4C00
  int 0x21

handler:
  pusha
  push ds
  push es
  int 0x66
  pop es
  pop ds
  popa
  iret
