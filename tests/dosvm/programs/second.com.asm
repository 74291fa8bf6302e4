; Loaded where the other one ran before: each must run its own code.
%include "check.inc"
org 0x100
  say {'second', 13, 10}
  exit 2
check_routines
