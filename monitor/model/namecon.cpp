/*
 * Splits qualified names into class and member and finds where a function's entry breakpoint goes.
 * The base class does the splitting on whatever translate_name returns; the conventions here
 * return the text unchanged and differ in their detail flag and in prologue_end. Each accessor
 * hands out one shared object, which callers must not delete.
 */
#include "monitor/model/namecon.h"

#include <cstring>

#include "monitor/inferior/target_access.h"

namespace {

// Where the first "::" outside template brackets starts, or npos.
std::size_t scope_position(const std::string& text) {
  // In "List<A::B>::add" the inner "::" is met at nesting 1 and skipped, so the result is 10, the
  // "::" after the bracket.
  int nesting = 0;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    char c = text[i];
    if (c == '<') {
      ++nesting;
    } else if (c == '>') {
      // A '>' without an opening bracket must not take the depth below 0, or later scopes would be
      // missed.
      if (nesting > 0) --nesting;
    } else if (c == ':' && text[i + 1] == ':' && nesting == 0) {
      return i;
    }
  }
  return std::string::npos;
}

class PlainConvention : public NameConvention {
 public:
  explicit PlainConvention(int detail) : detail_(detail) {}
  std::string translate_name(const char* text) override { return text; }
  int detail_flag() override { return detail_; }
  std::uint32_t prologue_end(std::uint32_t start, std::uint32_t) override { return start; }

 private:
  int detail_;
};

class CodeViewConvention : public PlainConvention {
 public:
  CodeViewConvention() : PlainConvention(0) {}
  // The first 8B EC pair (mov ebp,esp) in the code; instructions are not
  // decoded, so a pair inside a longer instruction counts as well.
  std::uint32_t prologue_end(std::uint32_t start, std::uint32_t length) override {
    TargetAccess& target = current_target();
    // The sum is kept in 64 bits so that a function near the top of the address space does not
    // wrap round and end the scan at once.
    const std::uint64_t end = static_cast<std::uint64_t>(start) + length;
    for (std::uint64_t pos = start; pos + 1 < end; ++pos) {
      if (target.read_byte(static_cast<std::uint32_t>(pos)) != 0x8B) continue;
      if (target.read_byte(static_cast<std::uint32_t>(pos + 1)) == 0xEC)
        return static_cast<std::uint32_t>(pos + 2);
    }
    // Without a pair, or with a length below 2, the breakpoint goes on the first byte.
    return start;
  }
};

}  // namespace

std::optional<std::string> NameConvention::class_part(const char* text) {
  std::string translated = translate_name(text);
  std::size_t at = scope_position(translated);
  if (at == std::string::npos) return std::nullopt;
  return translated.substr(0, at);
}

std::optional<std::string> NameConvention::member_part(const char* text) {
  std::string translated = translate_name(text);
  std::size_t at = scope_position(translated);
  if (at == std::string::npos) return std::nullopt;
  return translated.substr(at + 2);
}

// "Foo::Foo" gives 1; a name without a scope gives 0.
int NameConvention::is_constructor(const char* text) {
  auto cls = class_part(text);
  auto member = member_part(text);
  return cls && member && *cls == *member ? 1 : 0;
}

int NameConvention::is_destructor(const char* text) {
  auto cls = class_part(text);
  auto member = member_part(text);
  // The size checks must come first, as the next line reads two characters of the member and one
  // of the class.
  if (!cls || !member || member->size() < 2 || cls->empty()) return 0;
  return (*member)[0] == '~' && (*member)[1] == (*cls)[0] ? 1 : 0;
}

int NameConvention::is_qualified(const char* text) {
  std::string translated = translate_name(text);
  return translated != text && translated.find("::") != std::string::npos ? 1 : 0;
}

NameConvention* default_convention() {
  static PlainConvention convention(0);
  return &convention;
}

NameConvention* second_convention() {
  static PlainConvention convention(1);
  return &convention;
}

NameConvention* codeview_convention() {
  static CodeViewConvention convention;
  return &convention;
}
