; Stays resident with INT 21h 31h, so that its block lies above what was
; resident before it.
org 0x100
  mov dx, 0x10
  mov ax, 0x3100
  int 0x21
