// The search entries: each makes a fresh scan state, pushes the named file,
// runs the rules and hands back where it stopped.
#include "srcscan/srcscan.h"

#include <cstring>
#include <new>
#include <string>

#include "srcscan/scan.h"
#include "util/fault.h"
#include "util/futil.h"
#include "util/trace.h"
#include "util/zfile.h"

namespace srcscan {

namespace {
constexpr const char* kFaultSource = "srcscan";
constexpr FaultRecord kFaultLongName{711, "file name %.100s does not fit the result"};
constexpr FaultRecord kFaultOutOfMemory{980, "Out of memory"};

// Allocated at the first search of each kind and kept: the file name handed
// back points into it.
char* class_output = nullptr;
char* method_output = nullptr;

void out_of_memory_in_scan() {
  FAULT(kFaultOutOfMemory);
  throw ScanAbort{};
}

// The scanner's own out-of-memory routine for the length of one search: it
// ends the search instead of the program.
class ScanMemory {
 public:
  ScanMemory() : previous_(set_out_of_memory_handler(out_of_memory_in_scan)) {}
  ~ScanMemory() { set_out_of_memory_handler(previous_); }
  ScanMemory(const ScanMemory&) = delete;
  ScanMemory& operator=(const ScanMemory&) = delete;

 private:
  OutOfMemoryHandler previous_;
};

int leave(int result) {
  if (trace_on(0)) trace_exit(static_cast<uintptr_t>(result));
  return result;
}

// The class search of the library has trace channels of its own; in the
// monitors the channels are the monitor's.
void open_class_trace() {
#if !defined(SRCSCAN_MONITOR_BUILD)
  for (int channel = 0; channel < 3; ++channel) trace_close(channel);
  trace_init("cns");
#endif
}

void close_class_trace() {
#if !defined(SRCSCAN_MONITOR_BUILD)
  for (int channel = 0; channel < 3; ++channel) trace_close(channel);
#endif
}

char* output_buffer(char*& buffer) {
  if (buffer == nullptr) {
    buffer = static_cast<char*>(checked_malloc(kOutputSize));
    if (buffer == nullptr) out_of_memory();
    buffer[0] = '\0';
  }
  return buffer;
}

// Runs a search over file; the outputs name the top file and line where the
// scan stopped. 0 with the outputs unchanged when the file cannot be pushed
// or its name does not fit the buffer.
int search(Condition condition, const char* file, const char* wanted_class, const char* wanted_method,
           char*& buffer, const char** out_file, std::uint16_t* out_line) {
  ScanMemory memory;
  try {
    Scan scan(condition, wanted_class, wanted_method, nullptr);
    output_buffer(buffer);
    if (scan.filestack_push(file) != 0) return 0;
    int result = 0;
    try {
      result = scan.run();
    } catch (const ScanAbort&) {
      result = 0;
    }
    const char* name = scan.filestack_value(0);
    if (std::strlen(name) >= kOutputSize) {
      FAULT(kFaultLongName, name);
      return 0;
    }
    std::memcpy(buffer, name, std::strlen(name) + 1);
    *out_file = buffer;
    *out_line = static_cast<std::uint16_t>(scan.line());
    return result;
  } catch (const ScanAbort&) {
    return 0;
  } catch (const std::bad_alloc&) {
    FAULT(kFaultOutOfMemory);
    return 0;
  }
}
}  // namespace

int set_source_path(const char* directories) { return set_search_path(directories); }

int classname_search(const char* file, const char* class_name, const char** out_file,
                     std::uint16_t* out_line) {
  open_class_trace();
  if (trace_on(0)) trace_enter("classname_search");
  int result = search(Condition::kClass, file, class_name != nullptr ? class_name : "", "", class_output,
                      out_file, out_line);
  leave(result);
  close_class_trace();
  return result;
}

int methodname_search(const char* file, const char* method, const char** out_file,
                      std::uint16_t* out_line) {
  if (trace_on(0)) trace_enter("methodname_search");
  if (method == nullptr) method = "";
  if (trace_on(0)) trace_print(0, "file %s methodname %s", file, method);
  // The work buffer holds 128 bytes.
  if (std::strlen(method) >= kOutputSize) return leave(0);
  std::string class_part;
  std::string method_part = method;
  if (const char* first = std::strchr(method, ':')) {
    const char* second = std::strchr(first + 1, ':');
    if (second == nullptr) return leave(0);
    class_part.assign(method, first);
    method_part = second + 1;
  }
  if (trace_on(0)) trace_print(0, "class %s method %s", class_part.c_str(), method_part.c_str());
  return leave(search(Condition::kMethod, file, class_part.c_str(), method_part.c_str(), method_output,
                      out_file, out_line));
}

int new_statement_scan(const char* file, DllItem* head) {
  if (trace_on(0)) trace_enter("new_statement_scan");
  ScanMemory memory;
  try {
    Scan scan(Condition::kStatement, "", "", head);
    if (trace_on(0)) trace_print(0, "pushing %s", file);
    if (scan.filestack_push(file) != 0) {
      if (trace_on(0)) trace_print(0, "failed to push %s", file);
      return leave(0);
    }
    int status = scan.run();
    if (trace_on(0)) trace_print(0, "status back from yylex %d", status);
    if (trace_on(0)) trace_print(0, "finished");
    return leave(1);
  } catch (const ScanAbort&) {
    return leave(0);
  } catch (const std::bad_alloc&) {
    FAULT(kFaultOutOfMemory);
    return leave(0);
  }
}

void free_new_statements(DllItem* head) {
  for (DllItem* item = dll_first(head); item != nullptr && item != head; item = item->next) {
    auto* record = static_cast<NewStatement*>(item->data);
    if (record != nullptr) zfree(record->name);
    zfree(record);
  }
  dll_free_items(head);
}

}  // namespace srcscan
