; An IRET that sets TF: int 1 comes after exactly one instruction.
%include "check.inc"
org 0x100
  mov ax, 0x2501
  mov dx, on_trap
  int 0x21
  xor cx, cx
  pushf
  pop ax
  or ax, 0x100
  push ax
  push cs
  push word stepped
  iret
stepped:
  inc cx
after_step:
  inc cx
  inc cx
  expect [traps], 1, 'traps'
  expect [trap_ip], after_step, 'trap ip'
  expect [cx_at_trap], 1, 'instructions before the trap'
  expect [frame_tf], 0x100, 'frame TF'
  expect cx, 3, 'after'
  exit 0

on_trap:
  inc word [traps]
  push bp
  mov bp, sp
  mov ax, [bp + 2]
  mov [trap_ip], ax
  mov [cx_at_trap], cx
  mov ax, [bp + 6]
  and ax, 0x100
  mov [frame_tf], ax
  and word [bp + 6], 0xFEFF
  pop bp
  iret

traps: dw 0
trap_ip: dw 0
cx_at_trap: dw 0xFFFF
frame_tf: dw 0
check_routines
