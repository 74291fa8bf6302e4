; Writes its command tail to the console.
org 0x100
  mov ah, 0x40
  mov bx, 1
  xor ch, ch
  mov cl, [0x80]
  mov dx, 0x81
  int 0x21
  mov ax, 0x4C00
  int 0x21
