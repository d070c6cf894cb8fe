// Records picked out of the blocks of a record file as they are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace vellora {

// Picks records out of a block of records laid end to end: appends the
// block's indices of those it keeps, in order. It runs on the threads that
// read blocks in the background, so it may use only what it holds; what it
// throws there is raised where the block is used.
using Sifter = std::function<void(std::span<const uint8_t> block, size_t recordLength,
                                  std::vector<uint32_t>& picked)>;

// Records n, n+1, ... laid end to end, with the numbers of the records
// among them that the sifter picked.
struct SiftedRun {
  std::span<const uint8_t> records;
  std::span<const uint32_t> picked;
};

}  // namespace vellora
