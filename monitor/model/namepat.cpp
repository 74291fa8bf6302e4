#include "monitor/model/namepat.h"

#include <algorithm>

#include "monitor/model/pattern.h"
#include "monitor/model/reply.h"
#include "monitor/model/services.h"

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

NamePattern* PatternList::add(const char* text, bool case_fold) {
  patterns_.push_back(std::make_unique<NamePattern>(text, case_fold));
  return patterns_.back().get();
}

NamePattern* PatternList::first_matching(const char* name) const {
  for (const auto& p : patterns_)
    if (p->matches(name)) return p.get();
  return nullptr;
}

NamePattern* PatternList::find_by_text(const char* text) const {
  for (const auto& p : patterns_)
    if (p->text() == text) return p.get();
  return nullptr;
}

std::unique_ptr<NamePattern> PatternList::unlink(NamePattern* pattern) {
  auto it = std::find_if(patterns_.begin(), patterns_.end(),
                         [pattern](const auto& p) { return p.get() == pattern; });
  if (it == patterns_.end()) return nullptr;
  std::unique_ptr<NamePattern> out = std::move(*it);
  patterns_.erase(it);
  return out;
}

bool matches_any(const NamePattern& pattern, const std::vector<std::string>& names) {
  for (const std::string& name : names)
    if (pattern.matches(name.c_str())) return true;
  return false;
}

void PatternList::move_matching(const std::vector<std::string>& names, PatternList& out) {
  std::vector<std::unique_ptr<NamePattern>> keep;
  for (auto& p : patterns_) {
    if (matches_any(*p, names))
      out.patterns_.push_back(std::move(p));
    else
      keep.push_back(std::move(p));
  }
  patterns_ = std::move(keep);
}

void PatternList::move_back(PatternList& from) {
  for (auto& p : from.patterns_) patterns_.push_back(std::move(p));
  from.patterns_.clear();
}

bool PatternList::confirm_removal(const std::vector<std::string>& names, PatternList& broken) {
  move_matching(names, broken);
  if (broken.empty()) return true;
  ModelUplink* uplink = model_services().uplink;
  if (uplink == nullptr || uplink->confirm_removal(broken)) return true;
  move_back(broken);
  return false;
}

void PatternList::write(std::FILE* stream) const {
  for (const auto& p : patterns_) std::fprintf(stream, "%s\n", p->text().c_str());
}

void PatternList::list(ReplyWriter& out) const {
  for (const auto& p : patterns_)
    if (!out.record("%s;", p->text().c_str())) break;
  out.tail("0");
}
