; Prints its command tail and its name from the environment; claims vector
; 23h, which its end puts back.
%include "check.inc"
org 0x100
  say 'child tail='
  mov cl, [0x80]
  xor ch, ch
  mov dx, 0x81
  mov bx, 1
  mov ah, 0x40
  int 0x21
  say {13, 10, 'child name='}
  push ds
  mov ds, [0x2C]
  xor si, si
.find_end:
  cmp word [si], 0
  je .found
  inc si
  jmp .find_end
.found:
  add si, 4
  mov dx, si
  xor cx, cx
.measure:
  cmp byte [si], 0
  je .print
  inc si
  inc cx
  jmp .measure
.print:
  mov bx, 1
  mov ah, 0x40
  int 0x21
  pop ds
  say {13, 10}
  mov ax, 0x2523
  mov dx, 0x9999
  int 0x21
  exit 7
check_routines
