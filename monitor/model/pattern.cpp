/*
 * Parses an expression once into a tree of sequences and nodes, then matches subjects against that
 * tree by recursive backtracking. A search goes from match_first through match_seq to match_one,
 * and through match_group back into match_seq for a nested group. The members folding_,
 * anchor_failed_, stopped_ and steps_ are shared by all levels of that recursion and reset by
 * match_first, so one Pattern can run one search at a time. Once step() has set stopped_, a
 * failure means that the search was given up, and callers unwind without trying anything else.
 */
#include "monitor/model/pattern.h"

#include <cstring>
#include <utility>
#include <vector>

namespace {

// The fault records of this source. The builds without a fault log have no
// FaultRecord, so the matcher keeps its own of the same shape.
struct PatternFault {
  int line;
  const char* format;
};
constexpr const char* kFaultSource = "pattern";
// The "%.100s" precision cuts long texts in the report; %lu needs an unsigned long, hence the cast
// of steps_ and the 0ul at the calls.
constexpr PatternFault kFaultRunaway{231, "pattern %.100s gave up on %.100s after %lu steps"};

PatternFaultHook fault_hook = nullptr;

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void report(int line, const char* format, ...) {
  if (fault_hook == nullptr) return;
  va_list args;
  va_start(args, format);
  fault_hook(kFaultSource, line, format, args);
  va_end(args);
}

}  // namespace

// As FAULT (util/fault.h): the record's format is checked against the
// arguments.
#define PATTERN_FAULT(record, ...) report((record).line, (record).format __VA_OPT__(, ) __VA_ARGS__)

void set_pattern_fault_hook(PatternFaultHook hook) { fault_hook = hook; }

// Seq and Node contain each other through vectors. std::vector accepts the still incomplete Node
// here as long as Node is complete before a Seq is used.
struct Pattern::Seq {
  std::vector<Node> nodes;
};

struct Pattern::Node {
  enum Kind { kChar, kAny, kClass, kGroup, kQuote, kBol, kEol, kWordStart, kWordEnd, kFoldOn, kFoldOff };
  Kind kind = kChar;
  int c = 0;                               // kChar
  bool negate = false;                     // kClass
  std::vector<std::pair<int, int>> ranges;  // kClass, as signed characters
  std::string text;                        // kQuote
  std::vector<Seq> alternatives;           // kGroup
  char repeat = 0;                         // '?', '+', '*' or 0

  // After the other kinds, such as a quote or an anchor, a repeat sign is parsed as an ordinary
  // character.
  bool repeatable() const { return kind == kChar || kind == kAny || kind == kClass || kind == kGroup; }
};

namespace {

// Character classes of the "C" locale; bytes above 127 are in none of them.
bool is_alnum(int c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_punct(int c) { return c > 32 && c < 127 && !is_alnum(c); }
int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
bool is_octal(int c) { return c >= '0' && c <= '7'; }

// A recursive-descent parser whose methods share the one cursor i. It keeps a reference to the
// expression, which must outlive it.
class Parser {
 public:
  Parser(const std::string& e, int max_depth) : e_(e), max_depth_(max_depth) {}

  bool too_deep = false;

  // Alternatives up to the end (top level) or up to the ')' of a group.
  bool alternatives(std::size_t& i, int depth, bool in_group, std::vector<Pattern::Seq>& out) {
    // One alternative exists from the start, so out.back() is valid, and an empty expression or
    // the empty side of "a|" matches the empty text.
    out.emplace_back();
    while (i < e_.size()) {
      char ch = e_[i];
      if (ch == '|') {
        ++i;
        out.emplace_back();
        continue;
      }
      // The ')' is left for element() to skip. Outside a group it goes to element() as an ordinary
      // character.
      if (ch == ')' && in_group) return true;
      Pattern::Node node;
      if (!element(i, depth, node)) return false;
      // At most one sign is taken: in "a**" the second star starts a new element and matches a
      // literal '*'.
      if (node.repeatable() && i < e_.size() && (e_[i] == '?' || e_[i] == '+' || e_[i] == '*'))
        node.repeat = e_[i++];
      out.back().nodes.push_back(std::move(node));
    }
    return !in_group;  // a group that the expression ends inside is malformed
  }

 private:
  bool element(std::size_t& i, int depth, Pattern::Node& n) {
    using Node = Pattern::Node;
    char ch = e_[i];
    switch (ch) {
      case '.':
        n.kind = Node::kAny;
        ++i;
        return true;
      case '^':
        n.kind = Node::kBol;
        ++i;
        return true;
      case '$':
        n.kind = Node::kEol;
        ++i;
        return true;
      case '[':
        return char_class(i, n);
      case '(': {
        // The top level is depth 0, so 200 nested groups parse and the 201st is refused, which
        // bounds the recursion.
        if (depth + 1 > max_depth_) {
          too_deep = true;
          return false;
        }
        n.kind = Node::kGroup;
        ++i;
        if (!alternatives(i, depth + 1, true, n.alternatives)) return false;
        ++i;  // the ')'
        return true;
      }
      case '\'': {
        // Nothing is special between the quotes, not even a backslash.
        std::size_t close = e_.find('\'', i + 1);
        if (close == std::string::npos) return false;
        n.kind = Node::kQuote;
        n.text = e_.substr(i + 1, close - i - 1);
        i = close + 1;
        return true;
      }
      case '\\':
        escape(i, n);
        return true;
      default:
        n.kind = Node::kChar;
        n.c = static_cast<unsigned char>(ch);
        ++i;
        return true;
    }
  }

  // A ']' right after "[" or "[^" closes the class, so "[]" matches no character and "[^]" matches
  // any one. A backslash is an ordinary member here.
  bool char_class(std::size_t& i, Pattern::Node& n) {
    n.kind = Pattern::Node::kClass;
    ++i;
    if (i < e_.size() && e_[i] == '^') {
      n.negate = true;
      ++i;
    }
    while (true) {
      if (i >= e_.size()) return false;
      if (e_[i] == ']') {
        ++i;
        return true;
      }
      int lo = static_cast<signed char>(e_[i]);
      // A '-' makes a range only when an end follows it: "[a-z]" gives one pair, "[a-]" gives 'a'
      // and '-' a pair each.
      if (i + 2 < e_.size() && e_[i + 1] == '-' && e_[i + 2] != ']') {
        n.ranges.emplace_back(lo, static_cast<signed char>(e_[i + 2]));
        i += 3;
      } else {
        n.ranges.emplace_back(lo, lo);
        ++i;
      }
    }
  }

  // An escape never reads past the end of the expression: a '\' at the very
  // end stands for itself, and "\x" or '\' without their full digits give
  // the next character literally.
  void escape(std::size_t& i, Pattern::Node& n) {
    using Node = Pattern::Node;
    n.kind = Node::kChar;
    if (i + 1 >= e_.size()) {
      n.c = '\\';
      ++i;
      return;
    }
    int next = static_cast<unsigned char>(e_[i + 1]);
    i += 2;
    switch (next) {
      case '<': n.kind = Node::kWordStart; return;
      case '>': n.kind = Node::kWordEnd; return;
      case 'O': n.kind = Node::kFoldOn; return;
      case 'o': n.kind = Node::kFoldOff; return;
      case 'x':
      case 'X':
        // i is already past the 'x': "\x41" gives 4 * 16 + 1 = 65, the letter 'A'.
        if (i + 1 < e_.size() && hex_value(e_[i]) >= 0 && hex_value(e_[i + 1]) >= 0) {
          n.c = hex_value(e_[i]) * 16 + hex_value(e_[i + 1]);
          i += 2;
        } else {
          n.c = next;
        }
        return;
      case 'b': case 'B': n.c = 8; return;
      case 'f': case 'F': n.c = 12; return;
      case 'n': case 'N': n.c = 10; return;
      case 'r': case 'R': n.c = 13; return;
      case 'v': case 'V': n.c = 11; return;
      case 'a': case 'A': n.c = 7; return;
      case 't': case 'T': n.c = 9; return;
      default:
        // "\101" gives 1 * 64 + 0 * 8 + 1 = 65. The mask keeps larger values within a byte: "\777"
        // is 511 and becomes 255.
        if (is_octal(next) && i + 1 < e_.size() && is_octal(e_[i]) && is_octal(e_[i + 1])) {
          n.c = ((next - '0') * 64 + (e_[i] - '0') * 8 + (e_[i + 1] - '0')) & 0xFF;
          i += 2;
        } else {
          n.c = next;
        }
        return;
    }
  }

  const std::string& e_;
  int max_depth_;
};

}  // namespace

Pattern::Pattern(std::string_view expression, std::string_view subject, int end_char)
    : expression_(expression) {
  set_subject(subject, end_char);
  top_ = new Seq;
  Node group;
  group.kind = Node::kGroup;
  Parser parser(expression_, kMaxDepth);
  std::size_t i = 0;
  // On failure top_ still receives the alternatives read so far; match_first tests malformed_
  // before it looks at them.
  if (!parser.alternatives(i, 0, false, group.alternatives)) {
    malformed_ = true;
    runaway_ = parser.too_deep;
  }
  top_->nodes.push_back(std::move(group));
}

Pattern::~Pattern() { delete top_; }

void Pattern::set_subject(std::string_view subject, int end_char) {
  subject_.assign(subject);
  // The subject ends at its end character (or at the first NUL, CR or LF
  // for -1), and in any case at the end of the text given.
  length_ = subject_.size();
  for (std::size_t i = 0; i < subject_.size(); ++i) {
    char c = subject_[i];
    // A NUL ends the subject whatever end_char is. The cast lets an end_char above 127 equal its
    // byte where char is signed.
    bool ends = end_char < 0 ? (c == '\0' || c == '\r' || c == '\n')
                             : (c == static_cast<char>(end_char) || c == '\0');
    if (ends) {
      length_ = i;
      break;
    }
  }
}

// -1 stands for the end of the subject. Bytes come back as 0 to 255, so a byte 0xFF is not taken
// for the end.
int Pattern::at(std::size_t s) const {
  return s < length_ ? static_cast<unsigned char>(subject_[s]) : -1;
}

// Both sides of a comparison must pass through this, or a lower-case letter on one side would miss
// its upper-case form on the other.
int Pattern::fold(int c) const {
  return folding_ && c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

// Charges one step to a budget that covers all alternatives and starts of a search. Step 2000001
// or depth 201 sets stopped_, and from then on each call fails until match_first clears it.
bool Pattern::step(int depth) {
  if (stopped_) return false;
  if (++steps_ > kMaxSteps || depth > kMaxDepth) {
    stopped_ = true;
    runaway_ = true;
    return false;
  }
  return true;
}

int Pattern::match_first(std::size_t* start, std::ptrdiff_t* last) {
  // Drops the mark of an earlier search but keeps the one the constructor set for too deep
  // nesting, which no search would set again.
  runaway_ = runaway_ && malformed_;
  stopped_ = false;
  steps_ = 0;
  if (malformed_) {
    if (runaway_)
      PATTERN_FAULT(kFaultRunaway, expression_.c_str(), subject_.c_str(), 0ul);
    return 0;
  }
  const Node& all = top_->nodes.front();
  // The order of the alternatives outranks the position: "b|a" against "ab" finds the 'b' at 1,
  // not the 'a' at 0.
  for (const Seq& alternative : all.alternatives) {
    // The position length_ is tried too, so that an empty match at the very end can be found.
    for (std::size_t from = 0; from <= length_; ++from) {
      // An earlier try may have left folding on through "\O".
      folding_ = false;
      anchor_failed_ = false;
      long end = match_seq(alternative, 0, from, 0);
      // Tested before end, because a stopped search has no usable result.
      if (stopped_) {
        PATTERN_FAULT(kFaultRunaway, expression_.c_str(), subject_.c_str(),
                      static_cast<unsigned long>(steps_));
        return 0;
      }
      if (end >= 0) {
        if (start) *start = from;
        if (last) *last = static_cast<std::ptrdiff_t>(end) - 1;
        return 1;
      }
      if (anchor_failed_) break;  // a failing '^' ends the alternative
    }
  }
  return 0;
}

// Matches the nodes from index from onwards at s and returns the position after them, or -1. A
// repeated node hands the rest of the sequence to a recursive call one level deeper, so 201
// repeated elements in one sequence can reach the depth bound.
long Pattern::match_seq(const Seq& seq, std::size_t from, std::size_t s, int depth) {
  if (!step(depth)) return -1;
  for (std::size_t k = from; k < seq.nodes.size(); ++k) {
    const Node& node = seq.nodes[k];
    if (node.repeat != 0) {
      // Find where the rest of the alternative matches, then check that the
      // text up to there is made of repetitions of the element. A '+' needs
      // one repetition before the rest is looked for at all.
      std::size_t run_end = length_;  // a single-character element repeats up to here
      // For "a*b" against "aab" the run ends at 2; the rest, "b", fails at 0 and 1 and matches at
      // 2, which gives the end 3.
      if (node.kind != Node::kGroup) {
        run_end = s;
        std::size_t next = s;
        while (run_end < length_ && match_one(node, run_end, &next, depth)) {
          if (!step(depth)) return -1;
          ++run_end;
        }
      }
      long best = -1;
      for (std::size_t p = node.repeat == '+' ? s + 1 : s; p <= length_; ++p) {
        long rest = match_seq(seq, k + 1, p, depth + 1);
        if (stopped_) return -1;
        if (rest < 0) continue;
        // For a single-character element a larger p cannot help: it stays past the run, or has
        // still more repetitions than '?' allows.
        if (p > run_end || !check_repeats(node, s, p, depth + 1)) break;
        if (stopped_) return -1;
        // A match up to the subject's end cannot get longer. Otherwise a later p replaces best:
        // "a*" against "aab" sets it to 0, 1 and then 2.
        if (static_cast<std::size_t>(rest) == length_) return rest;
        best = rest;
      }
      return best;
    }
    // Anchors, word edges and the folding switches leave next alone, so s does not move for them.
    std::size_t next = s;
    if (!match_one(node, s, &next, depth)) return -1;
    s = next;
  }
  return static_cast<long>(s);
}

// The first alternative that matches decides the end of the group: at the start of "abc", "(ab|a)"
// ends at 2 and "(a|ab)" at 1.
long Pattern::match_group(const Node& group, std::size_t s, int depth) {
  for (const Seq& alternative : group.alternatives) {
    long end = match_seq(alternative, 0, s, depth + 1);
    if (stopped_) return -1;
    if (end >= 0) return end;
  }
  return -1;
}

// Tests one occurrence of the node at s, whatever its repeat sign; the callers deal with
// repetition.
bool Pattern::match_one(const Node& node, std::size_t s, std::size_t* next, int depth) {
  int c = at(s);
  switch (node.kind) {
    case Node::kChar:
      if (c < 0 || fold(c) != fold(node.c)) return false;
      *next = s + 1;
      return true;
    case Node::kAny:
      if (c < 0) return false;
      *next = s + 1;
      return true;
    case Node::kClass: {
      // A negated class needs a character too, so it fails at the end of the subject.
      if (c < 0) return false;
      // The character and the range ends are folded alike and compared as signed characters, as
      // the parser stored them. With folding on, 'q' against "[a-z]" is tested as 'Q' in A to Z.
      int sc = static_cast<signed char>(fold(c));
      bool in = false;
      for (const auto& range : node.ranges) {
        int lo = static_cast<signed char>(fold(static_cast<unsigned char>(range.first)));
        int hi = static_cast<signed char>(fold(static_cast<unsigned char>(range.second)));
        if (sc >= lo && sc <= hi) {
          in = true;
          break;
        }
      }
      // Rejects a listed character for a negated class and an unlisted one for a plain class.
      if (in == node.negate) return false;
      *next = s + 1;
      return true;
    }
    case Node::kQuote:
      for (std::size_t i = 0; i < node.text.size(); ++i) {
        int sc = at(s + i);
        if (sc < 0 || fold(sc) != fold(static_cast<unsigned char>(node.text[i]))) return false;
      }
      *next = s + node.text.size();
      return true;
    case Node::kGroup: {
      long end = match_group(node, s, depth);
      if (end < 0) return false;
      *next = static_cast<std::size_t>(end);
      return true;
    }
    case Node::kBol:
      if (s != 0) {
        anchor_failed_ = true;
        return false;
      }
      return true;
    case Node::kEol:
      // length_ is where set_subject cut the text, which may be before the end of subject_.
      return s == length_;
    case Node::kWordStart:
      // An underscore counts as punctuation, so "\<bar" matches inside "foo_bar".
      return c >= 0 && is_alnum(c) &&
             (s == 0 || is_space(at(s - 1)) || is_punct(at(s - 1)));
    case Node::kWordEnd:
      return s > 0 && is_alnum(at(s - 1)) && (c < 0 || is_space(c) || is_punct(c));
    case Node::kFoldOn:
      // Stays on after the enclosing group ends, until "\o" or the next start tried by
      // match_first.
      folding_ = true;
      return true;
    case Node::kFoldOff:
      folding_ = false;
      return true;
  }
  return false;
}

// Tells whether the text from s up to p is made of as many repetitions of node as its sign allows;
// p equal to s means none.
bool Pattern::check_repeats(const Node& node, std::size_t s, std::size_t p, int depth) {
  std::size_t count = 0;
  if (node.kind == Node::kGroup) {
    std::size_t q = s;
    // Each round must move on, and the last must land exactly on p: for "(ab)*" over "abab" with p
    // 4, q goes 0, 2, 4 and count is 2.
    while (q < p) {
      if (!step(depth)) return false;
      long end = match_group(node, q, depth);
      // A group that matches nothing makes no progress; one that runs past
      // p does not end there.
      if (end < 0 || static_cast<std::size_t>(end) <= q || static_cast<std::size_t>(end) > p)
        return false;
      q = static_cast<std::size_t>(end);
      ++count;
    }
  } else {
    count = p - s;  // the caller has checked the characters up to its run's end
  }
  if (node.repeat == '+' && count < 1) return false;
  if (node.repeat == '?' && count > 1) return false;
  return true;
}
