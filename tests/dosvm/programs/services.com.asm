; INT 21h reached through the table by a program that claimed it and chains
; on; vectors, PSP functions, console by handle, unknown functions.
%include "check.inc"
org 0x100
  mov [my_psp], cs
  mov ax, 0x3521
  int 0x21
  mov [old21], bx
  mov [old21 + 2], es
  mov ax, 0x2521
  mov dx, on_int21
  int 0x21
  say {'through the table', 13, 10}
  expect [calls], 1, 'claimed 21h saw the call'

  mov ax, 0x2560
  mov dx, 0x5678
  push ds
  push word 0x1234
  pop ds
  int 0x21
  pop ds
  mov ax, 0x3560
  int 0x21
  expect bx, 0x5678, 'vector 60h offset'
  mov ax, es
  expect ax, 0x1234, 'vector 60h segment'

  mov ah, 0x51
  int 0x21
  expect bx, [my_psp], 'get psp'
  mov bx, 0x4321
  mov ah, 0x50
  int 0x21
  mov ah, 0x51
  int 0x21
  expect bx, 0x4321, 'set psp'
  mov bx, [my_psp]
  mov ah, 0x50
  int 0x21

  mov ah, 0x40
  mov bx, 1
  mov cx, by_handle_len
  mov dx, by_handle
  int 0x21
  show 'write to 1'
  mov ah, 0x40
  mov bx, 2
  mov cx, 0
  int 0x21
  show 'write nothing to 2'

  mov ax, 0x30FF
  stc
  int 0x21
  show 'function 30h'
  mov ax, 0x4B05
  int 0x21
  show 'load mode 5'

  ; The old vector goes back before the end: it is ours until then.
  push ds
  lds dx, [old21]
  mov ax, 0x2521
  int 0x21
  pop ds
  exit 0x42

on_int21:
  inc word [cs:calls]
  jmp far [cs:old21]

my_psp: dw 0
old21: dd 0
calls: dw 0
by_handle: db 'by handle', 13, 10
by_handle_len equ $ - by_handle
check_routines
