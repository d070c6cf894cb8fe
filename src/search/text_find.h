// Fast search for a text inside a large block of bytes, for the scan.
#pragma once

#include <cstddef>
#include <vector>

namespace vellora {

// Position of the first occurrence of needle[0, k) in hay[0, n), or n when
// there is none. k must be at least 1.
size_t FindText(const char* hay, size_t n, const char* needle, size_t k);

// The ways FindText may search, each with the same result; FindText takes
// the fastest the processor has. The list is for tests.
using FindTextFn = size_t (*)(const char* hay, size_t n, const char* needle, size_t k);
struct FindTextWay {
  const char* name;
  FindTextFn find;
};
std::vector<FindTextWay> FindTextWays();

}  // namespace vellora
