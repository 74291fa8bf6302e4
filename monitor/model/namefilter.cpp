/*
 * Keeps a table's name patterns in order and moves their ownership between lists. A removal takes
 * the affected patterns out first, asks the user interface, and then either leaves them with the
 * caller or puts them back.
 */
#include "monitor/model/namefilter.h"

#include <algorithm>

#include "monitor/model/services.h"

NamePattern* PatternList::add(const char* text, bool case_fold) {
  patterns_.push_back(std::make_unique<NamePattern>(text, case_fold));
  return patterns_.back().get();
}

// When several patterns match, the earliest in the list wins.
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
  // A null pattern ends here too, so the result of find_by_text can be passed in unchecked.
  if (it == patterns_.end()) return nullptr;
  std::unique_ptr<NamePattern> out = std::move(*it);
  patterns_.erase(it);
  return out;
}

void PatternList::move_matching(const std::vector<std::string>& names, PatternList& out) {
  std::vector<std::unique_ptr<NamePattern>> keep;
  for (auto& p : patterns_) {
    if (matches_any(*p, names))
      out.patterns_.push_back(std::move(p));
    else
      keep.push_back(std::move(p));
  }
  // The moved-from entries left in patterns_ are null, so the list must be replaced before it is
  // used again.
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
  // With no user interface connected, removal counts as confirmed.
  if (uplink == nullptr || uplink->confirm_removal(broken)) return true;
  // A refusal changes the order: if P1 of P1, P2, P3 was taken out, the list becomes P2, P3, P1.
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
