// Big buffers filled once from end to end: the system is asked to back them
// with large pages, so that filling them takes a few page faults instead of
// one for every 4 KiB.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vellora {

// Advises large pages for the whole 2 MiB pages that lie within [p, p +
// bytes), where the system offers them; nothing otherwise. Only a hint:
// the memory stays as it was.
void AdviseLargePages(const void* p, size_t bytes);

// Reserves room for `n` elements, and advises large pages for it when it is
// big enough to hold some.
template <typename Container>
void ReserveLarge(Container& c, size_t n) {
  c.reserve(n);
  AdviseLargePages(c.data(), c.capacity() * sizeof(*c.data()));
}

}  // namespace vellora
