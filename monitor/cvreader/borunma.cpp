/*
 * Decodes mangled C++ names into readable ones. bor_unmangle_ident takes the class path off the
 * front, then reads the codes after '$' for operators, parameters and constness. Class, template,
 * type and parameter decoders call one another and share a position that each moves past what it
 * has read, so the order of calls is the order of the text. The name for fault texts and the
 * nesting counters are kept at namespace scope, so two threads must not decode at once. Input that
 * cannot be decoded is reported by a fault, and the functions still return a text.
 */
#include "monitor/cvreader/borunma.h"

#include <cctype>
#include <vector>

#include "util/fault.h"

namespace {

// Fault records of this unit.
constexpr const char* kFaultSource = "borunma";
constexpr FaultRecord kFaultClassRecursion{141, "recursion == %d class %s"};
constexpr FaultRecord kFaultTemplateRecursion{236, "recursion == %d class %s"};
constexpr FaultRecord kFaultTemplateValueChar{283, "Unexpected char of %c in templt argument list in name %s"};
constexpr FaultRecord kFaultTemplateKind{297, "Unexpected char of %c at %s in %s"};
constexpr FaultRecord kFaultParamRepeat{402, "s[1] %c param %d - ident %s"};
constexpr FaultRecord kFaultClassnameLong{471, "Classname too long in %s"};
constexpr FaultRecord kFaultDigitsAtEnd{478, "*s == 0"};
constexpr FaultRecord kFaultChopped{484, "mangled name %s chopped"};
constexpr FaultRecord kFaultOffEnd{496, "Off end with %s in %s"};
constexpr FaultRecord kFaultDecoding{588, "Error decoding %s in %s"};

// Nested class paths and templates deeper than this give back the input.
constexpr int kMaxNesting = 9;
// Types nest through pointers, arrays and function types; hostile names
// could otherwise recurse as deep as they are long.
constexpr int kMaxTypeNesting = 64;

// A code has one or two characters, and find_type_code compares no more than that. The text
// carries the spaces it needs where it is joined.
struct TypeCode {
  const char* code;
  const char* text;
};

// Searched in order; the first whose characters match wins.
constexpr TypeCode kTypeCodes[] = {
    {"v", "void"},        {"c", "char"},        {"s", "short"},
    {"i", "int"},         {"l", "long"},        {"f", "float"},
    {"d", "double"},      {"g", "long double"}, {"e", "..."},
    {"p", " _near *"},    {"r", " _near &"},    {"m", " _far &"},
    {"n", " _far *"},     {"h", " _huge *"},    {"up", " _huge "},
    {"ur", " _seg "},     {"x", "const "},      {"w", "volatile "},
    {"u", "unsigned "},   {"z", "signed "},     {"a", ""},
    {"M", ""},            {"q", ""},            {"V", "void"},
    {"C", "char"},        {"S", "short"},       {"I", "int"},
    {"L", "long"},        {"F", "float"},       {"D", "double"},
    {"G", "long double"}, {"E", "..."},         {"P", " _near *"},
    {"R", " _near &"},    {"M", " _far &"},     {"N", " _far *"},
    {"H", " _huge *"},    {"UP", " _huge "},    {"UR", " _seg"},
    {"X", "const "},      {"W", "volatile "},   {"U", "unsigned "},
    {"Z", "signed "},     {"A", ""},            {"Q", ""},
};

struct OperatorCode {
  const char* code;
  const char* text;
};

// ctr and dtr have no text because bor_unmangle_operator answers them from the class name before
// it would use the null. Codes are compared whole, so their order here does not matter.
constexpr OperatorCode kOperators[] = {
    {"ctr", nullptr}, {"dtr", nullptr}, {"add", "+"},     {"adr", "&"},
    {"and", "&"},     {"arow", "->"},   {"arwm", "->*"},  {"asg", "="},
    {"call", "()"},   {"cmp", "~"},     {"coma", ","},    {"dec", "--"},
    {"dele", "delete"}, {"div", "/"},   {"eql", "=="},    {"geq", ">="},
    {"gtr", ">"},     {"inc", "++"},    {"ind", "*"},     {"land", "&&"},
    {"lor", "||"},    {"leq", "<="},    {"lsh", "<<"},    {"lss", "<"},
    {"mod", "%"},     {"mul", "*"},     {"neq", "!="},    {"new", "new"},
    {"not", "!"},     {"or", "|"},      {"rand", "&="},   {"rdiv", "/="},
    {"rlsh", "<<="},  {"rmin", "-="},   {"rmod", "%="},   {"rmul", "*="},
    {"ror", "|="},    {"rplu", "+="},   {"rrsh", ">>="},  {"rsh", ">>"},
    {"rxor", "^="},   {"sub", "-"},     {"subs", "[]"},   {"xor", "^"},
};

// The name being decoded, for the fault texts that quote it.
std::string current_ident;
// A class path can hold a template, whose arguments are types, which can name classes again. The
// counters have to outlive the single call to see such a chain.
int class_depth = 0;
int template_depth = 0;
int type_depth = 0;

// Counts one nesting level for the lifetime of a call.
class Nesting {
 public:
  // The level includes the call itself: the first is 1, so with a limit of 9 the tenth nested call
  // is the one refused. The destructor counts down on every return.
  explicit Nesting(int& depth) : depth_(depth) { ++depth_; }
  ~Nesting() { --depth_; }
  Nesting(const Nesting&) = delete;
  Nesting& operator=(const Nesting&) = delete;
  int level() const { return depth_; }

 private:
  int& depth_;
};

// Reading past the end gives '\0', so callers can look ahead without checking the length. No type
// code, digit or separator equals it, which also ends their loops.
char at(std::string_view text, std::size_t pos) {
  return pos < text.size() ? text[pos] : '\0';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

std::string str(std::string_view text) { return std::string(text); }

// Two-character codes stand before the single one with the same first letter. "up" matches its own
// entry, while "uc" fails at "up" and "ur" and is taken by "u".
const TypeCode* find_type_code(std::string_view text, std::size_t pos) {
  for (const TypeCode& entry : kTypeCodes) {
    if (entry.code[0] != at(text, pos)) continue;
    if (entry.code[1] == '\0' || entry.code[1] == at(text, pos + 1)) return &entry;
  }
  return nullptr;
}

std::string strip_leading_digits(std::string_view segment) {
  std::size_t i = 0;
  while (i < segment.size() && is_digit(segment[i])) ++i;
  return str(segment.substr(i));
}

}  // namespace

// Returns the path joined by "::" and leaves pos at the first character that is not part of it, or
// at the start of the last segment when that one was not closed by '@'.
std::string bor_unmangle_class(std::string_view text, std::size_t& pos) {
  Nesting nesting(class_depth);
  if (nesting.level() > kMaxNesting) {
    FAULT(kFaultClassRecursion, nesting.level(), str(text.substr(std::min(pos, text.size()))).c_str());
    std::string input = str(text.substr(std::min(pos, text.size())));
    // Everything counts as read, so the caller does not decode the refused text again.
    pos = text.size();
    return input;
  }
  // A leading '@' means a member name follows the path, so a last segment without its own '@' is
  // left for the caller. In "@A@B@f$qv" the result is "A::B" and pos is at "f". Without the
  // leading '@', as in "A@B", the last segment belongs to the path.
  bool began_with_at = at(text, pos) == '@';
  if (began_with_at) ++pos;

  std::vector<std::string> segments;
  for (;;) {
    std::size_t start = pos;
    std::size_t end = start;
    // In a template segment '$' introduces an argument, so it must not end the segment as it does
    // elsewhere.
    bool is_template = at(text, start) == '%';
    if (is_template) {
      while (end < text.size() && text[end] != '@') ++end;
    } else {
      while (end < text.size() && text[end] != '@' && text[end] != '$') ++end;
    }
    bool ended_by_at = end < text.size() && text[end] == '@';
    if (ended_by_at || !began_with_at) {
      std::string_view segment = text.substr(start, end - start);
      // An empty segment counts only when an '@' closed it; an empty rest at the end of the text
      // is nothing.
      if (!segment.empty() || ended_by_at) {
        segments.push_back(is_template ? bor_unmangle_template(segment)
                                       : strip_leading_digits(segment));
      }
    }
    if (!ended_by_at) {
      // The unclosed segment is not consumed: pos goes back to its first character, where
      // bor_unmangle_ident starts on the member.
      pos = start;
      break;
    }
    pos = end + 1;
  }

  std::string joined;
  for (const std::string& segment : segments) {
    if (!joined.empty()) joined += "::";
    joined += segment;
  }
  return joined;
}

std::string bor_unmangle_class(std::string_view text) {
  std::size_t pos = 0;
  return bor_unmangle_class(text, pos);
}

// Takes one segment from its opening '%' on. "%List$ti%" becomes "List<int>", and "%Arr$ii$10%",
// with a value argument, becomes "Arr<int 10>".
std::string bor_unmangle_template(std::string_view segment) {
  Nesting nesting(template_depth);
  if (nesting.level() > kMaxNesting) {
    FAULT(kFaultTemplateRecursion, nesting.level(), str(segment).c_str());
    return str(segment);
  }
  // Between the opening '%' and the closing one.
  std::string_view body = segment.substr(segment.empty() ? 0 : 1);
  // Searching from the back finds the outer closing '%', so one that belongs to a nested template
  // stays in the body.
  std::size_t close = body.rfind('%');
  if (close != std::string_view::npos) body = body.substr(0, close);

  std::size_t pos = 0;
  while (pos < body.size() && body[pos] != '$' && body[pos] != '%') ++pos;
  std::string name = str(body.substr(0, pos));

  std::string result;
  bool first = true;
  while (at(body, pos) == '$') {
    ++pos;
    if (first) {
      result += name + "<";
      first = false;
    }
    char kind = at(body, pos);
    // 't' is a type argument. The kinds in the next branch are values: a type, a '$', then the
    // value's own characters, copied up to the next '$' or '%'.
    if (kind == 't') {
      ++pos;
      result += bor_unmangle_type(body, pos) + ",";
    } else if (kind == 'g' || kind == 'i' || kind == 'm') {
      ++pos;
      result += bor_unmangle_type(body, pos) + " ";
      if (at(body, pos) == '$') {
        ++pos;
      } else {
        FAULT(kFaultTemplateValueChar, at(body, pos), current_ident.c_str());
      }
      std::size_t value_start = pos;
      while (pos < body.size() && body[pos] != '$' && body[pos] != '%') ++pos;
      result += str(body.substr(value_start, pos - value_start)) + ",";
    } else {
      FAULT(kFaultTemplateKind, kind, str(body.substr(pos)).c_str(), current_ident.c_str());
      return result;
    }
  }
  // Each argument was added with a comma after it, so the last comma is the place for the closing
  // bracket.
  std::size_t comma = result.rfind(',');
  if (comma != std::string::npos) result[comma] = '>';
  return result;
}

// pos is just behind the 'b' on entry and just behind the code's '$' on return, or at the end if
// there is none. own is the innermost class name, from which constructors and destructors get
// theirs.
std::string bor_unmangle_operator(std::string_view own, std::string_view text,
                                  std::size_t& pos) {
  std::size_t start = std::min(pos, text.size());
  std::size_t end = text.find('$', start);
  if (end == std::string_view::npos) {
    end = text.size();
    pos = end;
  } else {
    pos = end + 1;
  }
  std::string code = str(text.substr(start, end - start));
  // The table is in lower case, so codes written in capitals match too.
  for (char& c : code) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  for (const OperatorCode& entry : kOperators) {
    if (code != entry.code) continue;
    if (code == "ctr") return str(own);
    if (code == "dtr") return std::string("~").append(str(own));
    return std::string("operator") + entry.text;
  }
  // An unknown code is given back in lower case and serves as the member's name.
  return code;
}

// Stops at the first character that is neither letter nor digit, such as the '$' before a return
// type. No parameters at all gives nullopt, while a single "v" gives "(void)".
std::optional<std::string> bor_unmangle_params(std::string_view text,
                                               std::size_t& pos) {
  std::vector<std::string> params;
  while (is_alnum(at(text, pos))) {
    char next = at(text, pos + 1);
    if (at(text, pos) == 't' && is_alnum(next)) {
      // "t1" to "t9" repeat parameters 0 to 8 and "ta" is number 9. For "it1" the list holds "int"
      // when the repeat is read, index 0 is copied, and the result is "(int,int)".
      int number = is_digit(next) ? next - '1' : next - 'a' + 9;
      // A repeat can point only at a parameter already decoded. "t0" gives -1, and a capital
      // letter also comes out negative, so both are refused here.
      if (number < 0 || static_cast<std::size_t>(number) >= params.size()) {
        FAULT(kFaultParamRepeat, next, number, current_ident.c_str());
        break;
      }
      params.push_back(params[static_cast<std::size_t>(number)]);
      pos += 2;
      continue;
    }
    params.push_back(bor_unmangle_type(text, pos));
  }
  if (params.empty()) return std::nullopt;
  std::string list = "(";
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i > 0) list += ",";
    list += params[i];
  }
  return list + ")";
}

// Codes run from the outside in: pointers and qualifiers come first, the base type last. The
// declarator therefore grows in result and the base type is put in front of it: "pi" makes " _near
// *" and then "int _near *".
std::string bor_unmangle_type(std::string_view text, std::size_t& pos) {
  Nesting nesting(type_depth);
  std::size_t call_start = std::min(pos, text.size());
  // Gives back the text from where this call began and moves pos to the end, so that the callers'
  // loops stop as well.
  auto decoding_error = [&]() {
    FAULT(kFaultDecoding, str(text.substr(call_start)).c_str(), current_ident.c_str());
    pos = text.size();
    return str(text.substr(call_start));
  };
  if (nesting.level() > kMaxTypeNesting) return decoding_error();

  std::string result;
  std::string pending_const, pending_volatile, pending_huge, pending_seg;
  auto with_pending = [&]() {
    return pending_seg + pending_huge + pending_volatile + pending_const + result;
  };

  for (;;) {
    // Digits give the length of a class name that follows them, as in "3Foo". It ends the type
    // like any other base type.
    if (is_digit(at(text, pos))) {
      std::size_t digits = 0;
      std::size_t length = 0;
      while (is_digit(at(text, pos))) {
        // Two digits are used, so a length is at most 99. Further digits are skipped below, so
        // they are not read as part of the name.
        if (++digits > 2) {
          FAULT(kFaultClassnameLong, str(text.substr(call_start)).c_str());
          break;
        }
        length = length * 10 + static_cast<std::size_t>(at(text, pos) - '0');
        ++pos;
      }
      while (is_digit(at(text, pos))) ++pos;
      if (pos >= text.size()) {
        FAULT(kFaultDigitsAtEnd);
        return with_pending();
      }
      // The length comes from the text and may promise more than is there. Cutting it keeps pos
      // within the text when it is added below.
      if (text.size() - pos < length) {
        FAULT(kFaultChopped, current_ident.c_str());
        length = text.size() - pos;
      }
      std::string_view path = text.substr(pos, length);
      pos += length;
      // The path is decoded as a view of its own, so a class or template inside it cannot read on
      // into the codes that follow.
      result = bor_unmangle_class(path) + result;
      return with_pending();
    }

    const TypeCode* code = find_type_code(text, pos);
    // The end of the text lands here too, since '\0' matches no code.
    if (code == nullptr) {
      FAULT(kFaultOffEnd, str(text.substr(std::min(pos, text.size()))).c_str(), current_ident.c_str());
      pos = text.size();
      return with_pending();
    }
    char c = text[pos++];
    switch (c) {
      case 'p':
      case 'r':
      case 'm':
      case 'n':
        result += code->text;
        // Qualifiers read before a pointer belong to the pointer and go behind its star; those
        // read after it wait for the base type. "xpc" gives "char _near *const ", while "pxc"
        // gives "const char _near *". Clearing them keeps one qualifier from being applied twice.
        result += pending_const + pending_volatile;
        pending_const.clear();
        pending_volatile.clear();
        pending_huge.clear();
        pending_seg.clear();
        continue;
      case 'x':
        pending_const = "const ";
        continue;
      case 'w':
        pending_volatile = "volatile ";
        continue;
      case 'u': {
        char next = at(text, pos);
        // find_type_code has already told the two-character codes apart. pos has passed just the
        // 'u', so the second character is skipped here.
        if (code->code[1] == 'p') {
          pending_huge = " _huge ";
          ++pos;
          continue;
        }
        if (code->code[1] == 'r') {
          pending_seg = " _seg ";
          ++pos;
          continue;
        }
        // Only these base types can be unsigned. The recursive call reads the base type, and its
        // result goes between the word and the declarator.
        if (next == 'c' || next == 's' || next == 'i' || next == 'l') {
          result = "unsigned " + bor_unmangle_type(text, pos) + result;
          return with_pending();
        }
        return decoding_error();
      }
      case 'z':
        if (at(text, pos) == 'c') continue;
        return decoding_error();
      case 'a': {
        // The brackets keep a pointer to an array apart from an array of pointers: "pa10i" gives
        // "int( _near *)[10]".
        if (!result.empty()) result = "(" + result + ")";
        // An 'A' after the size starts a further dimension, so "a2A3i" gives "int[2][3]" before
        // the element type is read once for all of them.
        for (;;) {
          std::size_t start = pos;
          while (is_digit(at(text, pos))) ++pos;
          result += '[';
          result += str(text.substr(start, pos - start));
          result += ']';
          if (at(text, pos) != 'A') break;
          ++pos;
        }
        result = bor_unmangle_type(text, pos) + result;
        return with_pending();
      }
      case 'q': {
        // As with arrays, the declarator is bracketed before the parameters are added: "pqi$v"
        // gives "void( _near *)(int)".
        if (!result.empty()) result = "(" + result + ")";
        std::optional<std::string> params = bor_unmangle_params(text, pos);
        if (params) result += *params;
        result += pending_const + pending_volatile + pending_huge + pending_seg;
        // A function type may end with its parameters; then there is no return type to put in
        // front. Otherwise one separator is stepped over and the return type decoded.
        if (pos >= text.size()) return result;
        ++pos;
        return bor_unmangle_type(text, pos) + result;
      }
      default:
        result = code->text + result;
        return with_pending();
    }
  }
}

// Names without a leading '@' are not mangled and lose at most one leading underscore, so "_main"
// gives "main". With mode 1 the parameter list is part of the result; with other values it is left
// out.
std::string bor_unmangle_ident(std::string_view name, int mode) {
  if (name.empty() || name[0] != '@') {
    if (!name.empty() && name[0] == '_') name.remove_prefix(1);
    return str(name);
  }
  // The name of an outer decoding is put aside and restored at the end, so its fault texts still
  // quote the right name.
  std::string previous_ident = std::move(current_ident);
  current_ident = str(name);

  std::size_t pos = 0;
  std::string class_name = bor_unmangle_class(name, pos);
  // The part behind the last colon is the innermost class, "B" for "A::B", which a constructor or
  // destructor is named after.
  std::size_t colon = class_name.rfind(':');
  std::string own = colon == std::string::npos ? class_name : class_name.substr(colon + 1);

  std::string result = class_name.empty() ? "" : class_name + "::";
  // The search starts behind the class path, so the '$' of a template argument in the path is not
  // taken for the start of the member's codes.
  std::size_t dollar = name.find('$', pos);
  if (dollar == std::string_view::npos) {
    result += str(name.substr(pos));
  } else {
    std::string member_start = str(name.substr(pos, dollar - pos));
    std::optional<std::string> member_name;
    std::string params;
    bool is_const = false;
    std::size_t p = dollar + 1;
    bool scanning = true;
    while (scanning && p < name.size()) {
      char c = name[p++];
      switch (c) {
        case 'x':
        case 'X':
          is_const = true;
          break;
        case 'w':
        case 'W':
          break;
        case 'q':
        case 'Q':
          // An operator or conversion code may already have set the name; the characters before
          // the '$' are used only when none did.
          if (!member_name) member_name = member_start;
          if (mode == 1) params = bor_unmangle_params(name, p).value_or("");
          break;
        case 'b':
        case 'B':
          // In "@A@$bctr$qi" nothing stands before the first '$'. "ctr" yields "A", p moves past
          // the second '$', and the 'q' is read next, giving "A::A(int)" in mode 1.
          member_name = bor_unmangle_operator(own, name, p);
          break;
        case 'o':
        case 'O':
          member_name = "operator " + bor_unmangle_type(name, p);
          // A conversion operator takes no arguments, so its list is written directly. The next
          // line steps over the "$qv" or "$xqv" that follows the type instead of decoding it.
          params = mode == 1 ? "()" : "";
          p += at(name, p + 1) == 'x' ? 4 : 3;
          break;
        default:
          if (!member_name) member_name = member_start;
          scanning = false;
          break;
      }
    }
    std::string member = member_name.value_or(member_start);
    if (!member.empty() && member[0] == '0') member.erase(0, 1);
    result += member + params;
    if (is_const) result += " const";
  }
  // A name that ends with its class path has an empty member and would keep the separator: "@A@"
  // builds "A::" and is cut to "A".
  if (result.size() >= 2 && result.compare(result.size() - 2, 2, "::") == 0) {
    result.resize(result.size() - 2);
  }
  current_ident = std::move(previous_ident);
  return result;
}
