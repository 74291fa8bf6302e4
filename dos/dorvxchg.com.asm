; dorvxchg: keeps the exchange block resident. Vector 62h publishes the
; block's far address, vector 61h is the DOS side's signal and passes it on
; as interrupt 60h to whoever has claimed that vector.
;
;   dorvxchg        install
;   dorvxchg /r     remove the resident copy (only "/r" or "/R" is compared)
;
; Exit code 1 after a failure, else 0.
%include "dosvm.inc"
%include "console.inc"
bits 16
org 0x100

EXCHANGE_SIGNAL equ 0x60
EXCHANGE_ENTRY  equ 0x61
EXCHANGE_BLOCK  equ 0x62
BLOCK_INSTALLED equ 4
BLOCK_WORDS     equ 0x8000          ; all 65,536 bytes a selector reaches

; The paragraphs from the PSP to the block, and all that stays resident.
IMAGE_PARAGRAPHS    equ (image_end - $$ + 0x100 + 15) / 16
RESIDENT_PARAGRAPHS equ IMAGE_PARAGRAPHS + BLOCK_WORDS * 2 / 16


start:
  jmp main

; At fixed offsets, so that a second copy finds them in the resident one.
signature: db 'dorvxchg.v0', 0
saved_vectors: dd 0, 0, 0           ; 60h, 61h, 62h before installation

exchange_int61_entry:
  pusha
  push ds
  push es
  push cs
  pop ds
  call exchange_signal
  pop es
  pop ds
  popa
  iret

; Read from the table itself: no DOS call inside the DOS side's interrupt.
exchange_signal:
  xor ax, ax
  mov es, ax
  mov ax, [es:EXCHANGE_SIGNAL * 4]
  or ax, [es:EXCHANGE_SIGNAL * 4 + 2]
  jz .unclaimed
  int EXCHANGE_SIGNAL
.unclaimed:
  ret

main:
  mov sp, stack_top                 ; the COM stack lies where the block goes
  call removal_asked
  jc exchange_remove

exchange_install:
  say installing
  ; A resident copy keeps its vectors: look before touching any.
  mov si, signature
  mov ax, (RESIDENT_MUX << 8) | RESIDENT_FIND
  int RESIDENT_INT
  jnc .already
  ; The block lies past the program's image: make it the program's own
  ; memory before writing it.
  push cs
  pop es
  mov bx, RESIDENT_PARAGRAPHS
  mov ah, 0x4A
  int 0x21
  jc .failed
  mov di, saved_vectors
  call save_vectors
  mov ax, cs
  add ax, IMAGE_PARAGRAPHS
  mov es, ax
  xor di, di
  xor ax, ax
  mov cx, BLOCK_WORDS
  cld
  rep stosw
  mov word [es:BLOCK_INSTALLED], 1
  push ds
  xor dx, dx
  mov ds, dx
  mov ax, 0x2500 | EXCHANGE_SIGNAL
  int 0x21
  pop ds
  mov dx, exchange_int61_entry
  mov ax, 0x2500 | EXCHANGE_ENTRY
  int 0x21
  push ds
  push es
  pop ds
  xor dx, dx
  mov ax, 0x2500 | EXCHANGE_BLOCK
  int 0x21
  pop ds
  mov si, signature
  mov dx, RESIDENT_PARAGRAPHS
  mov bl, 0
  mov ax, (RESIDENT_MUX << 8) | RESIDENT_KEEP
  int RESIDENT_INT
  ; Still here: not resident.
  push ax
  push ds
  pop es
  mov di, saved_vectors
  call restore_vectors
  pop ax
  cmp ax, RESIDENT_ALREADY_LOADED
  je .already
.failed:
  push ax
  say failed
  pop ax
  call print_decimal
  say failed_end
  exit 1
.already:
  say already_loaded
  exit 1

exchange_remove:
  mov si, signature
  mov ax, (RESIDENT_MUX << 8) | RESIDENT_FIND
  int RESIDENT_INT
  jc .not_loaded
  ; Hook's callback sits in vector 60h while it is connected.
  xor ax, ax
  mov es, ax
  mov ax, [es:EXCHANGE_SIGNAL * 4]
  or ax, [es:EXCHANGE_SIGNAL * 4 + 2]
  jnz .in_use
  ; The resident copy's vectors, taken before its memory is given back.
  push ds
  mov ds, bx
  mov si, saved_vectors
  push cs
  pop es
  mov di, saved_vectors
  mov cx, 6
  cld
  rep movsw
  pop ds
  mov si, signature
  mov ax, (RESIDENT_MUX << 8) | RESIDENT_REMOVE
  int RESIDENT_INT
  jc .refused
  push ds
  pop es
  mov di, saved_vectors
  call restore_vectors
  say removed
  exit 0
.refused:
  cmp ax, RESIDENT_BLOCK_ABOVE
  jne .not_loaded
  say block_above
  exit 1
.not_loaded:
  say not_loaded
  exit 1
.in_use:
  say in_use
  exit 1

; Vectors 60h to 62h into the three far pointers at DS:DI.
save_vectors:
  mov al, EXCHANGE_SIGNAL
  mov cx, 3
.next:
  push es
  mov ah, 0x35
  int 0x21
  mov [di], bx
  mov [di + 2], es
  pop es
  add di, 4
  inc al
  loop .next
  ret

; Vectors 60h to 62h from the three far pointers at ES:DI.
restore_vectors:
  mov al, EXCHANGE_SIGNAL
  mov cx, 3
.next:
  push ds
  mov dx, [es:di]
  mov ds, [es:di + 2]
  mov ah, 0x25
  int 0x21
  pop ds
  add di, 4
  inc al
  loop .next
  ret

console_routines

message installing, 'Installing Dorv Monitor'
message already_loaded, 'Dorv Monitor is already loaded!'
message removed, 'Dorv Monitor has been removed'
message not_loaded, 'Dorv Monitor is not loaded!'
message block_above, 'Cannot remove Dorv Monitor, another program is loaded above it'
message in_use, 'Cannot remove Dorv Monitor, it is in use'
failed: db 'Failed to install Dorv Monitor,['
failed_size equ $ - failed
failed_end: db ']', 13, 10
failed_end_size equ $ - failed_end
number: times 6 db 0
number_end:

align 2
times 256 db 0
stack_top:
image_end:
