; The DOS side's signal: INT 61h with vector 60h unclaimed does nothing, and
; with 60h claimed runs its handler once. Registers and the block survive
; both, even a handler that changes registers.
%include "check.inc"
org 0x100
  mov ax, 0x3562
  int 0x21
  expect bx, 0, 'block offset'
  mov [block], es
  mov word [es:8], 0x1234
  mov word [es:10], 0x0005

  call signal
  expect word [count], 0, 'unclaimed: no handler'

  mov dx, handler
  mov ax, 0x2560
  int 0x21
  call signal
  expect word [count], 1, 'claimed: handler once'

  push ds
  xor dx, dx
  mov ds, dx
  mov ax, 0x2560
  int 0x21
  pop ds
  exit 0

; INT 61h between known registers, then the checks of what it kept.
signal:
  mov [saved_sp], sp
  mov es, [block]
  mov ax, 0x1111
  mov bx, 0x2222
  mov cx, 0x3333
  mov dx, 0x4444
  mov si, 0x5555
  mov di, 0x6666
  mov bp, 0x7777
  int 0x61
  cmp ax, 0x1111
  jne .changed
  cmp bx, 0x2222
  jne .changed
  cmp cx, 0x3333
  jne .changed
  cmp dx, 0x4444
  jne .changed
  cmp si, 0x5555
  jne .changed
  cmp di, 0x6666
  jne .changed
  cmp bp, 0x7777
  jne .changed
  cmp sp, [saved_sp]
  jne .changed
  mov ax, es
  cmp ax, [block]
  jne .changed
  mov ax, ds
  mov bx, cs
  cmp ax, bx
  jne .changed
  say {'registers kept', 13, 10}
  jmp .block
.changed:
  say {'registers changed', 13, 10}
.block:
  expect word [es:8], 0x1234, 'message id kept'
  expect word [es:10], 0x0005, 'wait level kept'
  ret

handler:
  inc word [cs:count]
  xor ax, ax
  mov bx, ax
  mov bp, ax
  mov ds, ax
  mov es, ax
  iret

count: dw 0
block: dw 0
saved_sp: dw 0
check_routines
