; INT n, int3 and unclaimed vectors all go through the vector table.
%include "check.inc"
org 0x100
  mov [my_cs], cs
  mov ax, 0x2503
  mov dx, on_int3
  int 0x21
  int3
after_int3:
  expect [seen_ip], after_int3, 'int3 ip'
  expect [seen_cs], [my_cs], 'int3 cs'

  mov ax, 0x2580
  mov dx, on_int80
  int 0x21
  mov ax, 0x1234
  or ax, ax                 ; leaves IF set, TF clear
  sti
  int 0x80
after_int80:
  expect [seen_ip], after_int80, 'int 80h ip'
  expect [seen_flags], 0, 'int 80h handler TF IF'
  expect [frame_if], 0x200, 'int 80h frame IF'
  expect ax, 0x4321, 'int 80h result'

  int 0x81                  ; nobody's: the IRET of the ROM
  say {'int 81h returned', 13, 10}
  exit 0

on_int3:
  push bp
  mov bp, sp
  mov ax, [bp + 2]
  mov [seen_ip], ax
  mov ax, [bp + 4]
  mov [seen_cs], ax
  pop bp
  iret

on_int80:
  push bp
  mov bp, sp
  mov ax, [bp + 2]
  mov [seen_ip], ax
  mov ax, [bp + 6]
  and ax, 0x200
  mov [frame_if], ax
  pushf
  pop ax
  and ax, 0x300
  mov [seen_flags], ax
  mov ax, 0x4321
  pop bp
  iret

my_cs: dw 0
seen_ip: dw 0
seen_cs: dw 0
seen_flags: dw 0xFFFF
frame_if: dw 0
check_routines
