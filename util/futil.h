// Search paths: ';'-separated directory lists, the current search path, and
// searches for a file name along them.
#pragma once

#include <cstdio>

constexpr int PATH_MAX_ENTRIES = 100;

// Removes the white space of text into buffer (at least strlen(text) + 1
// bytes), splits buffer in place at ';' into at most 100 entries.
int split_path_list(const char* text, char* buffer, char** entries, int* count);

// Tries "<entry><separator><name>" for each entry; *found points at the
// last path tried (valid until the next search).
FILE* open_in_dirs(char* const* entries, int count, const char* name, const char** found,
                   const char* mode);
// 1 with a heap copy of the path in *found (free with zfree) when the name
// exists in one of the entries, else 0.
int find_in_dirs(const char* name, char** found, int count, char* const* entries);

// The name as given, else along the path list.
FILE* open_on_path(const char* path_list, const char* name, const char** found, const char* mode);

int set_search_path(const char* path_list);
int open_on_search_path(const char* name, const char** found, FILE** stream, const char* mode);

// The default directories, consulted after the search path.
int add_default_directory(const char* directory);
void clear_search_paths();
