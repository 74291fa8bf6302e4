// A user interface for the tests: it makes the shared mapping, starts a
// monitor with the mapping's name, holds the DDE conversation with it, pokes
// commands and collects replies and notifications. Every wait has a timeout.
#pragma once

#include <windows.h>

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/client/batch.h"

namespace monclient {

constexpr size_t kMappingSize = 128 * 1024;
constexpr size_t kNameSize = 32;

// One message from the monitor (a WM_DDE_DATA), read from the view when it
// arrived.
struct Message {
  std::string name;
  std::string text;     // from offset 32 to the NUL, bounded by the view
  // The text is still the one we wrote with the last command: a reply that
  // copies only its name leaves it there.
  bool text_left_over = false;
  bool events = false;  // name "events": batch holds the decoded batch
  EventBatch batch;
  std::string batch_error;  // why the batch did not decode
};

struct StartOptions {
  std::string program;  // Windows path of the monitor
  // The monitor's arguments; "{topic}" stands for the mapping's name. Empty:
  // the topic and one more argument, the normal command line.
  std::vector<std::string> args;
  std::string directory;  // the monitor's working directory (empty: ours)
  size_t mapping_size = kMappingSize;
  bool create_mapping = true;
  // Variables set for the monitor's environment only.
  std::vector<std::pair<std::string, std::string>> environment;
  int window_timeout_ms = 20000;  // how long the monitor may take to show its window
};

struct InitiateResult {
  bool acked = false;   // a WM_DDE_ACK came back during the initiate
  HWND server = nullptr;  // its wParam
  LPARAM lparam = 0;      // its lParam (the atoms, or 0)
  LRESULT result = 0;     // what the monitor's window procedure returned
  bool sent = false;      // the initiate reached the window in time
};

class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Makes the mapping (unless told not to), starts the monitor and waits for
  // its hidden window. false with last_error() on failure.
  bool start(const StartOptions& options);
  // start + initiate with the topic; true when the monitor accepted.
  bool connect(const StartOptions& options);

  // WM_DDE_INITIATE to the monitor's window: the topic (null: topic atom 0).
  InitiateResult initiate(const char* topic);
  InitiateResult initiate() { return initiate(topic_.c_str()); }

  // Writes the command into the view and posts WM_DDE_POKE from window (our
  // own when null); waits for the acknowledgement and returns its status
  // word, or -1 when none came in time.
  int poke(const std::string& name, const std::string& text, int timeout_ms = 10000,
           HWND from = nullptr);
  // The same for whatever the view holds now, written there by the caller.
  int poke_view(int timeout_ms = 10000, HWND from = nullptr);
  // The next message of the monitor, or none within the timeout (or once
  // the monitor has exited and nothing is left).
  std::optional<Message> next_message(int timeout_ms);
  // poke, then the next message.
  std::optional<Message> query(const std::string& name, const std::string& text = "",
                               int timeout_ms = 10000);

  // Posts WM_DDE_TERMINATE from window (ours when null); true when the
  // monitor answered with WM_DDE_TERMINATE in time.
  bool terminate(int timeout_ms = 10000, HWND from = nullptr);
  bool terminate_received() const { return terminate_received_; }

  // The monitor's exit code once it has ended within the timeout.
  std::optional<DWORD> wait_exit(int timeout_ms);
  bool running() const;
  void kill();

  // Pumps our messages for a while (for "nothing must arrive" checks).
  void idle(int ms);

  unsigned char* view() const { return view_; }
  size_t view_size() const { return view_size_; }
  const std::string& topic() const { return topic_; }
  HWND window() const { return window_; }
  HWND monitor_window() const { return monitor_window_; }
  HWND server() const { return server_; }
  DWORD process_id() const { return process_.dwProcessId; }
  const std::string& last_error() const { return last_error_; }
  size_t pending_messages() const { return inbox_.size(); }

  // A second window of ours, for messages from a window that is not the
  // conversation's (destroyed with the client).
  HWND stranger_window();

 private:
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  // Serves our queue until done() or the deadline; returns done().
  template <class Done>
  bool pump_until(Done done, int timeout_ms);
  bool fail(const std::string& reason);

  HWND window_ = nullptr;
  HWND stranger_ = nullptr;
  HWND monitor_window_ = nullptr;
  HWND server_ = nullptr;
  HANDLE mapping_ = nullptr;
  unsigned char* view_ = nullptr;
  size_t view_size_ = 0;
  std::string topic_;
  PROCESS_INFORMATION process_ = {};
  ATOM item_atom_ = 0;

  std::string last_poked_text_;
  bool initiating_ = false;
  InitiateResult initiate_result_;
  std::deque<int> acks_;  // status words of poke acknowledgements
  std::deque<Message> inbox_;
  bool terminate_received_ = false;
  std::string last_error_;
};

// Whether a command name is one of the go commands (they get no reply).
bool is_go_command(const std::string& name);

}  // namespace monclient
