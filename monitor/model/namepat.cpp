/*
 * Turns a wildcard text once into an anchored expression for Pattern, then tests each name by
 * making it that pattern's next subject.
 */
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

// text_ is declared first in the class, so it is already set when every_name_ tests it.
NamePattern::NamePattern(const char* text, bool case_fold)
    : text_(case_fold ? upper(text) : std::string(text)),
      case_fold_(case_fold),
      every_name_(!text_.empty() && text_.find_first_not_of('*') == std::string::npos) {
  regex_ = to_regex(text_.c_str());
  compiled_ = std::make_unique<Pattern>(regex_, "", '\0');
}

// Defined where Pattern is complete, as unique_ptr needs to delete it.
NamePattern::~NamePattern() = default;

// "ab@?" becomes "^ab*.$"; the anchors make it a whole-name match.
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
  if (case_fold_)
    compiled_->set_subject(upper(name), '\0');
  else
    compiled_->set_subject(name, '\0');
  return compiled_->match_first() == 1;
}

bool matches_any(const NamePattern& pattern, const std::vector<std::string>& names) {
  for (const std::string& name : names)
    if (pattern.matches(name.c_str())) return true;
  return false;
}

