// Name conventions: what the monitor knows of the compiler that built a
// module - where a function's prologue ends, and the flag of the
// "program_details" question. Three conventions live for the whole run;
// modules only refer to them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class NameConvention {
 public:
  virtual ~NameConvention() = default;

  virtual NameConvention* first_hook() { return this; }
  virtual const char* second_hook(const char* text) { return text; }
  virtual std::string translate_name(const char* text) = 0;
  virtual std::string function_name(const char* text) { return translate_name(text); }
  // The part before the first "::" outside template brackets; none when
  // there is no such "::".
  virtual std::optional<std::string> class_part(const char* text);
  virtual int is_constructor(const char* text);
  virtual int is_destructor(const char* text);
  virtual int is_qualified(const char* text);
  virtual int detail_flag() = 0;
  // The address at which a function's entry breakpoint goes.
  virtual std::uint32_t prologue_end(std::uint32_t start, std::uint32_t length) = 0;

 protected:
  // The text after the class part's "::", or none.
  std::optional<std::string> member_part(const char* text);
};

// Every new module's convention: no detail, the entry at the start.
NameConvention* default_convention();
// The program-database reader's modules: detail flag 1.
NameConvention* second_convention();
// The CodeView module reader's modules: the entry after the first 8B EC pair.
NameConvention* codeview_convention();
