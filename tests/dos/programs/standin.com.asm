; A stand-in for the DOS-side monitor, which lies outside the system. It
; runs (wait level 0) until the block's message id is no longer the 2 of
; hook's connect, so the first request always finds it running whatever
; the timing; then it serves requests from the exchange block: it raises the wait level, polls the message id until it
; names a request of its table, lowers the level while it answers, writes
; the reply's text and id and raises INT 61h. "run" runs for a while again
; before its reply; "terminate" ends it. A reply id of the table outside
; the vocabulary (for "meta") shows what hook does with one.
%include "check.inc"
org 0x100

MESSAGE_ID  equ 8
WAIT_LEVEL  equ 10
REPLY_TEXT  equ 52
RUN_SPIN    equ 20000               ; LOOP iterations of a running phase
END_PROGRAM equ 0xFFFF

  mov ax, 0x3562
  int 0x21
  mov ax, es
  or ax, bx
  jnz .found
  say {'no exchange block', 13, 10}
  exit 1
.found:
  mov word [es:bx + WAIT_LEVEL], 0
.running:
  cmp word [es:bx + MESSAGE_ID], 2
  je .running

serve:
  mov word [es:bx + WAIT_LEVEL], 1
.poll:
  mov ax, [es:bx + MESSAGE_ID]
  mov si, requests
.next:
  cmp word [si], 0
  je .poll
  cmp ax, [si]
  je .answer
  add si, 8
  jmp .next
.answer:
  mov word [es:bx + WAIT_LEVEL], 0
  cmp word [si + 2], END_PROGRAM
  je .finish
  cmp word [si + 6], 0
  je .text
  call spin
.text:
  push si
  mov si, [si + 4]
  lea di, [bx + REPLY_TEXT]
  cld
.copy:
  lodsb
  stosb
  test al, al
  jnz .copy
  pop si
  mov ax, [si + 2]
  mov [es:bx + MESSAGE_ID], ax
  int 0x61
  jmp serve
.finish:
  say {'terminated', 13, 10}
  exit 0

; A stretch of the DOS program's own work.
spin:
  mov cx, RUN_SPIN
.again:
  loop .again
  ret

; Request id, reply id, reply text, whether the program runs first.
requests:
  dw 24, 28, no_text, 0             ; load -> loaded
  dw 8, 16, no_text, 0              ; log -> LogAck
  dw 4200, 4210, classes, 0         ; list_classes -> class_list
  dw 48, 4120, no_text, 1           ; run -> completed
  dw 34464, 7777, no_text, 0        ; meta -> an id of no reply
  dw 512, END_PROGRAM, no_text, 0   ; terminate
  dw 0
no_text: db 0
classes: db 'Circle', 10, 'Square', 0
check_routines
