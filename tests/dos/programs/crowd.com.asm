; Leaves too little memory for the exchange block: takes all but 0x800
; paragraphs, then runs "DORVXCHG.COM" in what is left.
%include "check.inc"
org 0x100
  shrink_to 0x100
  mov bx, 0xFFFF
  mov ah, 0x48
  int 0x21
  sub bx, 0x800
  mov ah, 0x48
  int 0x21
  carry 'crowd'
  mov [params + 4], cs
  push cs
  pop es
  mov bx, params
  mov dx, name
  mov ax, 0x4B00
  int 0x21
  carry 'exec'
  exit 0

name: db 'DORVXCHG.COM', 0
tail: db 0, 13
params: dw 0, tail, 0, 0, 0, 0, 0
check_routines
