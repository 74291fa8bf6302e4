; Writes over its own memory control block, then asks DOS for memory.
org 0x100
  mov ax, cs
  dec ax
  mov es, ax
  mov byte [es:0], 'X'
  mov bx, 1
  mov ah, 0x48
  int 0x21
  nop
