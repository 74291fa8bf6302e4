// The only source of the debuggee layer that speaks Win32.
#include "monitor/inferior/win32_port.h"

#include <windows.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "monitor/inferior/ntcontxt.h"

namespace {

// An image file handed over by a debug event; closed with the source.
class HandleImageSource : public ImageSource {
 public:
  // Takes ownership of the handle: the destructor closes it, so the caller must not close it as
  // well.
  explicit HandleImageSource(HANDLE file) : file_(file) {}
  ~HandleImageSource() override { CloseHandle(file_); }
  bool valid() const override { return true; }
  // The offset is widened to 64 bits before the move, so an offset of 0x80000000 or more stays
  // positive instead of seeking backwards.
  bool seek(std::uint32_t offset) override {
    LARGE_INTEGER to;
    to.QuadPart = offset;
    return SetFilePointerEx(file_, to, nullptr, FILE_BEGIN) != 0;
  }
  // At the end of a file ReadFile succeeds with fewer bytes than asked for; comparing got with
  // size turns such a short read into a failure.
  bool read(void* buffer, std::size_t size) override {
    DWORD got = 0;
    return ReadFile(file_, buffer, static_cast<DWORD>(size), &got, nullptr) && got == size;
  }

 private:
  HANDLE file_;
};

// These groups cover the sixteen registers copied below. Floating-point and debug registers are
// left out, so set_registers leaves the thread's own values of those untouched.
constexpr DWORD kContextFlags = CONTEXT_i386 | CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_SEGMENTS;

}  // namespace

// Handles shared by the port's methods. The main thread's handle stands both in main_thread and in
// threads, so whoever closes it must clear both places.
struct Win32DebugPort::State {
  HANDLE process = nullptr;
  HANDLE main_thread = nullptr;
  DWORD main_thread_id = 0;
  // Threads that the process reported, by id; the create-process event
  // gives the main one.
  std::map<DWORD, HANDLE> threads;
  // Image files of events not yet taken, by token.
  std::map<std::uint32_t, HANDLE> files;
  // Tokens count up from 1, which keeps 0 from being the token of the first file.
  std::uint32_t next_token = 1;
  // The threads a step holds, to be resumed after it.
  std::vector<HANDLE> held;

  // Null for an id that was not reported or has been erased; the register methods turn that into
  // false.
  HANDLE thread(DWORD id) const {
    auto it = threads.find(id);
    return it == threads.end() ? nullptr : it->second;
  }
  // Clearing the map after closing makes the old tokens find nothing, so no closed handle can be
  // taken later.
  void close_files() {
    for (auto& f : files) CloseHandle(f.second);
    files.clear();
  }
};

Win32DebugPort::Win32DebugPort() : state_(std::make_unique<State>()) {}

// The two close methods set their handle to null, which keeps this from closing it a second time.
Win32DebugPort::~Win32DebugPort() {
  state_->close_files();
  if (state_->process) CloseHandle(state_->process);
  if (state_->main_thread) CloseHandle(state_->main_thread);
}

// Starts the program as a debuggee and fills started only on success. command_line must not be
// null, since its length is measured; a null title becomes an empty one. Windows ties debug events
// to the thread that created the process, so that same thread must wait for and continue them.
bool Win32DebugPort::create_process(const char* path, const char* command_line, const char* title,
                                    ProcessStart& started) {
  STARTUPINFOA startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  // A local copy gives lpTitle the writable pointer it is declared with, and it lives until
  // CreateProcessA has returned.
  std::string title_text = title ? title : "";
  startup.lpTitle = title_text.data();
  startup.dwX = 1;
  startup.dwY = 0;
  startup.dwXSize = 300;
  startup.dwYSize = 100;
  startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_FORCEONFEEDBACK;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION info;
  ZeroMemory(&info, sizeof info);
  // CreateProcessA takes a non-const command line, so it gets its own buffer; the + 1 copies the
  // NUL too.
  std::vector<char> line(command_line, command_line + strlen(command_line) + 1);
  // The monitor's own handles stay its own.
  if (!CreateProcessA(path, line.data(), nullptr, nullptr, FALSE, DEBUG_PROCESS, nullptr, ".",
                      &startup, &info))
    return false;
  state_->process = info.hProcess;
  state_->main_thread = info.hThread;
  state_->main_thread_id = info.dwThreadId;
  // Registered at once, so the registers of the main thread can be reached before any event is
  // read, and the create-process event finds the id present and adds no second handle.
  state_->threads[info.dwThreadId] = info.hThread;
  started.process_id = info.dwProcessId;
  started.thread_id = info.dwThreadId;
  return true;
}

// Translates one Win32 event into a DebugEvent and updates the thread and file maps on the way. On
// a timeout or failure event is left as it was. After kEvent the debuggee stands still until
// continue_event is called.
WaitResult Win32DebugPort::wait_for_event(DebugEvent& event, std::uint32_t timeout_ms) {
  DEBUG_EVENT e;
  if (!WaitForDebugEvent(&e, timeout_ms))
    return GetLastError() == ERROR_SEM_TIMEOUT ? WaitResult::kTimeout : WaitResult::kFailed;
  // Resets the fields that this kind of event does not set, so nothing from an earlier event
  // remains in them.
  event = DebugEvent();
  event.code = e.dwDebugEventCode;
  event.process_id = e.dwProcessId;
  event.thread_id = e.dwThreadId;
  switch (e.dwDebugEventCode) {
    case EXCEPTION_DEBUG_EVENT:
      event.exception_number = e.u.Exception.ExceptionRecord.ExceptionCode;
      event.exception_address =
          static_cast<std::uint32_t>(reinterpret_cast<UINT_PTR>(e.u.Exception.ExceptionRecord.ExceptionAddress));
      event.first_chance = e.u.Exception.dwFirstChance != 0;
      break;
    case CREATE_PROCESS_DEBUG_EVENT: {
      const CREATE_PROCESS_DEBUG_INFO& p = e.u.CreateProcessInfo;
      event.image_base = static_cast<std::uint32_t>(reinterpret_cast<UINT_PTR>(p.lpBaseOfImage));
      // The process and thread handles of this event are the ones
      // CreateProcess gave already; a child's are closed with the port.
      if (p.hThread != nullptr && state_->threads.find(e.dwThreadId) == state_->threads.end())
        state_->threads[e.dwThreadId] = p.hThread;
      // The event makes the debugger owner of the file handle. It is parked under a token until
      // take_image_file takes it or continue_event closes it.
      if (p.hFile != nullptr) {
        event.image_file = state_->next_token++;
        state_->files[event.image_file] = p.hFile;
      }
      break;
    }
    case LOAD_DLL_DEBUG_EVENT: {
      const LOAD_DLL_DEBUG_INFO& d = e.u.LoadDll;
      event.image_base = static_cast<std::uint32_t>(reinterpret_cast<UINT_PTR>(d.lpBaseOfDll));
      if (d.hFile != nullptr) {
        event.image_file = state_->next_token++;
        state_->files[event.image_file] = d.hFile;
      }
      break;
    }
    case CREATE_THREAD_DEBUG_EVENT:
      state_->threads[e.dwThreadId] = e.u.CreateThread.hThread;
      break;
    case EXIT_THREAD_DEBUG_EVENT:
      // The system closes the handle it gave for a thread when the exit event is continued, so
      // only the entry is dropped here. The main thread's handle came from CreateProcess and keeps
      // its entry until close_thread_handle.
      if (e.dwThreadId != state_->main_thread_id) state_->threads.erase(e.dwThreadId);
      break;
    case EXIT_PROCESS_DEBUG_EVENT:
      event.exit_code = e.u.ExitProcess.dwExitCode;
      break;
    default:
      break;
  }
  return WaitResult::kEvent;
}

// Lets the debuggee run on. Image files must be taken before this call, because their tokens find
// nothing afterwards.
bool Win32DebugPort::continue_event(std::uint32_t process_id, std::uint32_t thread_id, std::uint32_t status) {
  // An image file that nobody took is not kept open.
  state_->close_files();
  return ContinueDebugEvent(process_id, thread_id, status) != 0;
}

// TerminateProcess only starts the ending; the exit still arrives as a debug event that has to be
// waited for and continued.
bool Win32DebugPort::terminate_process(std::uint32_t exit_code) {
  return state_->process != nullptr && TerminateProcess(state_->process, exit_code) != 0;
}

// After this the memory methods and terminate_process give false, as they test the handle for null
// first.
bool Win32DebugPort::close_process_handle() {
  if (state_->process == nullptr) return false;
  BOOL ok = CloseHandle(state_->process);
  state_->process = nullptr;
  return ok != 0;
}

// Suspends the process's other threads so that thread_id can run alone, or resumes them.
// Suspensions are counted by Windows, and held gets one entry for each that succeeded: a thread
// held twice stands there twice and is resumed twice.
void Win32DebugPort::hold_other_threads(std::uint32_t thread_id, bool hold) {
  if (!hold) {
    for (HANDLE h : state_->held) ResumeThread(h);
    state_->held.clear();
    return;
  }
  for (const auto& [id, handle] : state_->threads) {
    if (id == thread_id || handle == nullptr) continue;
    // SuspendThread gives -1 on failure; such a thread is not recorded, since resuming it later
    // would undo a suspension made by someone else.
    if (SuspendThread(handle) != static_cast<DWORD>(-1)) state_->held.push_back(handle);
  }
}

bool Win32DebugPort::close_thread_handle() {
  if (state_->main_thread == nullptr) return false;
  BOOL ok = CloseHandle(state_->main_thread);
  // Without this, get_registers would find the closed handle under the main thread's id.
  state_->threads.erase(state_->main_thread_id);
  state_->main_thread = nullptr;
  return ok != 0;
}

// Moves the file of an event to the caller; null when the event has none or it was taken already.
std::unique_ptr<ImageSource> Win32DebugPort::take_image_file(const DebugEvent& event) {
  auto it = state_->files.find(event.image_file);
  if (it == state_->files.end()) return nullptr;
  HANDLE file = it->second;
  // Erased before the new owner gets the handle, or close_files would close it a second time.
  state_->files.erase(it);
  return std::make_unique<HandleImageSource>(file);
}

// A partial copy counts as failure, as TargetMemory requires, and so does a call before
// create_process or after the process handle is closed.
bool Win32DebugPort::read_memory(std::uint32_t address, void* buffer, std::size_t size) {
  SIZE_T got = 0;
  return state_->process != nullptr &&
         ReadProcessMemory(state_->process, reinterpret_cast<LPCVOID>(static_cast<UINT_PTR>(address)), buffer,
                           size, &got) &&
         got == size;
}

bool Win32DebugPort::write_memory(std::uint32_t address, const void* buffer, std::size_t size) {
  SIZE_T put = 0;
  return state_->process != nullptr &&
         WriteProcessMemory(state_->process, reinterpret_cast<LPVOID>(static_cast<UINT_PTR>(address)), buffer,
                            size, &put) &&
         put == size;
}

void Win32DebugPort::flush_code(std::uint32_t address, std::size_t size) {
  if (state_->process != nullptr)
    FlushInstructionCache(state_->process, reinterpret_cast<LPCVOID>(static_cast<UINT_PTR>(address)), size);
}

// The thread must be stopped, by a debug event or a suspension, for the values to be consistent. r
// is written only on success.
bool Win32DebugPort::get_registers(std::uint32_t thread_id, X86Registers& r) {
  HANDLE thread = state_->thread(thread_id);
  if (thread == nullptr) return false;
  CONTEXT c;
  ZeroMemory(&c, sizeof c);
  c.ContextFlags = kContextFlags;
  if (!GetThreadContext(thread, &c)) return false;
  r.eax = c.Eax;
  r.ecx = c.Ecx;
  r.edx = c.Edx;
  r.ebx = c.Ebx;
  r.esp = c.Esp;
  r.ebp = c.Ebp;
  r.esi = c.Esi;
  r.edi = c.Edi;
  r.eip = c.Eip;
  r.eflags = c.EFlags;
  r.cs = c.SegCs;
  r.ss = c.SegSs;
  r.ds = c.SegDs;
  r.es = c.SegEs;
  r.fs = c.SegFs;
  r.gs = c.SegGs;
  return true;
}

bool Win32DebugPort::get_st0(std::uint32_t thread_id, double& value) {
  HANDLE thread = state_->thread(thread_id);
  if (thread == nullptr) return false;
  CONTEXT c;
  ZeroMemory(&c, sizeof c);
  // Only the floating-point part is asked for, so the other fields of c stay zero and must not be
  // used.
  c.ContextFlags = CONTEXT_i386 | CONTEXT_FLOATING_POINT;
  if (!GetThreadContext(thread, &c)) return false;
  // The save area holds the registers in stack order: ST(0) first.
  std::uint8_t top[10];
  // Each register takes 10 bytes of the area: bytes 0 to 9 are ST(0), and ST(1) starts at byte 10.
  std::memcpy(top, c.FloatSave.RegisterArea, sizeof top);
  value = x87_extended_to_double(top);
  return true;
}

// Writes all sixteen registers, not just changed ones. To alter one, fill r with get_registers
// first, or the others are overwritten with whatever r holds.
bool Win32DebugPort::set_registers(std::uint32_t thread_id, const X86Registers& r) {
  HANDLE thread = state_->thread(thread_id);
  if (thread == nullptr) return false;
  CONTEXT c;
  ZeroMemory(&c, sizeof c);
  c.ContextFlags = kContextFlags;
  c.Eax = r.eax;
  c.Ecx = r.ecx;
  c.Edx = r.edx;
  c.Ebx = r.ebx;
  c.Esp = r.esp;
  c.Ebp = r.ebp;
  c.Esi = r.esi;
  c.Edi = r.edi;
  c.Eip = r.eip;
  c.EFlags = r.eflags;
  c.SegCs = r.cs;
  c.SegSs = r.ss;
  c.SegDs = r.ds;
  c.SegEs = r.es;
  c.SegFs = r.fs;
  c.SegGs = r.gs;
  return SetThreadContext(thread, &c) != 0;
}
