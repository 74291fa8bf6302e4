#include "monitor/model/namepat.h"

#include "monitor/model/pattern.h"

namespace {
std::string upper(const char* text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}
}  // namespace

NamePattern::NamePattern(const char* text, bool case_fold)
    : text_(case_fold ? upper(text) : std::string(text)), case_fold_(case_fold) {
  regex_ = to_regex(text_.c_str());
}

std::string NamePattern::to_regex(const char* text) {
  std::string out = "^";
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '*': out += ".*"; break;
      case '?': out += '.'; break;
      case '@': out += '*'; break;
      default: out += *p; break;
    }
  }
  out += '$';
  return out;
}

bool NamePattern::matches(const char* name) const {
  std::string subject = case_fold_ ? upper(name) : std::string(name);
  Pattern pattern(regex_, subject, '\0');
  return pattern.match_first() == 1;
}

bool matches_any(const NamePattern& pattern, const std::vector<std::string>& names) {
  for (const std::string& name : names)
    if (pattern.matches(name.c_str())) return true;
  return false;
}

