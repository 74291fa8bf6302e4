; Loaded where the other one ran before: each must run its own code.
%include "check.inc"
org 0x100
  say {'first', 13, 10}
  exit 1
check_routines
