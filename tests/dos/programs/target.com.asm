; The child the kernel debugs. Breakpoints go at fixed offsets: 0110h once,
; 0120h on each of the loop's three passes, 0130h before a line that an
; edited IP skips (after_skip is at 014Bh). At the end it shows AX, BX,
; BP and the word at DS:0.
%include "check.inc"
org 0x100
  mov ax, 0x1111
  mov bx, 0x2222
  mov bp, 0x7777
  times 0x10 - ($ - $$) nop
at_first:
  nop
  mov cx, 3
  times 0x20 - ($ - $$) nop
at_loop:
  inc bx
  loop at_loop
  times 0x30 - ($ - $$) nop
at_skip:
  say {'not skipped', 13, 10}
after_skip:
  mov si, [0]
  push cs
  pop ds
  push ax
  say 'ax '
  call print_hex
  mov ax, bx
  say ' bx '
  call print_hex
  mov ax, bp
  say ' bp '
  call print_hex
  mov ax, si
  say ' ds:0 '
  call print_hex
  say {13, 10}
  pop ax
  exit 0
check_routines
