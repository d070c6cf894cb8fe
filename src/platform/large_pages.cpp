// Large pages for big buffers.
#include "platform/large_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace vellora {

// Rounds the start up and the end down to 2 MiB boundaries, so the advice never reaches
// neighbouring memory.
void AdviseLargePages(const void* p, size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kLarge = uintptr_t{2} << 20;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + kLarge - 1) & ~(kLarge - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kLarge - 1);
  // A small buffer can leave to below from, where the unsigned length would wrap: 1 MiB at address
  // 2.5 MiB gives from 4 MiB, to 2 MiB.
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

}  // namespace vellora
