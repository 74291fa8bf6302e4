// The "configure" command: option names and values switch bits of the words
// of the formatters, the class table, the Monitor, the message-kind filter
// and the controller.
#include <cstring>
#include <string>

#include "monitor/core/control.h"
#include "monitor/core/filter/kinds.h"
#include "monitor/core/vocab.h"
#include "util/hashtab.h"

namespace {

// Monitor option bits that configure touches besides the named ones.
constexpr uint32_t kMonitorNoBaseParts = 0x40;   // the inverse of ExOB
constexpr uint32_t kMonitorNoAggregates = 0x10;  // the inverse of ExOAG

using WordOf = uint32_t* SwitchedWords::*;

struct Option {
  const char* name;
  WordOf word;  // null: the controller's own option word
  uint32_t bit;
};

constexpr Option kOptions[] = {
    {"HiddenArguments", &SwitchedWords::event_format, 0x2},
    {"StringArgExpand", &SwitchedWords::event_format, 0x20},
    {"BaseExpand", &SwitchedWords::data_format, 0x10},
    {"AggrExpand", &SwitchedWords::data_format, 0x8},
    {"ShowStructs", &SwitchedWords::class_table, 0x1},
    {"ObjectPtrValidation", &SwitchedWords::monitor, 0x4},
    {"NonClientLearn", &SwitchedWords::monitor, 0x80},
    {"BreakOnInvalid", nullptr, kOptBreakOnInvalid},
    {"BreakOnDWC", nullptr, kOptBreakOnDwc},
    {"BreakOnDWA", nullptr, kOptBreakOnDwa},
    {"HelperMode", &SwitchedWords::monitor, 0x200},
    {"ExFC", &SwitchedWords::message_kind, kExConstructors},
    {"ExFD", &SwitchedWords::message_kind, kExDestructors},
    {"ExFM", &SwitchedWords::message_kind, kExMembers},
    {"ExFG", &SwitchedWords::message_kind, kExGlobals},
    {"ExOH", &SwitchedWords::message_kind, kExHeap},
    {"ExOA", &SwitchedWords::message_kind, kExAutomatic},
    {"ExOS", &SwitchedWords::message_kind, kExStatic},
    {"ExOT", &SwitchedWords::message_kind, kExTemporary},
    {"ExOB", &SwitchedWords::message_kind, kExBaseParts},
    {"ExOAG", &SwitchedWords::message_kind, kExAggregates},
};

// Applied after the names above have been applied.
constexpr Option kLateOptions[] = {
    {"SO_ASI", &SwitchedWords::monitor, 0x1000},
    {"SO_SIC", &SwitchedWords::monitor, 0x2000},
};

void set_bit(uint32_t& word, uint32_t bit, bool on) { word = on ? (word | bit) : (word & ~bit); }

// "[name,value,name,value]": each pair goes into table; a value that no ','
// or ']' ends is not taken, and the first ']' ends the list. The pieces point
// into text, which is cut in place.
void parse_pairs(char* text, NameValueTable& table) {
  char* p = std::strchr(text, '[');
  if (p == nullptr) return;
  ++p;
  for (;;) {
    char* comma = std::strchr(p, ',');
    if (comma == nullptr) return;
    *comma = 0;
    char* name = p;
    char* value = comma + 1;
    char* end = std::strpbrk(value, ",]");
    if (end == nullptr) return;
    char delimiter = *end;
    *end = 0;
    table.add(name, value);
    if (delimiter == ']') return;
    p = end + 1;
  }
}

}  // namespace

void Control::configure(const char* text) {
  std::string copy = text;
  NameValueTable table;
  parse_pairs(copy.data(), table);

  auto apply = [&](const Option& option) {
    const char* value = table.get(option.name);
    if (value == nullptr) return;
    uint32_t& word = option.word ? *(words_.*option.word) : *options_;
    set_bit(word, option.bit, std::strcmp(value, "on") == 0);
  };
  for (const Option& option : kOptions) apply(option);

  uint32_t& monitor = *words_.monitor;
  const uint32_t kinds = *words_.message_kind;
  set_bit(monitor, kMonitorNoBaseParts, (kinds & kExBaseParts) == 0);
  set_bit(monitor, kMonitorNoAggregates, (kinds & kExAggregates) == 0);

  for (const Option& option : kLateOptions) apply(option);

  if (const char* fref = table.get("FRef")) {
    set_bit(*options_, kOptFRef,
            std::strcmp(fref, "on") == 0 && !option(kOptFullReferencing));
  }
}
