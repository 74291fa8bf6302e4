; Raises INT 60h between known registers, DI holding where it resumes; the
; callback's routine gives AX = BEEFh and leaves the rest.
%include "check.inc"
org 0x100
  mov [saved_sp], sp
  mov ax, 0x4321
  mov es, ax
  mov ax, 0x1111
  mov bx, 0x2222
  mov cx, 0x3333
  mov dx, 0x4444
  mov si, 0x5555
  mov bp, 0x7777
  mov di, resumed
  int 0x60
resumed:
  mov [after_sp], sp
  expect ax, 0xBEEF, 'ax from the routine'
  expect bx, 0x2222, 'bx'
  expect cx, 0x3333, 'cx'
  expect dx, 0x4444, 'dx'
  expect si, 0x5555, 'si'
  expect di, resumed, 'di'
  expect bp, 0x7777, 'bp'
  expect es, 0x4321, 'es'
  expect word [after_sp], [saved_sp], 'sp'
  exit 0

saved_sp: dw 0
after_sp: dw 0
check_routines
