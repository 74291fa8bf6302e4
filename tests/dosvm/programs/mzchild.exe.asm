; A relocated MZ program: its data segment comes from a relocation.
HEADER equ 32
section header start=0
  db 'MZ'
  dw (HEADER + (code_end - start)) % 512
  dw (HEADER + (code_end - start) + 511) / 512
  dw 1                      ; relocations
  dw HEADER / 16
  dw 0x0010                 ; minimum allocation
  dw 0xFFFF                 ; maximum allocation
  dw 0                      ; SS
  dw stack_top              ; SP
  dw 0
  dw start                  ; IP
  dw 0                      ; CS
  dw relocations
  dw 0
relocations:
  dw data_segment + 1, 0
  times HEADER - ($ - $$) db 0

section code follows=header vstart=0
%include "check.inc"
start:
  mov cx, sp
data_segment:
  mov ax, 0                 ; the load segment, by relocation
  mov ds, ax
  mov bx, cs
  expect ax, bx, 'mz relocated'
  mov ah, 0x51
  int 0x21
  mov ax, ds
  sub ax, 0x10
  expect bx, ax, 'mz psp'
  expect cx, stack_top, 'mz sp'
  exit 5
check_routines
  times 128 db 0
stack_top:
code_end:
