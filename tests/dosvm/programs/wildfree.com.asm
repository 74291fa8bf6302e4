; Into memory the program gave back.
org 0x100
  mov bx, 0x40
  mov ah, 0x4A
  int 0x21
  mov ax, cs
  add ax, 0x100
  push ax
  push word 0
  retf
