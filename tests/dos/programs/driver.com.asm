; A client of the debugger kernel whose choices are the test's. INT 65h
; (the test) fills the control block and answers AL = 1 for one more
; request, which the client raises with INT 63h; AL = 0 ends the client.
; Its INT 64h handler hands each break to the test with INT 66h, and when
; the test answers AL = 1 raises INT 63h from inside the break.
%include "check.inc"
org 0x100
  shrink_to 0x100
  mov dx, on_break
  mov ax, 0x2564
  int 0x21
next:
  int 0x65
  test al, al
  jz .done
  int 0x63
  jmp next
.done:
  exit 0

on_break:
  push ax
  int 0x66
  test al, al
  jz .back
  int 0x63
.back:
  pop ax
  iret
check_routines
