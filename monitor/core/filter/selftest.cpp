/*
 * Queues self-test commands, replacing "%" codes with the ids of the call at hand. The constructor
 * empties the log file and splits the list of accepted failures; add_test then announces each
 * test, expands its text and queues the result.
 */
#include "monitor/core/filter/selftest.h"

#include <cctype>

#include "monitor/core/mdesc.h"
#include "util/fault.h"
#include "util/format.h"

namespace {

constexpr const char* kFaultSource = "selftest";
constexpr FaultRecord kFaultLogFile{61, "Failed to open test log file %s"};
constexpr FaultRecord kFaultUnknownCode{143, "Unknown format character: %c"};
constexpr FaultRecord kFaultTooLong{158, "max test string length exceeded (%d)"};

// Failures of a test command that do not fail the test.
constexpr const char* kAcceptedFailures = "Option not applicable;Option not available;check source path;";

// The separate flag is needed because 0 is also the result for a known code whose object is null.
std::uint32_t id_of_code(char code, const mdesc& m, bool& known) {
  known = true;
  switch (code) {
    case 'S': return m.source != nullptr ? m.source->id() : 0;
    case 'T': return m.target != nullptr ? m.target->id() : 0;
    case 'F': return m.function != nullptr ? m.function->id() : 0;
    case 'M': return m.id();
  }
  known = false;
  return 0;
}

}  // namespace

SelfTest::SelfTest(std::string log_path, std::FILE* out) : log_path_(std::move(log_path)), out_(out) {
  // Opening for writing creates the file or empties an old one, and nothing is written here.
  std::FILE* log = std::fopen(log_path_.c_str(), "w");
  if (log == nullptr)
    FAULT(kFaultLogFile, log_path_.c_str());
  else
    std::fclose(log);
  std::string part;
  for (const char* p = kAcceptedFailures; *p != '\0'; ++p) {
    if (*p != ';') {
      part += *p;
      continue;
    }
    // A part is stored only when its ";" is reached, so the last entry of the list needs one too.
    accepted_failures_.push_back(part);
    part.clear();
  }
}

// Gives false only when a code needs a message and there is none. Text over the limit is cut at
// kMaxText characters and still gives true.
bool SelfTest::expand(const std::string& text, const mdesc* message, std::string& out) {
  std::string t;
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) t += c;
  }
  out.clear();
  std::string last;  // the previous substitution
  auto put = [&](const std::string& piece) {
    for (char c : piece) {
      if (out.size() == kMaxText) {
        FAULT(kFaultTooLong, static_cast<int>(kMaxText + 1));
        return false;
      }
      out += c;
    }
    return true;
  };
  for (std::size_t i = 0; i < t.size();) {
    // Each pass copies one character and then looks for a "%" behind it. For "a%Tb" the first pass
    // writes "a" and the target's id and skips three characters, and the second writes "b". A "%"
    // that opens the text is therefore copied as it is.
    if (!put(std::string(1, t[i]))) return true;
    // A "%" that ends the text is a character like any other.
    if (i + 2 < t.size() && t[i + 1] == '%') {
      if (message == nullptr) return false;
      bool known = false;
      const std::uint32_t id = id_of_code(t[i + 2], *message, known);
      if (known)
        last = format_hex32(id);
      else
        FAULT(kFaultUnknownCode, t[i + 2]);
      if (!put(last)) return true;
      i += 3;
    } else {
      ++i;
    }
  }
  return true;
}

bool SelfTest::add_test(const std::string& text, const mdesc* message) {
  const char* function = message != nullptr && message->function != nullptr
                             ? message->function->stored_name().c_str()
                             : "(null)";
  std::fprintf(out_, "\n\nSETUP TEST: %s, mdesc = %s, func %s\n\n", text.c_str(),
               format_hex32(message != nullptr ? message->id() : 0).c_str(), function);
  Item item{text, message, {}};
  // A failed expansion leaves both the queue and running_ as they were, although the setup line
  // has already been printed.
  if (!expand(text, message, item.command)) return false;
  items_.push_back(std::move(item));
  running_ = true;
  return true;
}
