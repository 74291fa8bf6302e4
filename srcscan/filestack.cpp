// The files of a search: the set of names opened, the stack of files being
// read, and the #include lines that push onto it.
#include <cstring>

#include "srcscan/scan.h"
#include "util/fault.h"
#include "util/futil.h"
#include "util/text.h"
#include "util/zfile.h"

namespace srcscan {

namespace {
constexpr const char* kFaultSource = "srcscan";
constexpr FaultRecord kFaultNoLeftDelimiter{572, "Failed to find lh file delimiter in include line %s"};
constexpr FaultRecord kFaultNoRightDelimiter{585, "Failed to find rh file delimiter in include line %s"};

constexpr int kStackEntries = 20;

// Headers of the compiler and the system: never read for declarations.
constexpr const char* kSystemHeaders[] = {
    "WINDOWS.H", "STDIO.H",  "STDLIB.H",   "IOSTREAM.H", "STRING.H",
    "MALLOC.H",  "STDIOSTR.H", "TIME.H", "STRSTREA.H",
};

const char* base_name(const char* name) {
  const char* base = name;
  for (const char* c = name; *c != '\0'; ++c)
    if (*c == '\\' || *c == '/') base = c + 1;
  return base;
}

bool is_system_header(const char* name) {
  std::string upper = base_name(name);
  to_upper(upper.data());
  for (const char* header : kSystemHeaders)
    if (upper == header) return true;
  return false;
}

// Read at the file's size in one piece where the stream can tell it: a text
// grown block by block is copied again at each doubling, and fresh pages
// cost more than the reading. A text-mode stream may give fewer bytes; a
// file that grew meanwhile is read to its end.
std::string read_all(FILE* stream) {
  std::string text;
  if (std::fseek(stream, 0, SEEK_END) == 0) {
    long size = std::ftell(stream);
    std::rewind(stream);
    if (size > 0) text.resize(static_cast<std::size_t>(size));
  }
  text.resize(std::fread(text.data(), 1, text.size(), stream));
  char block[8192];
  std::size_t n;
  while ((n = std::fread(block, 1, sizeof block, stream)) > 0) text.append(block, n);
  return text;
}
}  // namespace

// --- FileSet ------------------------------------------------------------------

char* (*file_set_copy)(const char* name) = heap_strdup;

FileSet::FileSet() : names_(8, sizeof(char*)) {}

FileSet::~FileSet() {
  for (std::uint32_t i = 0; i < count_; ++i) zfree(names_.get<char*>(i));
}

void FileSet::add(const char* name) {
  char* copy = file_set_copy(name);
  names_.get<char*>(count_) = copy;
  ++count_;
}

int FileSet::contains(const char* name) const {
  for (std::uint32_t i = 0; i < count_; ++i)
    if (std::strcmp(names_.get<char*>(i), name) == 0) return 1;
  return 0;
}

// --- the file stack -----------------------------------------------------------

Scan::Scan(Condition condition, const char* wanted_class, const char* wanted_method,
           DllItem* statements)
    : condition_(condition),
      wanted_class_(wanted_class),
      wanted_method_(wanted_method),
      wanted_qualified_(wanted_class_ + "::" + wanted_method_),
      statements_(statements),
      stack_(stack_create(kStackEntries)) {}

Scan::~Scan() {
  while (filestack_depth() > 0) filestack_pop();
  stack_destroy(stack_);
}

void Scan::refresh_top() {
  top_ = static_cast<FileStackEntry*>(stack_peek(stack_, 0));
  text_ = top_ != nullptr ? top_->text.data() : nullptr;
  size_ = top_ != nullptr ? top_->text.size() : 0;
  rules_until_ = 0;
}

int Scan::filestack_depth() const { return stack_depth(stack_); }

const char* Scan::filestack_value(int depth) const {
  auto* entry = static_cast<FileStackEntry*>(stack_peek(stack_, depth));
  return entry != nullptr ? entry->name : nullptr;
}

int Scan::filestack_push(const char* name) {
  if (is_system_header(name)) return 1;
  if (files_.contains(name)) return 2;
  const char* found = nullptr;
  FILE* stream = nullptr;
  if (!open_on_search_path(name, &found, &stream, "r")) return 3;
  auto* entry = new FileStackEntry{heap_strdup(found), stream, line_, read_all(stream)};
  stack_push(stack_, entry);
  refresh_top();
  files_.add(name);
  line_ = 1;
  pending_newlines_ = 0;
  return 0;
}

void Scan::filestack_pop() {
  FileStackEntry* entry = top();
  if (entry == nullptr) return;
  stack_pop(stack_);
  refresh_top();
  file_close(entry->stream);
  line_ = entry->saved_line + 1;
  pending_newlines_ = 0;
  zfree(entry->name);
  delete entry;
}

void Scan::set_new_include_file(const std::string& token) {
  std::size_t open = token.find_first_of("\"<");
  if (open == std::string::npos) {
    FAULT(kFaultNoLeftDelimiter, token.c_str());
    return;
  }
  std::size_t close = token.find_first_of("\">", open + 1);
  if (close == std::string::npos) {
    FAULT(kFaultNoRightDelimiter, token.c_str());
    return;
  }
  // Only the base name is looked for along the source path; a name that
  // leaves no file to look for, or could reach another drive, is skipped.
  std::string name = base_name(token.substr(open + 1, close - open - 1).c_str());
  if (name.empty() || name == "." || name == ".." || name.find(':') != std::string::npos) return;
  filestack_push(name.c_str());
}

}  // namespace srcscan
