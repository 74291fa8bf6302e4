/*
 * Plays the user interface against a monitor process: it creates the shared mapping, starts the
 * process, opens a DDE conversation and exchanges commands and replies through the view. Incoming
 * messages go through window_proc to handle, which sorts them into the acknowledgement queue, the
 * inbox or a flag. The calls that wait do so in pump_until, which dispatches those messages and
 * watches the process. The order is start, then initiate, then pokes; connect does the first two,
 * and a poke before an accepted initiate returns -1.
 */
#include "tests/client/monclient.h"

#include <dde.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace monclient {
namespace {

constexpr char kMonitorClass[] = "DorvCommsClass";
constexpr char kClientClass[] = "MonClientWindow";
constexpr UINT kSendTimeoutMs = 10000;

unsigned next_serial() {
  static unsigned serial = 0;
  return ++serial;
}

bool register_client_class(WNDPROC proc) {
  // The class can be registered once per process, while clients may be created many times, so
  // later ones reuse it.
  static bool registered = false;
  if (registered) return true;
  WNDCLASSA window_class = {};
  window_class.lpfnWndProc = proc;
  window_class.hInstance = GetModuleHandleA(nullptr);
  window_class.lpszClassName = kClientClass;
  registered = RegisterClassA(&window_class) != 0;
  return registered;
}

// The command line of a monitor: the program, then its arguments, each
// quoted when it holds a blank.
std::string command_line(const std::string& program, const std::vector<std::string>& args) {
  auto quoted = [](const std::string& s) {
    // An empty argument is quoted as well, or it would vanish from the command line and shift
    // those after it.
    return s.find(' ') == std::string::npos && !s.empty() ? s : "\"" + s + "\"";
  };
  std::string line = quoted(program);
  for (const std::string& arg : args) line += " " + quoted(arg);
  return line;
}

std::string replace_topic(std::string arg, const std::string& topic) {
  const std::string key = "{topic}";
  // The search goes on behind the inserted topic, so a topic that itself held the key would not be
  // expanded again.
  for (size_t at = arg.find(key); at != std::string::npos; at = arg.find(key, at + topic.size())) {
    arg.replace(at, key.size(), topic);
  }
  return arg;
}

}  // namespace

bool is_go_command(const std::string& name) {
  static const char* const kGo[] = {"load", "load_core", "load_attach", "unload",
                                    "run",  "step",      "run_into",    "run_outof",
                                    "continue", "detach", "terminate"};
  for (const char* go : kGo) {
    if (name == go) return true;
  }
  return false;
}

Client::Client() {
  if (register_client_class(window_proc)) {
    // The pointer to this client travels with the creation, so that window_proc can tie the window
    // to it.
    window_ = CreateWindowExA(0, kClientClass, "monclient", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                              nullptr, GetModuleHandleA(nullptr), this);
  }
  item_atom_ = GlobalAddAtomA("data");
}

Client::~Client() {
  // The process is stopped while its handle is still open, since both running and kill need it.
  // The view is unmapped before its mapping is closed.
  if (running()) kill();
  if (process_.hProcess) CloseHandle(process_.hProcess);
  if (process_.hThread) CloseHandle(process_.hThread);
  if (view_) UnmapViewOfFile(view_);
  if (mapping_) CloseHandle(mapping_);
  if (stranger_) DestroyWindow(stranger_);
  if (window_) DestroyWindow(window_);
}

// Returns false so that a caller can record the reason and leave in one statement.
bool Client::fail(const std::string& reason) {
  last_error_ = reason;
  return false;
}

HWND Client::stranger_window() {
  if (stranger_ == nullptr) {
    // Created on first use, with the same class and the same client behind it: what is sent to
    // this window lands in the same queues as the main window's messages.
    stranger_ = CreateWindowExA(0, kClientClass, "stranger", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                                nullptr, GetModuleHandleA(nullptr), this);
  }
  return stranger_;
}

LRESULT CALLBACK Client::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lparam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* client = reinterpret_cast<Client*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  // Some messages arrive before WM_NCCREATE has stored the client; they get the default handling.
  if (client == nullptr) return DefWindowProcA(window, message, wparam, lparam);
  return client->handle(window, message, wparam, lparam);
}

LRESULT Client::handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_DDE_ACK:
      if (initiating_) {
        // The answer to an initiate is sent, with the atoms as they are.
        initiate_result_.acked = true;
        initiate_result_.server = reinterpret_cast<HWND>(wparam);
        initiate_result_.lparam = lparam;
      } else {
        UINT_PTR status = 0;
        UINT_PTR item = 0;
        UnpackDDElParam(WM_DDE_ACK, lparam, &status, &item);
        FreeDDElParam(WM_DDE_ACK, lparam);
        // Cut to 16 bits, a status is never negative, which leaves -1 free to mean "no
        // acknowledgement". A positive one, 0x8000, is stored as 32768.
        acks_.push_back(static_cast<int>(status & 0xFFFF));
      }
      return 0;
    case WM_DDE_DATA: {
      UINT_PTR data = 0;
      UINT_PTR item = 0;
      UnpackDDElParam(WM_DDE_DATA, lparam, &data, &item);
      FreeDDElParam(WM_DDE_DATA, lparam);
      if (data) GlobalFree(reinterpret_cast<HGLOBAL>(data));
      Message received;
      // The reply's content is in the view, not in the DDE block. It is copied out as the message
      // is dispatched, because the next poke overwrites the view.
      if (view_ != nullptr) {
        const char* name = reinterpret_cast<const char*>(view_);
        received.name.assign(name, strnlen(name, kNameSize));
        const char* text = name + kNameSize;
        received.text.assign(text, strnlen(text, view_size_ - kNameSize));
        // Equal texts suggest that the reply wrote a name alone and left the poked text standing;
        // a reply that happens to repeat that text is marked as well.
        received.text_left_over = received.text == last_poked_text_;
        if (received.name == "events") {
          received.events = true;
          // A batch that fails to decode is still delivered, with the reason beside whatever
          // events were read.
          decode_event_batch(view_ + kNameSize, view_size_ - kNameSize, &received.batch,
                             &received.batch_error);
        }
      }
      inbox_.push_back(std::move(received));
      return 0;
    }
    case WM_DDE_TERMINATE:
      terminate_received_ = true;
      return 0;
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

// Dispatches messages until the condition holds, the time is up or the monitor ends. The queue is
// drained before the condition is tested, so even a timeout of 0 handles what has already arrived.
// It returns whether the condition held.
template <class Done>
bool Client::pump_until(Done done, int timeout_ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    if (done()) return true;
    // The unsigned subtraction gives the right span even when the tick count wraps round.
    DWORD spent = GetTickCount() - start;
    if (spent >= static_cast<DWORD>(timeout_ms)) return false;
    // The process handle is waited on whether or not the monitor still
    // runs: one that ended a moment ago must wake us too.
    HANDLE process = process_.hProcess;
    DWORD handles = process != nullptr ? 1 : 0;
    DWORD woke = MsgWaitForMultipleObjects(handles, &process, FALSE,
                                           static_cast<DWORD>(timeout_ms) - spent, QS_ALLINPUT);
    if (handles == 1 && woke == WAIT_OBJECT_0) {
      // The monitor has ended: what it posted before is in our queue.
      while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
      }
      // No further waiting here: the handle of an ended process stays signalled, so the wait would
      // return at once each time.
      return done();
    }
  }
}

bool Client::start(const StartOptions& options) {
  if (window_ == nullptr) return fail("no client window");
  char topic[32];
  // The process id and a serial make the topic unique among clients running side by side, such as
  // "mon_1a2c_1" for the first start in process 0x1a2c. The mapping takes the same name, so the
  // monitor can open it from the topic alone.
  std::snprintf(topic, sizeof topic, "mon_%lx_%u", GetCurrentProcessId(), next_serial());
  topic_ = topic;

  if (options.create_mapping) {
    // The mapping is created and zeroed before the process starts, so it is there whenever the
    // monitor looks for it.
    mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                  static_cast<DWORD>(options.mapping_size), topic);
    if (mapping_ == nullptr) return fail("CreateFileMapping failed");
    view_ = static_cast<unsigned char*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, 0));
    if (view_ == nullptr) return fail("MapViewOfFile failed");
    view_size_ = options.mapping_size;
    std::memset(view_, 0, view_size_);
  }

  std::vector<std::string> args;
  if (options.args.empty()) {
    args = {topic_, "monclient"};
  } else {
    for (const std::string& arg : options.args) args.push_back(replace_topic(arg, topic_));
  }
  std::string line = command_line(options.program, args);

  // The child inherits this process's environment, so the variables are set here for the moment of
  // its creation and put back right after, before a failure is looked at. An entry without a saved
  // value is removed again.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const auto& [name, value] : options.environment) {
    char old[32768];
    DWORD n = GetEnvironmentVariableA(name.c_str(), old, sizeof old);
    saved.emplace_back(name, n > 0 && n < sizeof old ? std::optional<std::string>(old)
                                                     : std::nullopt);
    SetEnvironmentVariableA(name.c_str(), value.c_str());
  }
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  BOOL created = CreateProcessA(options.program.c_str(), line.data(), nullptr, nullptr, FALSE, 0,
                                nullptr, options.directory.empty() ? nullptr
                                                                   : options.directory.c_str(),
                                &startup, &process_);
  for (const auto& [name, value] : saved) {
    SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
  }
  if (!created) return fail("CreateProcess failed for " + line);
  // Without a window timeout the monitor's window is not looked for, and success means just that
  // the process was created.
  if (options.window_timeout_ms <= 0) return true;

  // Several monitors may be up at once, all with the same class and title:
  // ours is the one of our process.
  auto find_window = [&]() {
    // Each search continues behind the window found last, so windows of other processes are
    // stepped over.
    for (HWND w = FindWindowExA(nullptr, nullptr, kMonitorClass, nullptr); w != nullptr;
         w = FindWindowExA(nullptr, w, kMonitorClass, nullptr)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(w, &pid);
      if (pid == process_.dwProcessId) {
        monitor_window_ = w;
        return true;
      }
    }
    return false;
  };
  const DWORD begin = GetTickCount();
  while (!find_window()) {
    if (!running()) return fail("the monitor ended before it showed its window");
    if (GetTickCount() - begin > static_cast<DWORD>(options.window_timeout_ms)) {
      return fail("the monitor's window did not appear");
    }
    // Waiting through idle keeps our own messages served, and it returns early if the process
    // ends.
    idle(20);
  }
  return true;
}

bool Client::connect(const StartOptions& options) {
  if (!start(options)) return false;
  // The window may be there a moment before the monitor knows its topic.
  for (int attempt = 0; attempt < 5 && running(); ++attempt) {
    InitiateResult result = initiate();
    // An acknowledgement with a zero lparam names no topic and does not count as acceptance.
    if (result.acked && result.lparam != 0) return true;
    idle(200);
  }
  return fail("the monitor did not accept the topic");
}

InitiateResult Client::initiate(const char* topic) {
  ATOM application = GlobalAddAtomA("monclient");
  // A null topic leaves the topic word 0.
  ATOM topic_atom = topic ? GlobalAddAtomA(topic) : 0;
  initiate_result_ = InitiateResult();
  // Set before the send because the answer comes in while the send is still waiting. Without it,
  // handle would unpack the two atoms as if they were a posted acknowledgement.
  initiating_ = true;
  DWORD_PTR result = 0;
  LRESULT sent = SendMessageTimeoutA(monitor_window_, WM_DDE_INITIATE,
                                     reinterpret_cast<WPARAM>(window_),
                                     MAKELPARAM(application, topic_atom), SMTO_NORMAL,
                                     kSendTimeoutMs, &result);
  initiating_ = false;
  initiate_result_.sent = sent != 0;
  initiate_result_.result = static_cast<LRESULT>(result);
  GlobalDeleteAtom(application);
  if (topic_atom) GlobalDeleteAtom(topic_atom);
  // A refused or unanswered initiate leaves an earlier server_ as it was.
  if (initiate_result_.acked && initiate_result_.lparam != 0) {
    server_ = initiate_result_.server;
  }
  return initiate_result_;
}

int Client::poke(const std::string& name, const std::string& text, int timeout_ms, HWND from) {
  if (view_ == nullptr || server_ == nullptr) return -1;
  std::memset(view_, 0, kNameSize);
  // The zeroed field and the limit of kNameSize - 1 keep the name NUL-ended; a longer one is cut.
  std::memcpy(view_, name.data(), std::min(name.size(), kNameSize - 1));
  size_t room = view_size_ - kNameSize - 1;
  size_t n = std::min(text.size(), room);
  std::memcpy(view_ + kNameSize, text.data(), n);
  view_[kNameSize + n] = 0;
  // The text is kept as it was cut to the room, so that comparing it with the view in handle stays
  // exact.
  last_poked_text_.assign(text, 0, n);
  return poke_view(timeout_ms, from);
}

// Announces whatever the view holds at the moment, which lets a caller lay out its own bytes
// first. It returns the status of an acknowledgement, or -1 when there is no conversation, the
// post fails or none comes in time.
int Client::poke_view(int timeout_ms, HWND from) {
  if (view_ == nullptr || server_ == nullptr) return -1;
  HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, sizeof(DDEPOKE));
  if (data == nullptr) return -1;
  if (auto* poke = static_cast<DDEPOKE*>(GlobalLock(data))) {
    std::memset(poke, 0, sizeof(DDEPOKE));
    // The receiver is to free the block once it has taken the poke.
    poke->fRelease = 1;
    poke->cfFormat = CF_TEXT;
    GlobalUnlock(data);
  }
  LPARAM lparam = PackDDElParam(WM_DDE_POKE, reinterpret_cast<UINT_PTR>(data), item_atom_);
  // Counted before the post, so an acknowledgement already in the queue does not end the wait.
  const size_t before = acks_.size();
  if (!PostMessageA(server_, WM_DDE_POKE, reinterpret_cast<WPARAM>(from ? from : window_),
                    lparam)) {
    // A poke that was never posted has no receiver, so the packed parameter and the block are
    // released here.
    FreeDDElParam(WM_DDE_POKE, lparam);
    GlobalFree(data);
    return -1;
  }
  if (!pump_until([&] { return acks_.size() > before; }, timeout_ms)) return -1;
  int status = acks_.front();
  acks_.pop_front();
  return status;
}

std::optional<Message> Client::next_message(int timeout_ms) {
  // Messages come out in the order of arrival, one per call.
  if (!pump_until([&] { return !inbox_.empty(); }, timeout_ms)) return std::nullopt;
  Message message = std::move(inbox_.front());
  inbox_.pop_front();
  return message;
}

std::optional<Message> Client::query(const std::string& name, const std::string& text,
                                     int timeout_ms) {
  // The inbox is not emptied first: a message still unread from earlier is what the query returns.
  // Any acknowledgement lets it go on, whatever its status.
  if (poke(name, text, timeout_ms) < 0) return std::nullopt;
  return next_message(timeout_ms);
}

bool Client::terminate(int timeout_ms, HWND from) {
  if (server_ == nullptr) return false;
  // Cleared before the post, so a terminate received earlier is not taken for the answer to this
  // one.
  terminate_received_ = false;
  if (!PostMessageA(server_, WM_DDE_TERMINATE, reinterpret_cast<WPARAM>(from ? from : window_),
                    0)) {
    return false;
  }
  return pump_until([&] { return terminate_received_; }, timeout_ms);
}

bool Client::running() const {
  // A wait of 0 ms just asks for the state: a timeout means that the process has not ended.
  return process_.hProcess != nullptr && WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT;
}

std::optional<DWORD> Client::wait_exit(int timeout_ms) {
  if (process_.hProcess == nullptr) return std::nullopt;
  // Messages are served during the wait, so what the monitor posts before it ends still reaches
  // the inbox.
  if (!pump_until([&] { return !running(); }, timeout_ms)) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(process_.hProcess, &code);
  return code;
}

void Client::kill() {
  if (!running()) return;
  TerminateProcess(process_.hProcess, 99);
  // Termination is only requested by the call above; the wait gives the process up to five seconds
  // to be gone.
  WaitForSingleObject(process_.hProcess, 5000);
}

void Client::idle(int ms) {
  // The condition never holds, so this serves messages for the whole time, or until the monitor's
  // process has ended.
  pump_until([] { return false; }, ms);
}

}  // namespace monclient
