// A small JSON reader for the fixture writer's model files (tests only).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace json {

// Holds parsed JSON as a tree of Value nodes, filled by a recursive-descent Parser that reads the
// caller's text in place. Parser::parse starts value(), which calls itself for array items and
// object members. All levels share the position pos_ and the flag ok_; once a syntax error clears
// ok_, nothing sets it again, so parse can test it once at the end. A node has a field for each
// kind, and kind tells which one carries data.
struct Value {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Value> items;
  std::map<std::string, Value> members;

  // A key that is not there, or a value that is not an object, gives a shared Null node instead of
  // an insertion or exception, so lookups can be chained.
  const Value& operator[](const std::string& key) const {
    static const Value none;
    auto it = members.find(key);
    return it == members.end() ? none : it->second;
  }
  bool has(const std::string& key) const { return members.count(key) != 0; }
  bool is_null() const { return kind == Null; }
  std::int64_t integer() const { return static_cast<std::int64_t>(number); }
  // Goes through the signed 64-bit integer so that -1 becomes 0xFFFFFFFF; converting a negative
  // double straight to unsigned is undefined.
  std::uint32_t u32() const { return static_cast<std::uint32_t>(integer()); }
};

class Parser {
 public:
  explicit Parser(const std::string& text) : s_(text) {}
  bool parse(Value& out) {
    value(out);
    skip();
    // Text left after the first value, as in "1 2", makes the parse fail.
    return ok_ && pos_ == s_.size();
  }

 private:
  void skip() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t')) ++pos_;
  }
  bool eat(char c) {
    skip();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  void string(std::string& out) {
    if (!eat('"')) {
      ok_ = false;
      return;
    }
    while (pos_ < s_.size() && s_[pos_] != '"') {
      char c = s_[pos_++];
      if (c == '\\' && pos_ < s_.size()) {
        char e = s_[pos_++];
        switch (e) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'r': out += '\r'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'u': {
            unsigned code = std::stoul(s_.substr(pos_, 4), nullptr, 16);
            pos_ += 4;
            if (code < 0x80) {
              out += static_cast<char>(code);
            } else if (code < 0x800) {
              out += static_cast<char>(0xC0 | (code >> 6));
              out += static_cast<char>(0x80 | (code & 0x3F));
            } else {
              out += static_cast<char>(0xE0 | (code >> 12));
              out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
              out += static_cast<char>(0x80 | (code & 0x3F));
            }
            break;
          }
          // Covers the quote, backslash and slash, which stand for themselves.
          default: out += e; break;
        }
      } else {
        out += c;
      }
    }
    if (pos_ >= s_.size()) ok_ = false;
    ++pos_;
  }
  void value(Value& v) {
    skip();
    if (pos_ >= s_.size()) {
      ok_ = false;
      return;
    }
    char c = s_[pos_];
    if (c == '{') {
      v.kind = Value::Object;
      ++pos_;
      if (eat('}')) return;
      do {
        std::string key;
        skip();
        string(key);
        if (!eat(':')) ok_ = false;
        value(v.members[key]);
      } while (ok_ && eat(','));
      if (!eat('}')) ok_ = false;
    } else if (c == '[') {
      v.kind = Value::Array;
      ++pos_;
      if (eat(']')) return;
      do {
        v.items.emplace_back();
        // The reference stays valid because items does not grow until this call returns.
        value(v.items.back());
      } while (ok_ && eat(','));
      if (!eat(']')) ok_ = false;
    } else if (c == '"') {
      v.kind = Value::String;
      string(v.text);
    } else if (s_.compare(pos_, 4, "true") == 0) {
      v.kind = Value::Bool;
      v.boolean = true;
      pos_ += 4;
    } else if (s_.compare(pos_, 5, "false") == 0) {
      v.kind = Value::Bool;
      pos_ += 5;
    } else if (s_.compare(pos_, 4, "null") == 0) {
      pos_ += 4;
    } else {
      v.kind = Value::Number;
      std::size_t used = 0;
      // Copies at most 32 characters; used tells how far the number really reached.
      v.number = std::stod(s_.substr(pos_, 32), &used);
      pos_ += used;
    }
  }

  // Not a copy: the text must outlive the parser.
  const std::string& s_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace json
