; The resident-program support. The first character of the command tail
; says what to do: nothing keeps the program resident, "f" finds the
; resident copy, "r" removes it, "k" keeps it with INT 21h 31h.
%include "check.inc"
%include "dosvm.inc"
org 0x100
  mov al, [0x82]
  mov si, signature
  cmp al, 'f'
  je find
  cmp al, 'r'
  je remove
  cmp al, 'k'
  je keep31
  mov ax, (RESIDENT_MUX << 8) | RESIDENT_FIND
  int RESIDENT_INT
  show 'find before keep'
  mov dx, (resident_end - $$ + 0x100 + 15) / 16
  mov bl, 0
  mov ax, (RESIDENT_MUX << 8) | RESIDENT_KEEP
  int RESIDENT_INT
  show 'keep'
  exit 1
find:
  mov ax, (RESIDENT_MUX << 8) | RESIDENT_FIND
  int RESIDENT_INT
  show 'find'
  exit 0
remove:
  mov ax, (RESIDENT_MUX << 8) | RESIDENT_REMOVE
  int RESIDENT_INT
  show 'remove'
  exit 0
keep31:
  mov dx, 0x20
  mov ax, 0x3105
  int 0x21
check_routines
signature: db 'dosvm test resident', 0
resident_end:
