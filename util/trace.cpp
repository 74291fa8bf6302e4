/*
 * Writes call traces, indented by call depth, to files and standard output, with all its state in
 * one static struct. trace_init switches on the channels whose marker files can be opened.
 * Channels 0 and 2 carry text; 1, 3 and 4 change how channel 0 prints: copied to standard output,
 * with its file reopened for each line, or thinned to every 50th line. trace_enter and trace_exit
 * must be paired, because they push and pop the name stack whose depth sets the indentation.
 */
#include "util/trace.h"

#include <cstring>

#include "util/format.h"

#if UTIL_HAS_TRACE

#if UTIL_16BIT
static const char* const kEnterFormat = "-----> %s";
static const char* const kExitFormat = "<----- %s (%s)";
#else
static const char* const kEnterFormat = "{----> %s";
static const char* const kExitFormat = "}<---- %s (%s)";
#endif

namespace {
// Room for 15 characters and the NUL: a prefix of up to 7 fits whole with one-digit numbers, as
// "_0_0.trc" takes 8.
constexpr int kNameSize = 16;
constexpr int kAttempts = 16;
constexpr int kGateLines = 50;

struct TraceState {
  int32_t on[TRACE_CHANNELS];
  FILE* stream[TRACE_CHANNELS];
  char file_name[TRACE_CHANNELS][kNameSize];
  // Pointers, not copies: a name given to trace_enter must stay valid while it can still be
  // printed.
  const char* names[TRACE_MAX_DEPTH];
  int32_t depth;
  int32_t saved_depth;
  int32_t gate;
};
TraceState state;

bool valid(int channel) { return channel >= 0 && channel < TRACE_CHANNELS; }
}  // namespace

int trace_on(int channel) { return valid(channel) ? state.on[channel] : 0; }
int trace_depth() { return state.depth; }

// The next number is tried only when opening fails; a file that exists is emptied by "w". If no
// attempt works, the channel stays on without a stream, and printing skips the null stream.
void trace_open(int channel, const char* prefix) {
  if (!valid(channel)) return;
  state.on[channel] = 1;
  for (int n = 0; n < kAttempts && state.stream[channel] == nullptr; ++n) {
    std::snprintf(state.file_name[channel], kNameSize, "%s_%d_%d.%s", prefix, channel, n, "trc");
    state.stream[channel] = std::fopen(state.file_name[channel], "w");
  }
}

void trace_close(int channel) {
  if (!valid(channel)) return;
  state.on[channel] = 0;
  if (state.stream[channel] != nullptr) std::fclose(state.stream[channel]);
  state.stream[channel] = nullptr;
}

static bool marker_present(const char* marker) {
  FILE* f = std::fopen(marker, "r");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

void trace_init(const char* prefix) {
  static const char* const markers[TRACE_CHANNELS] = {"tra", "tr1", "tr2", "tr3", "tr4"};
  // Ascending order matters: channel 0 must have its file name and stream before channel 3 is
  // handled.
  for (int channel = 0; channel < TRACE_CHANNELS; ++channel) {
    if (!marker_present(markers[channel])) continue;
    trace_open(channel, prefix);
    // Channel 0 now opens its file for each line, so that every line is on
    // disk when trace_print returns.
    if (channel == 3 && state.stream[0] != nullptr) {
      std::fclose(state.stream[0]);
      state.stream[0] = nullptr;
    }
  }
}

void trace_reset() {
  // Streams are closed before the struct is zeroed, or their pointers would be lost while still
  // open.
  for (int channel = 0; channel < TRACE_CHANNELS; ++channel) trace_close(channel);
  state = TraceState{};
}

// One space per level, cut to size - 1 so that the NUL fits.
char* trace_indent(char* buffer, size_t size) {
  if (size == 0) return buffer;
  size_t n = static_cast<size_t>(state.depth < TRACE_MAX_DEPTH ? state.depth : TRACE_MAX_DEPTH);
  if (n > size - 1) n = size - 1;
  std::memset(buffer, ' ', n);
  buffer[n] = '\0';
  return buffer;
}

// The newline goes in front, so the latest line stays open at its end. The flush hands it to the
// system at once, in case the program stops abruptly.
int trace_vprint(FILE* stream, const char* format, va_list args) {
  char indent[128];
  std::fprintf(stream, "\n%s", trace_indent(indent, sizeof indent));
  std::vfprintf(stream, format, args);
  std::fflush(stream);
  return 0;
}

static void vprint_to(FILE* stream, const char* format, va_list args) {
  if (stream == nullptr) return;
  // print_main may print the same arguments twice, and a va_list cannot be used again after
  // vfprintf has read it.
  va_list copy;
  va_copy(copy, args);
  trace_vprint(stream, format, copy);
  va_end(copy);
}

static void print_main(const char* format, va_list args) {
  if (state.on[4]) {
    // Only every 50th line of channel 0 passes the gate.
    if (++state.gate < kGateLines) return;
    state.gate = 0;
  }
  // Append mode keeps the lines already written; the file name was left by trace_open.
  if (state.on[3]) state.stream[0] = std::fopen(state.file_name[0], "a");
  if (state.on[1]) vprint_to(stdout, format, args);
  vprint_to(state.stream[0], format, args);
  if (state.on[3] && state.stream[0] != nullptr) {
    std::fclose(state.stream[0]);
    state.stream[0] = nullptr;
  }
}

// Channels 1, 3 and 4 print nothing here, since they act only as switches for channel 0.
int trace_print(int channel, const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (channel == 0) {
    print_main(format, args);
  } else if (channel == 2) {
    vprint_to(stdout, format, args);
    vprint_to(state.stream[2], format, args);
  }
  va_end(args);
  return 0;
}

void trace_enter(const char* name) {
  // Printed before the push, while trace_exit prints after its pop, so both lines of a call have
  // the same indentation.
  trace_print(0, kEnterFormat, name);
  if (state.depth < TRACE_MAX_DEPTH) state.names[state.depth++] = name;
}

// On an empty stack the depth stays 0 and the first slot is read, which is null if no name was
// ever stored. A value of 255 prints as 000000FF.
void trace_exit(uintptr_t value) {
  if (state.depth > 0) --state.depth;
  const char* name = state.names[state.depth];
  trace_print(0, kExitFormat, name != nullptr ? name : "", format_pointer(value).c_str());
}

// There is one saved depth, so a second save replaces the first. Restoring it drops levels entered
// since then that had no exit.
void trace_save_depth() { state.saved_depth = state.depth; }
void trace_restore_depth() { state.depth = state.saved_depth; }

void trace_dump_names(FILE* stream) {
  if (!state.on[0]) return;
  // Runs from the innermost call outwards.
  for (int32_t i = state.depth - 1; i >= 0; --i) std::fprintf(stream, "\n%s", state.names[i]);
}

#endif  // UTIL_HAS_TRACE
