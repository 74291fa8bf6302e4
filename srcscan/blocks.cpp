// Each byte of interest gets its mask of the block, 16 bytes at a time where
// the compiler offers SSE2 (64 where the processor has AVX-512BW), else a
// byte at a time; the masks are combined the same way for all.
#include "srcscan/blocks.h"

#include "srcscan/scan.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace srcscan {

namespace {

// The bytes whose masks the method search combines, the first three
// characters of each word that begins a shape wherever it stands last.
constexpr std::size_t kMethodFixed = 11;
constexpr std::size_t kKeywordWords = std::size(kClassKeywords) + 1;

struct MethodBytes {
  char bytes[kMethodFixed + 3 * kKeywordWords];
  constexpr MethodBytes() : bytes{'/', '"', '#', '{', '}', '~', ':', '(', ')', ';', ','} {
    for (std::size_t i = 0; i < kKeywordWords; ++i) {
      const char* word = i < std::size(kClassKeywords) ? kClassKeywords[i] : "operator";
      for (std::size_t j = 0; j < 3; ++j) bytes[kMethodFixed + 3 * i + j] = word[j];
    }
  }
};
constexpr MethodBytes kMethodBytes;
enum { kSlash, kQuote, kHash, kOpenBrace, kCloseBrace, kTilde, kColon, kOpen, kClose, kSemicolon, kComma };

constexpr char kStatementBytes[] = {'/', '"', '=', ';', ')', '(', ',', '{', '}'};

// mask[k]: the bytes of the block equal to bytes[k].
template <std::size_t N>
void masks_bytewise(const char* s, const char (&bytes)[N], std::uint64_t (&mask)[N]) {
  for (std::size_t k = 0; k < N; ++k) {
    mask[k] = 0;
    for (std::size_t i = 0; i < kBlock; ++i)
      if (s[i] == bytes[k]) mask[k] |= std::uint64_t{1} << i;
  }
}

#if defined(__SSE2__)
template <std::size_t N>
void masks_sse2(const char* s, const char (&bytes)[N], std::uint64_t (&mask)[N]) {
  __m128i v[4];
  for (int lane = 0; lane < 4; ++lane) v[lane] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * lane));
#pragma GCC unroll 32
  for (std::size_t k = 0; k < N; ++k) {
    __m128i b = _mm_set1_epi8(bytes[k]);
    mask[k] = 0;
    for (int lane = 0; lane < 4; ++lane)
      mask[k] |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v[lane], b))))
                 << (16 * lane);
  }
}
#endif

#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
#define SRCSCAN_AVX512 1
// Each byte of interest repeated over a vector in memory: compared from
// there, as broadcasting it afresh competes with the comparisons.
template <std::size_t N>
struct Repeated {
  alignas(64) char bytes[N][64];
  constexpr explicit Repeated(const char (&of)[N]) : bytes() {
    for (std::size_t k = 0; k < N; ++k)
      for (char& c : bytes[k]) c = of[k];
  }
};

constexpr Repeated kMethodRepeated(kMethodBytes.bytes);
constexpr Repeated kStatementRepeated(kStatementBytes);

template <std::size_t N>
__attribute__((target("avx512bw"))) void masks_avx512(const char* s, const Repeated<N>& bytes,
                                                       std::uint64_t (&mask)[N]) {
  __m512i v = _mm512_loadu_si512(s);
#pragma GCC unroll 32
  for (std::size_t k = 0; k < N; ++k) mask[k] = _mm512_cmpeq_epi8_mask(v, _mm512_load_si512(bytes.bytes[k]));
}

bool has_avx512() {
  static const bool yes = __builtin_cpu_supports("avx512bw");
  return yes;
}
#endif

// The bytes followed by c: the mask of c moved one byte back, with the byte
// after the block.
inline std::uint64_t followed_by(const char* s, std::uint64_t mask, char c) {
  return (mask >> 1) | (static_cast<std::uint64_t>(s[kBlock] == c) << (kBlock - 1));
}

// The bytes two before one equal to c.
inline std::uint64_t two_before(const char* s, std::uint64_t mask, char c) {
  return (mask >> 2) | (static_cast<std::uint64_t>(s[kBlock] == c) << (kBlock - 2)) |
         (static_cast<std::uint64_t>(s[kBlock + 1] == c) << (kBlock - 1));
}

using MethodMasks = std::uint64_t[std::size(kMethodBytes.bytes)];
using StatementMasks = std::uint64_t[std::size(kStatementBytes)];

inline BlockMasks method_masks(const char* s, const MethodMasks& m) {
  const auto& bytes = kMethodBytes.bytes;
  BlockMasks out{};
  std::uint64_t loud = m[kSlash] | m[kQuote] | m[kHash] | m[kOpenBrace] | m[kCloseBrace] | m[kTilde];
  out.events = loud | (m[kColon] & followed_by(s, m[kColon], ':'));
  for (std::size_t k = kMethodFixed; k < std::size(bytes); k += 3)
    out.events |= m[k] & followed_by(s, m[k + 1], bytes[k + 1]) & two_before(s, m[k + 2], bytes[k + 2]);
  out.breaks = loud | m[kColon] | m[kOpen] | m[kClose] | m[kSemicolon] | m[kComma];
  out.opens = m[kOpen];
  out.closes = m[kClose];
  out.open_ends = m[kClose] & ~(followed_by(s, m[kSemicolon], ';') | followed_by(s, m[kComma], ',') |
                                followed_by(s, m[kClose], ')'));
  return out;
}

inline BlockMasks statement_masks(const StatementMasks& m) {
  BlockMasks out{};
  out.events = m[0] | m[1] | m[2];
  for (std::uint64_t mask : m) out.breaks |= mask;
  return out;
}

#if defined(SRCSCAN_AVX512)
// Whole, so that the masks and their combination are compiled together.
__attribute__((target("avx512bw"))) BlockMasks method_block_avx512(const char* s) {
  MethodMasks m;
  masks_avx512(s, kMethodRepeated, m);
  return method_masks(s, m);
}

__attribute__((target("avx512bw"))) BlockMasks statement_block_avx512(const char* s) {
  StatementMasks m;
  masks_avx512(s, kStatementRepeated, m);
  return statement_masks(m);
}
#endif

template <std::size_t N>
void portable_masks(const char* s, const char (&bytes)[N], std::uint64_t (&mask)[N]) {
#if defined(__SSE2__)
  masks_sse2(s, bytes, mask);
#else
  masks_bytewise(s, bytes, mask);
#endif
}

}  // namespace

BlockMasks method_block(const char* s) {
#if defined(SRCSCAN_AVX512)
  if (has_avx512()) return method_block_avx512(s);
#endif
  MethodMasks m;
  portable_masks(s, kMethodBytes.bytes, m);
  return method_masks(s, m);
}

BlockMasks statement_block(const char* s) {
#if defined(SRCSCAN_AVX512)
  if (has_avx512()) return statement_block_avx512(s);
#endif
  StatementMasks m;
  portable_masks(s, kStatementBytes, m);
  return statement_masks(m);
}

std::size_t count_newlines(const char* s, std::size_t n) {
  std::size_t count = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Each byte of a lane counts its newlines (at most 255 rounds), then the
  // lanes are summed.
  const __m128i newline = _mm_set1_epi8('\n');
  while (n - i >= 16) {
    __m128i counts = _mm_setzero_si128();
    for (int round = 0; round < 255 && n - i >= 16; ++round, i += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(v, newline));
    }
    __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#endif
  for (; i < n; ++i) count += s[i] == '\n';
  return count;
}

}  // namespace srcscan
