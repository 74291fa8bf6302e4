// The state of one search or new-statement scan: the files it opened, the
// stack of files being read, and the lexical rules over the top file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "util/darray.h"
#include "util/dllist.h"

namespace srcscan {

// The token, plus the character read after it, must fit this buffer.
constexpr std::size_t kTokenBuffer = 1024;

// Ends a scan at its entry: an overflowing token or an allocation failure.
struct ScanAbort {};

#if defined(SRCSCAN_MONITOR_BUILD)
inline constexpr const char* kClassKeywords[] = {"class", "struct", "CLASS"};
#else
inline constexpr const char* kClassKeywords[] = {"class", "struct"};
#endif

// The order indexes tables of the rules.
enum class Condition { kStatement, kMethod, kClass };

// The copy a FileSet keeps of each name: heap_strdup, which goes to the
// out-of-memory handler when the heap is full. A test puts one in its place
// that runs out.
extern char* (*file_set_copy)(const char* name);

// When false, the rules read every token themselves, as they did before
// inert text was passed over in blocks: the reference tests compare with.
extern bool pass_inert_blocks;

// The names of every file opened during one search.
class FileSet {
 public:
  FileSet();
  ~FileSet();
  FileSet(const FileSet&) = delete;
  FileSet& operator=(const FileSet&) = delete;

  void add(const char* name);
  int contains(const char* name) const;

 private:
  mutable DArray names_;  // char*, heap copies
  std::uint32_t count_ = 0;
};

struct FileStackEntry {
  char* name;     // as opened: the name, or the directory and the name
  FILE* stream;
  int saved_line;  // the including file's line at the push
  std::string text;
  std::size_t pos = 0;
  // The first ')' at or after paren_from lies at paren_at (text.size():
  // none). Every start inside one unclosed "name (" run shares it, so the
  // run is read once however often a shape is tried in it.
  std::size_t paren_from = 1;
  std::size_t paren_at = 0;
};

class Scan {
 public:
  // wanted_class and wanted_method may be empty, never null; statements is
  // the caller's list (new-statement scans only).
  Scan(Condition condition, const char* wanted_class, const char* wanted_method,
       DllItem* statements);
  ~Scan();
  Scan(const Scan&) = delete;
  Scan& operator=(const Scan&) = delete;

  // 0 pushed, 1 system header, 2 already in the file set, 3 not found.
  int filestack_push(const char* name);
  void filestack_pop();
  const char* filestack_value(int depth) const;  // 0 is the top
  int filestack_depth() const;

  // 1 at the first match, 0 at the end of the last file. An overflowing
  // token writes its messages and throws ScanAbort.
  int run();
  int line() const { return line_; }

  // The #include line of a token: pushes the named file when it can.
  void set_new_include_file(const std::string& token);

 private:
  struct Match {
    int rule;
    std::size_t end;
    std::size_t start = 0;
  };

  // The top entry and its text are held beside the stack, refreshed at each
  // push and pop: every character read comes from them.
  FileStackEntry* top() const { return top_; }
  void refresh_top();
  // The character at p of the top file, or -1 at its end; reading the
  // character that fills the token buffer is an overflow.
  int peek(std::size_t p) const {
    if (p >= size_) return -1;
    if (p - start_ >= kTokenBuffer - 1) overflow(p);
    return static_cast<unsigned char>(text_[p]);
  }
  [[noreturn]] void overflow(std::size_t p) const;
  std::size_t close_paren(std::size_t p) const;
  // Passes over what begins no shape; returns where the rules take over.
  std::size_t skip_quiet(std::size_t p);
  std::size_t plain_name_end(std::size_t p) const;
  bool plain_params(std::size_t p, std::size_t open) const;
  // Passes a block at a time over text the rules would read as tokens that
  // do nothing (braces counted); returns where they must take over.
  std::size_t pass_inert(std::size_t p);
  std::size_t name_before(std::size_t e, std::size_t from) const;
  std::size_t first_name_start(std::size_t from, std::size_t to) const;
  bool plain_call(std::size_t open, std::uint64_t closes) const;
  bool tilde_is_inert(std::size_t e) const;
  std::size_t read_class_shape(std::size_t e);
  bool assignment_is_inert(std::size_t name, std::size_t e) const;

  Match match_at(std::size_t p) const;
  Match match_method_name(std::size_t p) const;
  std::size_t match_comment_line(std::size_t p) const;
  std::size_t match_include(std::size_t p) const;
  // Rules 4 and 5: the end of each, npos where it does not match.
  void match_class_shape(std::size_t p, std::size_t& shape, std::size_t& declaration) const;
  std::size_t match_new_statement(std::size_t p) const;
  std::size_t skip_ws(std::size_t p) const;
  std::size_t skip_name(std::size_t p) const;
  std::size_t after_params(std::size_t open, char& last) const;
  std::size_t match_operator(std::size_t p, char& last) const;

  // Returns 1 when the action ends the scan.
  int act(const Match& m, const std::string& token);
  bool found_class(const std::string& token) const;
  bool formatted_comparison(const std::string& token, const std::string& wanted) const;
  bool found_function(const std::string& token) const;
  bool found_operator(const std::string& token) const;
  bool found_method(const std::string& token) const;
  bool found_member_operator(const std::string& token) const;
  bool starts_no_statement(std::size_t start) const;
  void process_new_statement(const std::string& token);

  Condition condition_;
  bool in_string_ = false;
  std::string wanted_class_;
  std::string wanted_method_;
  std::string wanted_qualified_;  // "class::method"
  DllItem* statements_;
  FileSet files_;
  Stack* stack_;
  FileStackEntry* top_ = nullptr;
  const char* text_ = nullptr;
  std::size_t size_ = 0;
  int depth_ = 0;
  bool in_class_ = false;
  int line_ = 1;
  int pending_newlines_ = 0;
  std::size_t start_ = 0;  // of the token being matched
  // In the top file the rules alone read up to here: the run of name and
  // white-space characters there is too long to pass over.
  std::size_t rules_until_ = 0;
};

}  // namespace srcscan
