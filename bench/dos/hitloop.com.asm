; A loop whose first instruction, at 0110h, takes the breakpoint on each of
; its passes (the count is the tail's first byte times 256, at least 1).
org 0x100
  mov ch, [0x82]
  mov cl, 0
  or ch, ch
  jnz .counted
  mov cx, 1
.counted:
  times 0x10 - ($ - $$) nop
pass:
  inc ax
  loop pass
  mov ax, 0x4C00
  int 0x21
