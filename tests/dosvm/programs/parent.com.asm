; 4Bh: a load that does not run (AL=1) started the way a debugger starts it,
; then a load that runs (AL=0), then the loads that fail.
%include "check.inc"
org 0x100
  mov [my_psp], cs
  shrink_to 0x100
  carry 'shrink'
  mov ax, 0x2523
  mov dx, on_break
  int 0x21
  mov bx, 0xFFFF
  mov ah, 0x48
  int 0x21
  mov [largest], bx

  mov [tail_seg], cs
  mov dx, child_name
  mov bx, params
  push cs
  pop es
  mov ax, 0x4B01
  int 0x21
loaded:
  carry 'load'
  mov ah, 0x51
  int 0x21
  mov [child], bx
  mov es, bx
  expect word [es:0x16], [my_psp], 'psp 16h parent'
  expect word [es:0x0A], loaded, 'psp 0Ah offset'
  expect word [es:0x0C], [my_psp], 'psp 0Ah segment'
  expect word [es:0x80], 0x2006, 'psp 80h length'
  expect word [es:0x86], 0x0D6F, 'psp 80h end'
  expect word [es:0x00], 0x20CD, 'psp 00h'
  mov ax, [es:0x2C]
  dec ax
  mov es, ax
  expect word [es:1], [child], 'environment owner'
  expect [entry_cs], [child], 'entry cs'
  expect [entry_ip], 0x100, 'entry ip'
  expect [stack_ss], [child], 'stack ss'
  expect [stack_sp], 0xFFFE, 'stack sp'

  ; Start it as a debugger does: its end comes back here.
  mov es, [child]
  mov word [es:0x0A], child_done
  mov [es:0x0C], cs
  mov [saved_sp], sp
  mov ax, [child]
  mov bx, [stack_sp]
  mov ss, ax
  mov sp, bx
  mov ds, ax
  mov es, ax
  xor ax, ax
  jmp far [cs:entry_ip]
child_done:
  mov ax, cs
  mov ds, ax
  mov ss, ax
  mov sp, [saved_sp]
  mov ah, 0x51
  int 0x21
  expect bx, [my_psp], 'parent current again'
  mov ax, 0x3522
  int 0x21
  expect bx, child_done, 'vector 22h'
  mov ax, 0x3523
  int 0x21
  expect bx, on_break, 'vector 23h back'
  mov bx, 0xFFFF
  mov ah, 0x48
  int 0x21
  expect bx, [largest], 'child blocks freed'

  mov [sp_before], sp
  mov si, 0x1111
  mov di, 0x2222
  mov bp, 0x3333
  mov dx, mz_name
  mov bx, params
  push cs
  pop es
  mov ax, 0x4B00
  int 0x21
  carry 'exec mz'
  mov [sp_after], sp
  expect [sp_after], [sp_before], 'sp kept'
  expect si, 0x1111, 'si kept'
  expect di, 0x2222, 'di kept'
  expect bp, 0x3333, 'bp kept'
  mov ah, 0x51
  int 0x21
  expect bx, [my_psp], 'parent current after exec'

  mov dx, missing_name
  call try_exec
  show 'missing'
  mov dx, bad_name
  call try_exec
  show 'bad format'
  mov dx, off_c_name
  call try_exec
  show 'off C:'
  mov bx, [largest]
  mov ah, 0x48
  int 0x21
  mov [hog], ax
  mov dx, child_name
  call try_exec
  show 'no memory'
  mov es, [hog]
  mov ah, 0x49
  int 0x21
  exit 0

try_exec:
  mov bx, params
  push cs
  pop es
  mov ax, 0x4B00
  int 0x21
  ret

on_break:
  iret

child_name: db 'CHILD.COM', 0
mz_name: db 'c:\mzchild.exe', 0
missing_name: db 'NOTHERE.COM', 0
bad_name: db 'BADMZ.EXE', 0
off_c_name: db 'D:\CHILD.COM', 0
tail: db 6, ' hello', 13
params:
  dw 0
  dw tail
tail_seg: dw 0
  dw 0, 0, 0, 0
stack_sp: dw 0
stack_ss: dw 0
entry_ip: dw 0
entry_cs: dw 0
my_psp: dw 0
child: dw 0
largest: dw 0
saved_sp: dw 0
sp_before: dw 0
sp_after: dw 0
hog: dw 0
check_routines
