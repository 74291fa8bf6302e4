; dorvpmdb: the resident real-mode debugger kernel. A DOS-side client fills
; the control block and raises INT 63h; at each breakpoint of the child
; the kernel fills the block's event record and raises INT 64h.
;
;   dorvpmdb        install (and write pexu.cfg)
;   dorvpmdb /r     remove the resident copy (only "/r" or "/R" is compared)
;
; This image is what only the processor can do: the entries, the DOS calls,
; the stack switches, the frames, the event record copied out of a frame
; and the IRETs. What the kernel decides and writes (which request runs,
; the checks of a load, the text of pexu.cfg, the fault records) is the C++
; of dos/, reached through the gate: INT PEXU_GATE with AX the call. A break
; does not go through the gate, so that it costs the child as little as a
; break can.
;
; Exit code 1 after a failure, else 0.
%include "dosvm.inc"
%include "pexu.inc"
%include "console.inc"
bits 16
org 0x100

IMAGE_PARAGRAPHS equ (image_end - $$ + 0x100 + 15) / 16
TRAP_FLAG  equ 0x0100
START_FLAGS equ 0x0202


%macro gate 1
  mov ax, %1
  int PEXU_GATE
%endmacro

start:
  jmp main

pexu_int63_entry:
  pusha
  push ds
  push es
  push cs
  pop ds
  sti
  call pexu_dispatch
  pop es
  pop ds
  popa
  iret

pexu_dispatch:
  mov si, control
  mov bl, [in_break]
  gate GATE_REQUEST
  cmp ax, ACTION_REFUSED
  je .done
  push ax
  mov ah, 0x51
  int 0x21
  mov [client_psp], bx
  pop ax
  cmp ax, ACTION_LOAD
  je .load
  cmp ax, ACTION_RUN
  je .run
  cmp ax, ACTION_END
  je .end
  jmp .finish
.load:
  call rmi_load_program
  jmp .finish
.run:
  call rmi_run
  jmp .finish
.end:
  call rmi_end
.finish:
  mov ax, [last_load]
  mov [control + CONTROL_REQUEST], ax
.done:
  ret

rmi_hook_debug_vectors:
  cmp byte [claimed], 0
  jne .ret
  push es
  mov ax, 0x3503
  int 0x21
  mov [saved_3], bx
  mov [saved_3 + 2], es
  mov ax, 0x3501
  int 0x21
  mov [saved_1], bx
  mov [saved_1 + 2], es
  pop es
  mov dx, rmi_int3_handler
  mov ax, 0x2503
  int 0x21
  mov dx, rmi_int1_handler
  mov ax, 0x2501
  int 0x21
  mov byte [claimed], 1
.ret:
  ret

rmi_restore_debug_vectors:
  cmp byte [claimed], 0
  je .ret
  push ds
  lds dx, [saved_3]
  mov ax, 0x2503
  int 0x21
  pop ds
  push ds
  lds dx, [saved_1]
  mov ax, 0x2501
  int 0x21
  pop ds
  mov byte [claimed], 0
.ret:
  ret

; The kept child's memory goes back to DOS: its environment, then its
; program block.
free_child:
  mov bx, [child_psp]
  test bx, bx
  jz .ret
  push es
  mov es, bx
  mov ax, [es:0x2C]
  test ax, ax
  jz .program
  push es
  mov es, ax
  mov ah, 0x49
  int 0x21
  pop es
.program:
  mov ah, 0x49
  int 0x21
  pop es
  mov word [child_psp], 0
.ret:
  ret

rmi_load_program:
  call rmi_hook_debug_vectors
  call free_child
  mov si, control
  gate GATE_CHECK_LOAD
  test ax, ax
  jnz .failed
  mov [load_block + 4], cs
  mov [load_block + 8], cs
  mov [load_block + 12], cs
  push ds
  pop es
  mov dx, control + CONTROL_PATH
  mov bx, load_block
  mov ax, 0x4B01
  int 0x21
  jc .failed
  mov ah, 0x51
  int 0x21
  mov [child_psp], bx
  mov bx, [client_psp]
  mov ah, 0x50
  int 0x21
  mov ax, [load_block.sp]
  mov [child_sp], ax
  mov ax, [load_block.ss]
  mov [child_ss], ax
  mov ax, [load_block.ip]
  mov [child_ip], ax
  mov [control + CONTROL_IP], ax
  mov ax, [load_block.cs]
  mov [child_cs], ax
  mov [control + CONTROL_CS], ax
  mov word [last_load], 0
  ret
.failed:
  mov [last_load], ax
  call rmi_restore_debug_vectors
  ret

; The child's end comes back to rmi_child_return: its PSP's terminate
; address, and under the parent's saved stack the frame DOS's end pops,
; laid on the kernel's stack just below what the request uses.
rmi_prepare_end:
  pop di                      ; our return address
  mov es, [child_psp]
  mov word [es:0x0A], rmi_child_return
  mov [es:0x0C], cs
  mov bx, [es:0x16]
  mov es, bx
  mov [kernel_sp], sp
  mov [kernel_ss], ss
  push word START_FLAGS
  push cs
  push word rmi_child_return
  mov cx, (END_FRAME_SIZE - 6) / 2   ; the registers DOS keeps under the frame
.zero:
  push word 0
  loop .zero
  mov [es:0x2E], sp
  mov [es:0x30], ss
  mov sp, [kernel_sp]
  jmp di

rmi_run:
  cmp word [child_psp], 0
  je .restore
  call rmi_prepare_end
  mov bx, [child_psp]
  mov ah, 0x50
  int 0x21
  mov bx, [child_psp]
  cli
  mov ss, [child_ss]
  mov sp, [child_sp]
  sti
  pushf
  push word [cs:child_cs]
  push word [cs:child_ip]
  mov ds, bx
  mov es, bx
  xor ax, ax
  iret
.restore:
  call rmi_restore_debug_vectors
  ret

rmi_child_return:
  cli
  mov ss, [cs:kernel_ss]
  mov sp, [cs:kernel_sp]
  sti
  push cs
  pop ds
  mov bx, [client_psp]
  mov ah, 0x50
  int 0x21
  mov word [child_psp], 0
  call rmi_restore_debug_vectors
  ret                         ; from the run or end request

rmi_end:
  call rmi_restore_debug_vectors
  cmp word [child_psp], 0
  je .ret
  call rmi_prepare_end
  jmp rmi_terminate_child
.ret:
  ret

rmi_terminate_child:
  mov bx, [cs:child_psp]
  mov ah, 0x50
  int 0x21
  mov ax, 0x4C00
  int 0x21

rmi_int3_handler:
  pusha
  push ds
  push es
  mov bp, sp
  dec word [ss:bp + FRAME_IP]
  push cs
  pop ds
  mov [frame_sp], sp
  mov [frame_ss], ss
  ; Below the frame that the child's end pops.
  cli
  mov ss, [kernel_ss]
  mov sp, [kernel_sp]
  sub sp, END_FRAME_SIZE
  sti
  mov bx, [client_psp]
  mov ah, 0x50
  int 0x21
  ; pexu_notify: the event record, then the client's handler.
  les di, [frame_sp]
  mov ax, [es:di + FRAME_CS]
  mov [control + CONTROL_EVENT_CS], ax
  mov ax, [es:di + FRAME_IP]
  mov [control + CONTROL_EVENT_IP], ax
  mov [control + CONTROL_EVENT_SS], es
  mov ax, [es:di + FRAME_SP]
  mov [control + CONTROL_EVENT_SP], ax
  mov ax, [es:di + FRAME_BP]
  mov [control + CONTROL_EVENT_BP], ax
  mov [control + CONTROL_EVENT_FRAME], di
  mov [control + CONTROL_EVENT_FRAME + 2], es
  mov byte [in_break], 1
  int PEXU_EVENT
  mov byte [in_break], 0
  cmp word [control + CONTROL_REQUEST], REQUEST_KILL
  je rmi_terminate_child
  les di, [frame_sp]
  mov ax, [es:di + FRAME_IP]
  mov [last_break], ax
  mov ax, [es:di + FRAME_CS]
  mov [last_break + 2], ax
  or word [es:di + FRAME_FLAGS], TRAP_FLAG
  mov bx, [child_psp]
  mov ah, 0x50
  int 0x21
  cli
  mov ss, [frame_ss]
  mov sp, [frame_sp]
  sti
  pop es
  pop ds
  popa
  iret

; One instruction after a break: the breakpoint byte goes back. No DOS call
; is made here, so the child's stack and PSP serve.
rmi_int1_handler:
  pusha
  push ds
  push es
  mov bp, sp
  and word [ss:bp + FRAME_FLAGS], ~TRAP_FLAG
  push cs
  pop ds
  inc word [steps]
  les di, [last_break]
  mov byte [es:di], 0xCC
  pop es
  pop ds
  popa
  iret

main:
  mov sp, stack_top
  call removal_asked
  jc pexu_remove

pexu_install:
  say installing
  ; A resident copy keeps its vector and its pexu.cfg.
  mov si, signature
  mov ax, (RESIDENT_MUX << 8) | RESIDENT_FIND
  int RESIDENT_INT
  jnc .already
  ; Room for the child: the image alone stays this program's.
  push cs
  pop es
  mov bx, IMAGE_PARAGRAPHS
  mov ah, 0x4A
  int 0x21
  jc .failed
  push es
  mov ax, 0x3563
  int 0x21
  mov [saved_63], bx
  mov [saved_63 + 2], es
  pop es
  mov dx, pexu_int63_entry
  mov ax, 0x2563
  int 0x21
  mov dx, config_name
  xor cx, cx
  mov ah, 0x3C
  int 0x21
  jc .no_config
  mov [config_handle], ax
  mov si, control
  mov dx, stack_word
  push ds
  pop es
  mov di, config_text
  gate GATE_CONFIG
  mov bx, [config_handle]
  mov dx, config_text
  mov ah, 0x40
  int 0x21
  jc .unwritten
  mov bx, [config_handle]
  mov ah, 0x3E
  int 0x21
  jc .unwritten
  mov si, signature
  mov dx, IMAGE_PARAGRAPHS
  mov bl, 0
  mov ax, (RESIDENT_MUX << 8) | RESIDENT_KEEP
  int RESIDENT_INT
  ; Still here: not resident, so the file names nothing.
  push ax
  call restore_63
  mov dx, config_name
  mov ah, 0x41
  int 0x21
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
.unwritten:
  mov bx, [config_handle]
  mov ah, 0x3E
  int 0x21
  mov dx, config_name
  mov ah, 0x41
  int 0x21
.no_config:
  call restore_63
  mov dx, no_config
  mov cx, no_config_size
  call print
  exit 1

restore_63:
  push ds
  lds dx, [saved_63]
  mov ax, 0x2563
  int 0x21
  pop ds
  ret

pexu_remove:
  mov si, signature
  mov ax, (RESIDENT_MUX << 8) | RESIDENT_FIND
  int RESIDENT_INT
  jc .not_loaded
  ; The resident copy's vector, taken before its memory is given back.
  push ds
  mov ds, bx
  mov ax, [saved_63]
  mov dx, [saved_63 + 2]
  pop ds
  mov [saved_63], ax
  mov [saved_63 + 2], dx
  mov si, signature
  mov ax, (RESIDENT_MUX << 8) | RESIDENT_REMOVE
  int RESIDENT_INT
  jc .refused
  call restore_63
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

console_routines

message installing, 'Installing Dorv Pexumonitor'
message already_loaded, 'Dorv Pexu is already loaded!'
message removed, 'Dorv Pexu has been removed'
message not_loaded, 'Dorv Pexu is not loaded!'
message block_above, 'Cannot remove Dorv Pexu, another program is loaded above it'
no_config: db 13, 10, 'Failed to open pexu.cfg'
no_config_size equ $ - no_config
failed: db 'Failed to install Dorv Pexu,['
failed_size equ $ - failed
failed_end: db ']', 13, 10
failed_end_size equ $ - failed_end
number: times 6 db 0
number_end:
config_name: db 'pexu.cfg', 0
config_handle: dw 0

; What the processor writes lies a page away from the code: a write beside
; translated code makes the emulated processor check it for changed code.
times 4096 db 0

; At fixed offsets, so that a second copy finds them in the resident one.
signature: db 'dorvpmdb.v0', 0
saved_63: dd 0
control: times CONTROL_SIZE db 0

; Kernel state.
saved_3: dd 0
saved_1: dd 0
claimed: db 0                 ; vectors 3 and 1 are the kernel's
in_break: db 0                ; INT 64h is running
last_load: dw 0
client_psp: dw 0              ; current when the request came
child_psp: dw 0
child_sp: dw 0
child_ss: dw 0
child_ip: dw 0
child_cs: dw 0
kernel_sp: dw 0
kernel_ss: dw 0
frame_sp: dw 0                ; the child's stack at a break: its frame
frame_ss: dw 0
last_break: dd 0
steps: dw 0
load_block:
  dw 0                        ; environment: the parent's
  dw control + CONTROL_TAIL, 0
  dw fcb, 0
  dw fcb, 0
.sp: dw 0
.ss: dw 0
.ip: dw 0
.cs: dw 0
fcb: times 16 db 0

align 2
times 256 db 0
stack_word:
stack_top:
config_text: times CONFIG_TEXT_SIZE db 0
image_end:
