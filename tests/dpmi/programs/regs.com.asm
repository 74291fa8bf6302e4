; Stays resident with what a protected-mode program calls in real mode:
;   INT 66h     AX = BX + CX, DX = DS, SI = ES, DI = SP, BP = SS as it
;               found them; returns with the carry set
;   vector 67h  far procedure: the same, returns with the carry clear
;   vector 68h  far procedure that never returns
;   vector 69h  far procedure that counts its calls in the word at vector 6Ah
%include "check.inc"
org 0x100
  mov dx, report
  mov ax, 0x2566
  int 0x21
  mov dx, procedure
  mov ax, 0x2567
  int 0x21
  mov dx, forever
  mov ax, 0x2568
  int 0x21
  mov dx, counter
  mov ax, 0x2569
  int 0x21
  mov dx, count
  mov ax, 0x256A
  int 0x21
  mov dx, (end - $$ + 0x100 + 15) / 16
  mov ax, 0x3100
  int 0x21

report:
  call registers
  stc
  retf 2
procedure:
  call registers
  clc
  retf
forever:
  jmp forever
counter:
  inc word [cs:count]
  retf

registers:
  mov ax, bx
  add ax, cx
  mov dx, ds
  mov si, es
  mov di, sp
  add di, 2               ; as the caller's frame left it
  mov bp, ss
  ret

count: dw 0
end:
