; An MZ header that claims more pages than the file holds.
  db 'MZ'
  dw 0
  dw 64
  dw 0
  dw 2
  times 32 - ($ - $$) db 0
  db 0xC3
