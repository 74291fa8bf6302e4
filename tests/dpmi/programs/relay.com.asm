; The DOS side's signal through the resident exchange, twice.
%include "check.inc"
org 0x100
  int 0x61
  say {'first', 13, 10}
  int 0x61
  say {'second', 13, 10}
  exit 0
check_routines
