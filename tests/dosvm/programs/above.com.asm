; Removal refused while another program's block lies above the resident copy.
%include "check.inc"
org 0x100
  shrink_to 0x100
  mov [keep_seg], cs
  mov [find_seg], cs
  mov [remove_seg], cs
  mov bx, keep_params
  call run_tsr
  carry 'install'
  mov bx, 0x10
  mov ah, 0x48
  int 0x21
  mov [block], ax
  mov bx, remove_params
  call run_tsr
  mov es, [block]
  mov ah, 0x49
  int 0x21
  mov bx, remove_params
  call run_tsr
  mov bx, find_params
  call run_tsr
  exit 0

run_tsr:
  push cs
  pop es
  mov dx, tsr_name
  mov ax, 0x4B00
  int 0x21
  ret

tsr_name: db 'TSR.COM', 0
keep_tail: db 0, 13
remove_tail: db 2, ' r', 13
find_tail: db 2, ' f', 13
keep_params: dw 0, keep_tail
keep_seg: dw 0, 0, 0, 0, 0
remove_params: dw 0, remove_tail
remove_seg: dw 0, 0, 0, 0, 0
find_params: dw 0, find_tail
find_seg: dw 0, 0, 0, 0, 0
block: dw 0
check_routines
