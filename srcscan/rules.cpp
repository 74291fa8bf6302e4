// The lexical rules: a longest-match scan over the top file of the stack
// that recognises class declarations, function definitions, #include lines
// and assignments of new, keeps the brace depth, and stops at the first
// shape that names what the search wants. On equal length the rule listed
// first wins.
#include <algorithm>
#include <bit>
#include <cstring>

#include "srcscan/blocks.h"
#include "srcscan/scan.h"
#include "srcscan/srcscan.h"
#include "util/fault.h"
#include "util/trace.h"
#include "util/zfile.h"

namespace srcscan {

namespace {
constexpr const char* kFaultSource = "srcscan";
constexpr FaultRecord kFaultNoLastWord{663, "ptr == 0"};

constexpr std::size_t npos = std::string::npos;

// What the pass over inert text reads ahead of a token stays below this
// (kNear and two blocks more, where it looks past a call's ")"), short of
// the token buffer's size: nothing it passes could have overflowed it.
constexpr std::size_t kNear = kTokenBuffer / 2;
static_assert(kNear + 2 * kBlock < kTokenBuffer - 1);

// The rules, numbered as the table of shapes lists them.
enum Rule {
  kComment = 0,
  kLineComment = 1,
  kClassInclude = 2,
  kMethodInclude = 3,
  kClassShape = 4,
  kClassDeclaration = 5,
  kOpenBrace = 6,
  kCloseBrace = 7,
  kMethodClassShape = 8,
  kMethodClassDeclaration = 9,
  kDestructor = 10,
  kFunction = 11,
  kConstructorInit = 12,
  kMethod = 13,
  kMethodInit = 14,
  kMethodDestructor = 15,
  kOperator = 16,
  kMemberOperator = 17,
  kStringStart = 18,  // 21 and 24 in the class and method conditions
  kStringEnd = 19,    // 22 and 25
  kStringText = 20,   // 23 and 26
  kNewStatement = 27,
  kWhiteSpace = 28,
  kOther = 29,
};

// Character classes, one table: the quiet bit of a condition marks the
// characters that, outside a string, begin only a token whose action does
// nothing (a single other character). Runs of them and of white space are
// passed over without matching; a character that might begin a shape, a
// comment or a string is left to the rules.
enum : unsigned char {
  kWs = 1,
  kNameStart = 2,
  kNameChar = 4,
  kQuiet = 8,  // shifted by the condition
  kKeywordFirst = 64,  // the first character of a class keyword or "operator"
};

struct CharTable {
  unsigned char bits[256];
  constexpr CharTable() : bits() {
    for (int c = 0; c < 256; ++c) {
      bool ws = c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
      bool start = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
      bool name = start || (c >= '0' && c <= '9');
      bool class_first = false;
      for (const char* keyword : kClassKeywords) class_first = class_first || c == keyword[0];
      bool loud = ws || c == '/' || c == '"';
      bool loud_class = loud || c == '#' || class_first;
      bool loud_method = loud || c == '#' || c == '{' || c == '}' || c == '~' || start;
      bool loud_statement = loud || start;
      bool keyword = class_first || c == 'o';
      bits[c] = static_cast<unsigned char>(
          (ws ? kWs : 0) | (start ? kNameStart : 0) | (name ? kNameChar : 0) |
          (loud_statement ? 0 : kQuiet << static_cast<int>(Condition::kStatement)) |
          (loud_method ? 0 : kQuiet << static_cast<int>(Condition::kMethod)) |
          (loud_class ? 0 : kQuiet << static_cast<int>(Condition::kClass)) |
          (keyword ? kKeywordFirst : 0));
    }
  }
};

constexpr CharTable kChars;

// c is a character or -1 (the end of the file).
bool has(int c, int bit) { return static_cast<unsigned>(c) < 256 && (kChars.bits[c] & bit) != 0; }
bool has(char c, int bit) { return (kChars.bits[static_cast<unsigned char>(c)] & bit) != 0; }
bool is_ws(int c) { return has(c, kWs); }
bool is_name_start(int c) { return has(c, kNameStart); }
bool is_name_char(int c) { return has(c, kNameChar); }
bool is_op(int c) { return c > 0 && std::strchr("+-*/%^&!<>[]", c) != nullptr; }

std::string without_ws(const std::string& text) {
  std::string out;
  for (char c : text)
    if (!is_ws(static_cast<unsigned char>(c))) out += c;
  return out;
}

bool word_at(const std::string& text, std::size_t p, const char* word, std::size_t n) {
  return text.size() - p >= n && std::memcmp(text.data() + p, word, n) == 0;
}

// A position in the middle of a name from which a shape can still start:
// the shapes that need a whole name followed by "(", "::" or "=" see the
// same text after any part of the name, so only a keyword can begin there.
bool keyword_starts(const std::string& text, std::size_t p) {
  char c = text[p];
  for (const char* keyword : kClassKeywords)
    if (c == keyword[0] && word_at(text, p, keyword, std::strlen(keyword))) return true;
  return c == 'o' && word_at(text, p, "operator", 8);
}
}  // namespace

// --- reading ------------------------------------------------------------------

void Scan::overflow(std::size_t p) const {
  // The buffer holds what was read before the character that did not fit.
  std::size_t held = std::min(p - start_, kTokenBuffer - 1);
  std::fprintf(stderr, "Token buffer overflow");
  std::fprintf(stderr, "\nyytext %s", top()->text.substr(start_, held).c_str());
  throw ScanAbort{};
}

std::size_t Scan::close_paren(std::size_t p) const {
  FileStackEntry* f = top();
  if (p < f->paren_from || p > f->paren_at) {
    std::size_t at = f->text.find(')', p);
    f->paren_from = p;
    f->paren_at = at == npos ? f->text.size() : at;
  }
  return f->paren_at;
}

std::size_t Scan::skip_ws(std::size_t p) const {
  while (is_ws(peek(p))) ++p;
  return p;
}

std::size_t Scan::skip_name(std::size_t p) const {
  if (!is_name_start(peek(p))) return npos;
  while (is_name_char(peek(p))) ++p;
  return p;
}

// From the "(" at open: params, ")", ws*, then "{" or ":" (in last). The
// automaton reads every character up to the ")", or to the end of the file.
std::size_t Scan::after_params(std::size_t open, char& last) const {
  std::size_t size = top()->text.size();
  std::size_t close = close_paren(open + 1);
  if (close == size) {
    if (size > open + 1) peek(size - 1);
    return npos;
  }
  peek(close);
  std::size_t r = skip_ws(close + 1);
  int c = peek(r);
  if (c != '{' && c != ':') return npos;
  last = static_cast<char>(c);
  return r + 1;
}

// After the word "operator": op+, "(", params, ")", ws*, "{".
std::size_t Scan::match_operator(std::size_t p, char& last) const {
  std::size_t i = p;
  while (is_op(peek(i))) ++i;
  if (i == p || peek(i) != '(') return npos;
  std::size_t end = after_params(i, last);
  return end != npos && last == '{' ? end : npos;
}

// The white space and quiet characters from p, as the rules would read
// them one token at a time; their newlines are counted at once.
std::size_t Scan::skip_quiet(std::size_t p) {
  const int quiet = kQuiet << static_cast<int>(condition_);
  const bool blocks = pass_inert_blocks && condition_ != Condition::kClass;
  while (p < size_) {
    if (blocks && p >= rules_until_) {
      p = pass_inert(p);
      if (p >= size_) break;
    }
    int bits = kChars.bits[static_cast<unsigned char>(text_[p])];
    if (bits & quiet) {
      ++p;
    } else if ((bits & kNameStart) && condition_ != Condition::kClass) {
      std::size_t end = plain_name_end(p);
      if (end == npos) break;
      p = end;
    } else if (bits & kWs) {
      do {
        if (text_[p] == '\n') ++line_;
        ++p;
      } while (p < size_ && has(text_[p], kWs));
    } else {
      break;
    }
  }
  return p;
}

// Where the token of the name at p ends when it can begin no shape: no
// keyword starts it, and it is followed neither by "::", nor by a "(" whose
// ")" comes before "{" or ":", nor, in new-statement scans, by "=". npos
// otherwise, and where the look-ahead nears the token buffer's end: the
// rules read those names themselves.
std::size_t Scan::plain_name_end(std::size_t p) const {
  bool method = condition_ == Condition::kMethod;
  if (method && has(text_[p], kKeywordFirst) && keyword_starts(top_->text, p)) return npos;
  // The token ends early at a keyword inside the name: the rules read the
  // rest again from there.
  std::size_t a = p + 1;
  std::size_t keyword = npos;
  for (; a < size_; ++a) {
    int bits = kChars.bits[static_cast<unsigned char>(text_[a])];
    if ((bits & kNameChar) == 0) break;
    if ((bits & kKeywordFirst) != 0 && method && keyword == npos && keyword_starts(top_->text, a))
      keyword = a;
  }
  std::size_t b = a;
  while (b < size_ && has(text_[b], kWs)) ++b;
  if (b - p >= kTokenBuffer - 1) return npos;
  int c = b < size_ ? static_cast<unsigned char>(text_[b]) : -1;
  if (!method) return c == '=' ? npos : a;
  if (c == '(' && !plain_params(p, b)) return npos;
  if (c == ':' && b + 1 < size_ && (b + 1 - p >= kTokenBuffer - 1 || text_[b + 1] == ':')) return npos;
  return keyword != npos ? keyword : a;
}

// The "(" at open after the name at p begins no definition: its ")" is
// followed by neither "{" nor ":", within the token buffer.
bool Scan::plain_params(std::size_t p, std::size_t open) const {
  std::size_t close = close_paren(open + 1);
  if (close == size_) return false;
  std::size_t r = close + 1;
  while (r < size_ && has(text_[r], kWs)) ++r;
  if (r - p >= kTokenBuffer - 1) return false;
  return r == size_ || (text_[r] != '{' && text_[r] != ':');
}

// --- passing over inert text ---------------------------------------------------
//
// From a position where a token begins, the text is classified a block at a
// time. Plain names, white space and single quiet characters are passed;
// each byte that may matter is looked at in turn (an event):
// - '/', '"', '#' begin comments, strings and include lines: the rules read
//   them;
// - a brace is counted as its rule would count it;
// - '(' and ':' (method search) and '=' (new-statement scan) matter only to
//   the name before them, which is judged as the rules judge it;
// - '~' begins a destructor only when its shape follows;
// - a class keyword or "operator" may begin a shape anywhere, inside a name
//   too: the rules take over at the name's token.
// Every event is a break but the keyword ones; a run of name and white-space
// characters longer than kNear without a break is left to the rules, which
// may find it overflowing the token buffer.

bool pass_inert_blocks = true;

namespace {
// The '(' of the block whose first ')' after it may be followed by a
// definition, or is not in the block.
std::uint64_t open_calls(const BlockMasks& m) {
  std::uint64_t calls = 0;
  std::uint64_t before = 0;  // the bytes up to the last ')' seen
  for (std::uint64_t closes = m.closes; closes != 0; closes &= closes - 1) {
    std::uint64_t close = closes & (~closes + 1);
    std::uint64_t upto = close | (close - 1);
    if ((m.open_ends & close) != 0) calls |= m.opens & upto & ~before;
    before = upto;
  }
  return calls | (m.opens & ~before);
}
}  // namespace

std::size_t Scan::pass_inert(std::size_t p) {
  const bool method = condition_ == Condition::kMethod;
  std::size_t from = p;      // no name token passed begins before this
  std::size_t boundary = p;  // after the last break passed: a token begins there
  std::size_t run = 0;       // name and white-space characters before the block
  std::size_t stop = npos;
  std::size_t i = p;
  while (stop == npos && size_ - i > kBlock + 1) {
    BlockMasks m = method ? method_block(text_ + i) : statement_block(text_ + i);
    std::size_t first = m.breaks != 0 ? static_cast<std::size_t>(std::countr_zero(m.breaks)) : kBlock;
    if (run + first > kNear) {
      rules_until_ = i + kBlock;
      stop = boundary;
      break;
    }
    std::size_t resume = npos;  // after a class shape read here
    std::uint64_t events = m.events | (method ? open_calls(m) : 0);
    for (; events != 0 && stop == npos && resume == npos; events &= events - 1) {
      std::size_t e = i + static_cast<std::size_t>(std::countr_zero(events));
      switch (text_[e]) {
        case '/':
        case '"':
        case '#':
          stop = e;
          break;
        case '{':
          ++depth_;
          break;
        case '}':
          if (depth_ == 1 && in_class_) in_class_ = false;
          --depth_;
          break;
        case '(': {
          if (plain_call(e, m.closes >> (e - i) >> 1)) break;
          std::size_t name = name_before(e, from);
          if (name != npos && plain_name_end(name) == npos) stop = name;
          break;
        }
        case ':': {  // the first of "::"; the name before is at most kNear long
          std::size_t name = name_before(e, from);
          if (name != npos) stop = name;
          break;
        }
        case '=': {
          std::size_t name = name_before(e, from);
          if (name != npos && !assignment_is_inert(name, e)) stop = name;
          break;
        }
        case '~':
          if (!tilde_is_inert(e)) stop = e;
          break;
        default:  // the first three characters of a keyword
          if (keyword_starts(top_->text, e)) {
            std::size_t name = e;
            while (name > from && is_name_char(static_cast<unsigned char>(text_[name - 1]))) --name;
            name = first_name_start(name, e + 1);
            if (name == e) resume = read_class_shape(e);
            if (resume == npos) stop = name;
          }
          break;
      }
    }
    if (resume != npos) {
      from = boundary = i = resume;
      run = 0;
    } else if (m.breaks != 0) {
      run = static_cast<std::size_t>(std::countl_zero(m.breaks));
      boundary = i + kBlock - run;
      i += kBlock;
    } else {
      run += kBlock;
      i += kBlock;
    }
  }
  // Short of a block, the rules read the rest of the file.
  if (stop == npos) stop = boundary;
  line_ += static_cast<int>(count_newlines(text_ + p, stop - p));
  return stop;
}

// The class shape or declaration that the rules would read at e, acted on
// as they act on it; returns its end. npos when the rules must read it:
// another shape, a word the fault record's search for the last word would
// miss, or a read near the token buffer's end.
std::size_t Scan::read_class_shape(std::size_t e) {
  std::size_t q = npos;
  for (const char* keyword : kClassKeywords)
    if (word_at(top_->text, e, keyword, std::strlen(keyword))) q = e + std::strlen(keyword);
  if (q == npos) return npos;
  std::size_t w = q;
  while (w < size_ && (text_[w] == ' ' || text_[w] == '\t' || text_[w] == '\n')) ++w;
  if (w == q || w >= size_ || !is_name_start(static_cast<unsigned char>(text_[w]))) return npos;
  std::size_t n = w;
  while (n < size_ && is_name_char(static_cast<unsigned char>(text_[n]))) ++n;
  std::size_t after = n;
  while (after < size_ && is_ws(static_cast<unsigned char>(text_[after]))) ++after;
  if (after >= size_ || after - e >= kNear) return npos;
  if (text_[after] == ';') return after + 1;
  if (wanted_class_.compare(0, npos, text_ + w, n - w) == 0) in_class_ = true;
  return n;
}

// A name before the "(" at open, as far back as a run passed over goes,
// begins no shape: told from the ')' the block holds after it (closes: the
// block's ')' bits after open), with what is read ahead of the name well
// within the token buffer. False when the block cannot tell.
bool Scan::plain_call(std::size_t open, std::uint64_t closes) const {
  if (closes == 0) return false;
  std::size_t r = open + 2 + static_cast<std::size_t>(std::countr_zero(closes));
  std::size_t limit = std::min(size_, open + 2 * kBlock);
  while (r < limit && is_ws(static_cast<unsigned char>(text_[r]))) ++r;
  return r < limit && text_[r] != '{' && text_[r] != ':';
}

// The first character that begins a name in [from, to): digits before it
// are tokens of their own. npos when there is none.
std::size_t Scan::first_name_start(std::size_t from, std::size_t to) const {
  for (std::size_t q = from; q < to; ++q)
    if (is_name_start(static_cast<unsigned char>(text_[q]))) return q;
  return npos;
}

// The name token that ends just before e, white space apart, not before
// from; npos when none does.
std::size_t Scan::name_before(std::size_t e, std::size_t from) const {
  std::size_t end = e;
  while (end > from && is_ws(static_cast<unsigned char>(text_[end - 1]))) --end;
  std::size_t begin = end;
  while (begin > from && is_name_char(static_cast<unsigned char>(text_[begin - 1]))) --begin;
  return first_name_start(begin, end);
}

// The '~' at e begins no destructor: as match_at reads it, with no read
// near the token buffer's end.
bool Scan::tilde_is_inert(std::size_t e) const {
  std::size_t q = e + 1;
  while (q < size_ && is_ws(static_cast<unsigned char>(text_[q]))) ++q;
  if (q < size_ && is_name_start(static_cast<unsigned char>(text_[q]))) {
    while (q < size_ && is_name_char(static_cast<unsigned char>(text_[q]))) ++q;
    while (q < size_ && is_ws(static_cast<unsigned char>(text_[q]))) ++q;
    if (q < size_ && text_[q] == '(') {
      std::size_t close = close_paren(q + 1);
      if (close == size_) return false;
      q = close + 1;
      while (q < size_ && is_ws(static_cast<unsigned char>(text_[q]))) ++q;
      if (q < size_ && text_[q] == '{') return false;
    }
  }
  return q - e < kNear;
}

// The name at name, then white space, then the '=' at e, begin no
// new-statement: as match_new_statement reads it, with no read near the
// token buffer's end.
bool Scan::assignment_is_inert(std::size_t name, std::size_t e) const {
  std::size_t t = e + 1;
  while (t < size_ && is_ws(static_cast<unsigned char>(text_[t]))) ++t;
  if (t + 4 - name >= kNear) return false;
  return !(size_ - t > 3 && std::memcmp(text_ + t, "new", 3) == 0 && is_ws(static_cast<unsigned char>(text_[t + 3])));
}

// --- the shapes ---------------------------------------------------------------

std::size_t Scan::match_comment_line(std::size_t p) const {
  std::size_t i = p + 2;
  int c;
  while ((c = peek(i)) != -1 && c != '\n') ++i;
  return c == -1 ? npos : i + 1;
}

std::size_t Scan::match_include(std::size_t p) const {
  std::size_t q = skip_ws(p + 1);
  for (const char* c = "include"; *c != '\0'; ++c, ++q)
    if (peek(q) != *c) return npos;
  std::size_t i = q;
  int c;
  while ((c = peek(i)) != -1 && c != '\n') ++i;
  return c == -1 || i == q ? npos : i + 1;
}

void Scan::match_class_shape(std::size_t p, std::size_t& shape, std::size_t& declaration) const {
  shape = declaration = npos;
  if (!has(peek(p), kKeywordFirst)) return;
  std::size_t k = npos;
  for (const char* keyword : kClassKeywords) {
    std::size_t i = p;
    const char* c = keyword;
    while (*c != '\0' && peek(i) == *c) ++i, ++c;
    if (*c == '\0') k = i;
  }
  if (k == npos) return;
  std::size_t w = skip_ws(k);
  if (w == k) return;
  std::size_t n = skip_name(w);
  if (n == npos) return;
  shape = n;
  std::size_t s = skip_ws(n);
  if (peek(s) == ';') declaration = s + 1;
}

Scan::Match Scan::match_method_name(std::size_t p) const {
  Match best{kOther, p + 1};
  auto consider = [&best](int rule, std::size_t end) {
    if (end != npos && (end > best.end || (end == best.end && rule < best.rule))) best = {rule, end};
  };
  std::size_t shape, declaration;
  match_class_shape(p, shape, declaration);
  consider(kMethodClassShape, shape);
  consider(kMethodClassDeclaration, declaration);

  const std::string& text = top()->text;
  std::size_t a = skip_name(p);
  char last = 0;
  if (a - p == 8 && text.compare(p, 8, "operator") == 0) consider(kOperator, match_operator(a, last));
  std::size_t b = skip_ws(a);
  int c = peek(b);
  if (c == '(') {
    std::size_t end = after_params(b, last);
    if (end != npos) consider(last == '{' ? kFunction : kConstructorInit, end);
  } else if (c == ':' && peek(b + 1) == ':') {
    std::size_t d = skip_ws(b + 2);
    if (peek(d) == '~') {
      std::size_t n = skip_name(skip_ws(d + 1));
      std::size_t e = n == npos ? npos : skip_ws(n);
      if (e != npos && peek(e) == '(') {
        std::size_t end = after_params(e, last);
        if (end != npos && last == '{') consider(kMethodDestructor, end);
      }
    } else {
      std::size_t n = skip_name(d);
      if (n != npos) {
        if (n - d == 8 && text.compare(d, 8, "operator") == 0)
          consider(kMemberOperator, match_operator(n, last));
        std::size_t e = skip_ws(n);
        if (peek(e) == '(') {
          std::size_t end = after_params(e, last);
          if (end != npos) consider(last == '{' ? kMethod : kMethodInit, end);
        }
      }
    }
  }
  if (best.rule == kOther) {
    // No shape here, and none from inside this name but at a keyword.
    std::size_t q = p + 1;
    while (q < a && !keyword_starts(text, q)) ++q;
    best.end = q;
  }
  return best;
}

std::size_t Scan::match_new_statement(std::size_t p) const {
  std::size_t n = skip_name(p);
  std::size_t s = skip_ws(n);
  if (peek(s) != '=') return npos;
  std::size_t t = skip_ws(s + 1);
  for (const char* c = "new"; *c != '\0'; ++c, ++t)
    if (peek(t) != *c) return npos;
  return is_ws(peek(t)) ? t + 1 : npos;
}

Scan::Match Scan::match_at(std::size_t p) const {
  const std::string& text = top()->text;
  int c = peek(p);
  if (in_string_) {
    if (c == '"') return {kStringEnd, p + 1};
    std::size_t q = text.find('"', p);
    return {kStringText, q == npos ? text.size() : q};
  }
  if (c == '/') {
    int d = peek(p + 1);
    if (d == '*') {
      std::size_t end = text.find("*/", p + 2);
      return {kComment, end == npos ? text.size() : end + 2};
    }
    if (d == '/') {
      std::size_t end = match_comment_line(p);
      if (end != npos) return {kLineComment, end};
    }
    return {kOther, p + 1};
  }
  if (is_ws(c)) {
    std::size_t q = p + 1;
    while (q < text.size() && is_ws(static_cast<unsigned char>(text[q]))) ++q;
    return {kWhiteSpace, q};
  }
  if (c == '"') return {kStringStart, p + 1};
  switch (condition_) {
    case Condition::kClass: {
      if (c == '#') {
        std::size_t end = match_include(p);
        if (end != npos) return {kClassInclude, end};
      }
      std::size_t shape, declaration;
      match_class_shape(p, shape, declaration);
      if (declaration != npos) return {kClassDeclaration, declaration};
      if (shape != npos) return {kClassShape, shape};
      break;
    }
    case Condition::kMethod:
      if (c == '#') {
        std::size_t end = match_include(p);
        if (end != npos) return {kMethodInclude, end};
      }
      if (c == '{') return {kOpenBrace, p + 1};
      if (c == '}') return {kCloseBrace, p + 1};
      if (c == '~') {
        std::size_t n = skip_name(skip_ws(p + 1));
        std::size_t e = n == npos ? npos : skip_ws(n);
        char last = 0;
        if (e != npos && peek(e) == '(') {
          std::size_t end = after_params(e, last);
          if (end != npos && last == '{') return {kDestructor, end};
        }
      }
      if (is_name_start(c)) return match_method_name(p);
      break;
    case Condition::kStatement:
      if (is_name_start(c)) {
        std::size_t end = match_new_statement(p);
        if (end != npos) return {kNewStatement, end};
        // Every part of the name is followed by the same text: none matches.
        std::size_t q = p + 1;
        while (is_name_char(peek(q))) ++q;
        return {kOther, q};
      }
      break;
  }
  return {kOther, p + 1};
}

// --- the tests ------------------------------------------------------------------

bool Scan::found_class(const std::string& token) const {
  std::size_t space = token.find_last_of(" \t\n");
  if (space == npos) {
    FAULT(kFaultNoLastWord);
    return false;
  }
  return token.compare(space + 1, npos, wanted_class_) == 0;
}

// The token up to its first "(", without white space, against as many
// characters of the wanted text.
bool Scan::formatted_comparison(const std::string& token, const std::string& wanted) const {
  std::size_t j = 0;
  for (char c : token) {
    if (c == '(') break;
    if (is_ws(static_cast<unsigned char>(c))) continue;
    if (j == wanted.size() || wanted[j] != c) return false;
    ++j;
  }
  return true;
}

bool Scan::found_function(const std::string& token) const {
  return formatted_comparison(token, wanted_method_);
}

bool Scan::found_operator(const std::string& token) const { return found_function(token); }

bool Scan::found_method(const std::string& token) const {
  return formatted_comparison(token, wanted_qualified_);
}

bool Scan::found_member_operator(const std::string& token) const { return found_method(token); }

// A name after '.', "->", or after a '*' that begins a statement, is not a
// variable of its own: a.b = new X and *p = new X record nothing.
bool Scan::starts_no_statement(std::size_t start) const {
  const std::string& t = top()->text;
  std::size_t i = start;
  while (i > 0 && is_ws(static_cast<unsigned char>(t[i - 1]))) --i;
  if (i == 0) return false;
  char prev = t[i - 1];
  if (prev == '.') return true;
  if (prev == '>') return i >= 2 && t[i - 2] == '-';
  if (prev != '*') return false;
  std::size_t j = i - 1;
  while (j > 0 && t[j - 1] != '\n' && is_ws(static_cast<unsigned char>(t[j - 1]))) --j;
  if (j == 0 || t[j - 1] == '\n') return true;
  char before = t[j - 1];
  return before == ';' || before == '{' || before == '}';
}

void Scan::process_new_statement(const std::string& token) {
  if (trace_on(0)) trace_print(0, "statement %s", token.c_str());
  if (statements_ == nullptr) return;
  std::string text = without_ws(token);
  std::string name = text.substr(0, text.find('='));
  auto* record = static_cast<NewStatement*>(checked_malloc(sizeof(NewStatement)));
  if (record == nullptr) out_of_memory();
  record->line = static_cast<std::uint16_t>(line_);
  record->name = heap_strdup(name.c_str());
  dll_mk_append(statements_, record);
}

// --- the actions ------------------------------------------------------------------

int Scan::act(const Match& m, const std::string& token) {
  switch (m.rule) {
    case kClassInclude:
    case kMethodInclude:
      set_new_include_file(token);
      return 0;
    case kClassShape:
      return found_class(token) ? 1 : 0;
    case kOpenBrace:
      ++depth_;
      return 0;
    case kCloseBrace:
      if (depth_ == 1 && in_class_) in_class_ = false;
      --depth_;
      return 0;
    case kMethodClassShape:
      if (found_class(token)) in_class_ = true;
      return 0;
    case kDestructor:
      if (in_class_ && found_function(token)) return 1;
      ++depth_;
      return 0;
    case kFunction:
      if (depth_ == 0 && found_function(token)) return 1;
      if (in_class_ && found_function(token)) return 1;
      ++depth_;
      return 0;
    case kOperator:
      if (depth_ == 0 && found_operator(token)) return 1;
      if (in_class_ && found_operator(token)) return 1;
      ++depth_;
      return 0;
    case kConstructorInit:
      return in_class_ && found_function(token) ? 1 : 0;
    case kMethod:
    case kMethodDestructor:
      if (depth_ == 0 && found_method(token)) return 1;
      ++depth_;
      return 0;
    case kMemberOperator:
      if (depth_ == 0 && found_member_operator(token)) return 1;
      ++depth_;
      return 0;
    case kMethodInit:
      return depth_ == 0 && found_method(token) ? 1 : 0;
    case kStringStart:
      in_string_ = true;
      return 0;
    case kStringEnd:
      in_string_ = false;
      return 0;
    case kNewStatement:
      if (!starts_no_statement(m.start)) process_new_statement(token);
      return 0;
    default:  // comments, forward declarations, white space, other characters
      return 0;
  }
}

// Rules whose action reads the token's text.
static bool needs_text(int rule) {
  return rule != kComment && rule != kLineComment && rule != kWhiteSpace && rule != kOther &&
         rule != kStringText && rule != kStringStart && rule != kStringEnd && rule != kOpenBrace &&
         rule != kCloseBrace && rule != kClassDeclaration && rule != kMethodClassDeclaration;
}

int Scan::run() {
  static const std::string kNoText;
  for (;;) {
    line_ += pending_newlines_;
    pending_newlines_ = 0;
    FileStackEntry* f = top();
    if (f->pos >= f->text.size()) {
      if (filestack_depth() < 2) return 0;
      filestack_pop();
      continue;
    }
    if (!in_string_) {
      f->pos = skip_quiet(f->pos);
      if (f->pos >= size_) continue;
    }
    start_ = f->pos;
    Match m = match_at(start_);
    m.start = start_;
    const char* begin = f->text.data() + start_;
    for (const char* c = begin; c != f->text.data() + m.end; ++c)
      if (*c == '\n') ++pending_newlines_;
    f->pos = m.end;
    if (act(m, needs_text(m.rule) ? std::string(begin, m.end - m.start) : kNoText)) return 1;
  }
}

}  // namespace srcscan
