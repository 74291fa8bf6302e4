; 48h, 49h and 4Ah over the memory control blocks.
%include "check.inc"
org 0x100
  mov [my_psp], cs
  shrink_to 0x100
  carry 'shrink self'

  mov bx, 0x20
  mov ah, 0x48
  int 0x21
  mov [block], ax
  mov bx, [my_psp]
  add bx, 0x101
  expect [block], bx, 'block follows ours'
  mov ax, [block]
  dec ax
  mov es, ax
  expect word [es:1], [my_psp], 'block owner'
  expect word [es:3], 0x20, 'block size'
  mov al, [es:0]
  xor ah, ah
  expect ax, 'M', 'block header'

  mov bx, 0xFFFF
  mov ah, 0x48
  int 0x21
  show 'too much'
  mov [largest], bx

  mov es, [block]
  mov bx, 0xFFFF
  mov ah, 0x4A
  int 0x21
  show 'grow too much'
  mov ax, [largest]
  add ax, 0x21
  expect bx, ax, 'room of block'

  mov es, [block]
  mov bx, 0x10
  mov ah, 0x4A
  int 0x21
  carry 'shrink block'
  mov bx, 0xFFFF
  mov ah, 0x48
  int 0x21
  mov ax, [largest]
  add ax, 0x10
  expect bx, ax, 'largest after shrink'

  mov bx, [largest]
  add bx, 0x10
  mov ah, 0x48
  int 0x21
  jc .no
  mov es, ax
  mov ah, 0x49
  int 0x21
.no:
  carry 'all of it and back'

  mov es, [block]
  mov ah, 0x49
  int 0x21
  carry 'free block'
  mov ax, [my_psp]
  inc ax
  mov es, ax
  mov ah, 0x49
  int 0x21
  show 'free inside a block'
  mov ax, 0x1234
  mov es, ax
  mov ah, 0x49
  int 0x21
  show 'free 1234h'
  exit 0

my_psp: dw 0
block: dw 0
largest: dw 0
check_routines
