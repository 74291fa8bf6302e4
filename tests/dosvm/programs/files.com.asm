; Files on C:, and paths that would leave it.
%include "check.inc"
org 0x100
  mov dx, out_name
  xor cx, cx
  mov ah, 0x3C
  int 0x21
  show 'create'
  mov bx, ax
  mov dx, hello
  mov cx, 5
  mov ah, 0x40
  int 0x21
  show 'write'
  mov ah, 0x3E
  int 0x21
  carry 'close'
  mov ah, 0x3E
  int 0x21
  show 'close again'

  mov dx, out_lower
  mov ax, 0x3D01
  int 0x21
  show 'open for writing'
  mov bx, ax
  mov dx, jay
  mov cx, 1
  mov ah, 0x40
  int 0x21
  show 'write over'
  mov ah, 0x3E
  int 0x21
  mov dx, out_name
  mov ax, 0x3D07
  int 0x21
  show 'open mode 7'

  mov dx, gone_name
  xor cx, cx
  mov ah, 0x3C
  int 0x21
  mov bx, ax
  mov ah, 0x3E
  int 0x21
  mov dx, gone_name
  mov ah, 0x41
  int 0x21
  carry 'delete'
  mov dx, gone_name
  mov ah, 0x41
  int 0x21
  show 'delete again'
  mov dx, gone_name
  mov ax, 0x3D00
  int 0x21
  show 'open missing'

  mov dx, dotted_name
  xor cx, cx
  mov ah, 0x3C
  int 0x21
  show 'create C:\.\KEPT.TXT'
  mov bx, ax
  mov ah, 0x3E
  int 0x21

  mov si, escapes
.next:
  cmp byte [si], 0
  je .done
  mov dx, si
  xor cx, cx
  mov ah, 0x3C
  int 0x21
  show 'create off C:'
  mov dx, si
  mov ah, 0x41
  int 0x21
  show 'delete off C:'
.skip:
  lodsb
  or al, al
  jnz .skip
  jmp .next
.done:
  mov bx, 9
  mov cx, 1
  mov dx, jay
  mov ah, 0x40
  int 0x21
  show 'write to 9'
  exit 0

out_name: db 'OUT.TXT', 0
out_lower: db 'c:out.txt', 0
gone_name: db 'GONE.TXT', 0
dotted_name: db 'C:\.\KEPT.TXT', 0
escapes:
  db '..\ESCAPE.TXT', 0
  db '\SUB\..\..\ESCAPE.TXT', 0
  db 'D:\ESCAPE.TXT', 0
  db 'NODIR\ESCAPE.TXT', 0
  db 'WILD*.TXT', 0
  db 0
hello: db 'hello'
jay: db 'J'
check_routines
