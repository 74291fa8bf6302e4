; A .COM that ends with RET reaches INT 20h at PSP:0000.
%include "check.inc"
org 0x100
  say {'ret', 13, 10}
  ret
check_routines
