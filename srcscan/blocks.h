// Classifies the bytes of a source text 64 at a time, for the pass over text
// that no rule can act on: which bytes may begin or end what the rules of a
// condition look for, and which break a run of name and white-space
// characters (a name with the white space after it that nears the token
// buffer's size overflows it).
#pragma once

#include <cstddef>
#include <cstdint>

namespace srcscan {

constexpr std::size_t kBlock = 64;

// Bit i of each mask tells of byte i of the block.
struct BlockMasks {
  // Bytes the pass must look at: / " # { } ~, the first ':' of "::" and the
  // first of three characters that begin a class keyword or "operator"
  // (method search); / " = (new-statement scan).
  std::uint64_t events;
  // Bytes that are neither name nor white-space characters. Only the common
  // ones are marked: a run without a mark is merely left to the rules.
  std::uint64_t breaks;
  // Method search: '(' and ')', and the ')' not followed by ';', ',' or ')',
  // after which a definition may follow.
  std::uint64_t opens;
  std::uint64_t closes;
  std::uint64_t open_ends;
};

// s[0] to s[kBlock + 1] must be readable: what follows the block's last
// byte is looked at.
BlockMasks method_block(const char* s);
BlockMasks statement_block(const char* s);

std::size_t count_newlines(const char* s, std::size_t n);

}  // namespace srcscan
