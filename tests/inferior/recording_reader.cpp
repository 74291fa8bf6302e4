/*
 * Each load appends its own name, the stream's current offset and its second argument to one
 * shared list, then returns the configured result, which stays in force for both loaders until it
 * is set again.
 */
#include "tests/inferior/recording_reader.h"

#include <cstdio>

#include "monitor/reader/reader.h"

namespace {
int result = 1;
}

std::vector<ReaderCall>& reader_calls() {
  static std::vector<ReaderCall> calls;
  return calls;
}

void set_reader_result(int r) { result = r; }

int cv_load(std::FILE* stream, std::uint32_t base) {
  reader_calls().push_back({"cv_load", std::ftell(stream), base});
  return result;
}

int borland_load(std::FILE* stream, std::uint32_t version) {
  reader_calls().push_back({"borland_load", std::ftell(stream), version});
  return result;
}

int borland_model() { return 7; }
void cv_post_process() { reader_calls().push_back({"cv_post_process", -1, 0}); }
void borland_post_process() { reader_calls().push_back({"borland_post_process", -1, 0}); }
