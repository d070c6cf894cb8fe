// Substring search that compares the first and the last character of the
// needle at 16 (or, where the processor has AVX2, 32) positions at once, and
// the whole needle only where both agree.
#include "search/text_find.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
// FindText picks a kernel by processor and reaches it through Checked, which settles empty and
// oversized needles first, so that the kernels can compute n - k without wrapping. The vector
// kernels turn a block of start positions into a bit mask, Confirm tries its candidates, and Tail
// takes the starts that do not fill a block. Positions are tried in ascending order throughout, so
// the ways agree on the first match.
#define VELLORA_X86 1
#endif

namespace vellora {

namespace {

// Checks the candidates of one block: bit b of `mask` marks position i + b.
inline bool Confirm(const char* hay, size_t i, unsigned mask, const char* needle, size_t k,
                    size_t& at) {
  while (mask != 0) {
    unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
    // The first and last characters already agree, so only the k - 2 between them are compared.
    // One or two characters leave nothing between, and for k = 1 the subtraction would wrap.
    if (k <= 2 || std::memcmp(hay + i + bit + 1, needle + 1, k - 2) == 0) {
      at = i + bit;
      return true;
    }
    // Clears the lowest set bit: mask 1010 gives bit 1, then 1000 gives bit 3.
    mask &= mask - 1;
  }
  return false;
}

size_t Tail(const char* hay, size_t i, size_t lastStart, const char* needle, size_t k, size_t n) {
  for (; i <= lastStart; ++i) {
    if (hay[i] == needle[0] && hay[i + k - 1] == needle[k - 1] &&
        std::memcmp(hay + i, needle, k) == 0)
      return i;
  }
  return n;
}

#if defined(VELLORA_X86)
// Built for AVX2 whatever the build's flags, so it may run only after HasAvx2 has returned true.
__attribute__((target("avx2"))) size_t FindAvx2(const char* hay, size_t n, const char* needle,
                                                size_t k) {
  const size_t lastStart = n - k;
  const __m256i first = _mm256_set1_epi8(needle[0]);
  const __m256i last = _mm256_set1_epi8(needle[k - 1]);
  size_t i = 0, at = 0;
  // A block needs 32 valid starts, which also keeps the load at i + k - 1 within the text. With n
  // = 40 and k = 5, lastStart is 35: one block covers 0 to 31 and Tail takes 32 to 35.
  while (i + 32 <= lastStart + 1) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hay + i));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hay + i + k - 1));
    unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
    if (Confirm(hay, i, mask, needle, k, at)) return at;
    i += 32;
  }
  return Tail(hay, i, lastStart, needle, k, n);
}

size_t FindSse2(const char* hay, size_t n, const char* needle, size_t k) {
  const size_t lastStart = n - k;
  const __m128i first = _mm_set1_epi8(needle[0]);
  const __m128i last = _mm_set1_epi8(needle[k - 1]);
  size_t i = 0, at = 0;
  while (i + 16 <= lastStart + 1) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i + k - 1));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    if (Confirm(hay, i, mask, needle, k, at)) return at;
    i += 16;
  }
  return Tail(hay, i, lastStart, needle, k, n);
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

size_t FindScalar(const char* hay, size_t n, const char* needle, size_t k) {
  return Tail(hay, 0, n - k, needle, k, n);
}

// Each way with the checks every way shares.
template <FindTextFn Way>
size_t Checked(const char* hay, size_t n, const char* needle, size_t k) {
  if (k == 0 || k > n) return n;
  return Way(hay, n, needle, k);
}

}  // namespace

size_t FindText(const char* hay, size_t n, const char* needle, size_t k) {
#if defined(VELLORA_X86)
  return HasAvx2() ? Checked<FindAvx2>(hay, n, needle, k) : Checked<FindSse2>(hay, n, needle, k);
#else
  return Checked<FindScalar>(hay, n, needle, k);
#endif
}

std::vector<FindTextWay> FindTextWays() {
  std::vector<FindTextWay> ways = {{"scalar", Checked<FindScalar>}};
#if defined(VELLORA_X86)
  ways.push_back({"sse2", Checked<FindSse2>});
  if (HasAvx2()) ways.push_back({"avx2", Checked<FindAvx2>});
#endif
  return ways;
}

}  // namespace vellora
