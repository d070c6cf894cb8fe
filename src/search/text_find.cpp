// Substring search that compares the first and the last character of the
// needle at 16 positions at once, and the whole needle only where both agree.
#include "search/text_find.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vellora {

size_t FindText(const char* hay, size_t n, const char* needle, size_t k) {
  if (k == 0 || k > n) return n;
  const size_t lastStart = n - k;  // the last position a match can begin at
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(needle[0]);
  const __m128i last = _mm_set1_epi8(needle[k - 1]);
  // Blocks of 16 starting positions whose last characters lie inside hay.
  while (i + 16 <= lastStart + 1) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i + k - 1));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    while (mask != 0) {
      unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
      if (k <= 2 || std::memcmp(hay + i + bit + 1, needle + 1, k - 2) == 0) return i + bit;
      mask &= mask - 1;
    }
    i += 16;
  }
#endif
  for (; i <= lastStart; ++i) {
    if (hay[i] == needle[0] && hay[i + k - 1] == needle[k - 1] &&
        std::memcmp(hay + i, needle, k) == 0)
      return i;
  }
  return n;
}

}  // namespace vellora
