/*
 * Opens files by trying directories one after another, each joined to the wanted name with the
 * path separator. A path list is stripped of white space and cut in place at ';', so its entries
 * are pointers into a buffer that must outlive them. One shared string holds the last path tried;
 * the open functions hand out pointers into it, which hold until the next search.
 * open_on_search_path tries the bare name, then the list from set_search_path, then the default
 * directories in the order they were added.
 */
#include "util/futil.h"

#include <cstring>
#include <string>
#include <vector>

#include "util/fault.h"
#include "util/text.h"
#include "util/zfile.h"

namespace {
// Fault records of this source; the source scanner's build keeps its own
// lines.
constexpr const char* kFaultSource = "futil";
#if defined(UTIL_VARIANT_SRCSCAN)
constexpr FaultRecord kFaultMaxPath{107, "max path size reached"};
constexpr FaultRecord kFaultDefaultFull{262, "default path size limit reached"};
#else
constexpr FaultRecord kFaultMaxPath{114, "max path size reached"};
constexpr FaultRecord kFaultDefaultFull{614, "default path size limit reached"};
#endif

// The path of the file that the last search opened or last tried.
std::string found_path;

// entries point into the characters of text, so text must not be resized once it has been split.
struct SearchPath {
  std::vector<char> text;
  char* entries[PATH_MAX_ENTRIES] = {};
  int count = 0;
};
SearchPath* search_path = nullptr;
std::vector<std::string> default_dirs;
}  // namespace

// "a; b;;c" gives the four entries "a", "b", "" and "c"; a null or empty text gives one empty
// entry.
int split_path_list(const char* text, char* buffer, char** entries, int* count) {
  remove_blanks(text != nullptr ? text : "", buffer);
  int n = 0;
  entries[n++] = buffer;
  for (char* p = buffer; *p != '\0'; ++p) {
    if (*p != ';') continue;
    *p = '\0';
    // The 100th ';' is already a NUL here, so the last entry ends properly and only the text
    // behind it is dropped.
    if (n == PATH_MAX_ENTRIES) {
      FAULT(kFaultMaxPath);
      break;
    }
    entries[n++] = p + 1;
  }
  *count = n;
  return n;
}

// name must not point into found_path, because the first assignment overwrites that string.
static const char* set_found(const char* entry, const char* name) {
  found_path = entry;
  found_path += path_separator();
  found_path += name;
  return found_path.c_str();
}

FILE* open_in_dirs(char* const* entries, int count, const char* name, const char** found,
                   const char* mode) {
  FILE* stream = nullptr;
  // Stops at the first success, so found_path then names the opened file. With a count of 0 it
  // keeps its earlier text, which is why callers store the bare name there first.
  for (int d = 0; d < count && stream == nullptr; ++d)
    stream = std::fopen(set_found(entries[d], name), mode);
  *found = found_path.c_str();
  return stream;
}

// A file counts as present when it can be opened for reading. *found is written only on success.
int find_in_dirs(const char* name, char** found, int count, char* const* entries) {
  if (count == 0) return 0;
  const char* path = nullptr;
  FILE* stream = open_in_dirs(entries, count, name, &path, "r");
  if (stream == nullptr) return 0;
  std::fclose(stream);
  *found = heap_strdup(path);
  return 1;
}

FILE* open_on_path(const char* path_list, const char* name, const char** found, const char* mode) {
  found_path = name;
  *found = found_path.c_str();
  if (FILE* stream = std::fopen(name, mode)) return stream;
  if (path_list == nullptr) return nullptr;
  // This buffer may go at return, since *found points into found_path and not into an entry.
  std::vector<char> buffer(std::strlen(path_list) + 1);
  char* entries[PATH_MAX_ENTRIES];
  int count = 0;
  split_path_list(path_list, buffer.data(), entries, &count);
  return open_in_dirs(entries, count, name, found, mode);
}

// Replaces the whole list and returns its number of entries; null just drops the old list.
// Removing blanks only shortens the text, so its length plus one is room enough.
int set_search_path(const char* path_list) {
  delete search_path;
  search_path = nullptr;
  if (path_list == nullptr) return 0;
  search_path = new SearchPath;
  search_path->text.resize(std::strlen(path_list) + 1);
  return split_path_list(path_list, search_path->text.data(), search_path->entries,
                         &search_path->count);
}

int open_on_search_path(const char* name, const char** found, FILE** stream, const char* mode) {
  found_path = name;
  *found = found_path.c_str();
  *stream = std::fopen(name, mode);
  if (*stream != nullptr) return 1;
  if (search_path != nullptr) {
    *stream = open_in_dirs(search_path->entries, search_path->count, name, found, mode);
    if (*stream != nullptr) return 1;
  }
  for (const std::string& dir : default_dirs) {
    *stream = std::fopen(set_found(dir.c_str(), name), mode);
    *found = found_path.c_str();
    if (*stream != nullptr) return 1;
  }
  return 0;
}

// Directories are compared as exact text. One that is already listed returns the unchanged count,
// even when the list is full.
int add_default_directory(const char* directory) {
  for (const std::string& dir : default_dirs)
    if (dir == directory) return static_cast<int>(default_dirs.size());
  if (default_dirs.size() == PATH_MAX_ENTRIES) {
    FAULT(kFaultDefaultFull);
    return static_cast<int>(default_dirs.size());
  }
  default_dirs.emplace_back(directory);
  return static_cast<int>(default_dirs.size());
}

void clear_search_paths() {
  delete search_path;
  search_path = nullptr;
  default_dirs.clear();
}
