// Reading an index file back in tests.
#include "harness/index_walk.h"

#include <gtest/gtest.h>

#include "storage/codec.h"
#include "storage/ndx.h"

namespace vellora::test {

// Checks the index file's structure first, then opens it and seeks from the first key onwards
// until the kit reports no further key, collecting keys and entries.
IndexKeys WalkIndexFile(const std::filesystem::path& path) {
  IndexKeys out;
  int16_t result = 0;
  ndx::IndexStats stats;
  ndx::VerifyIndex(path.string(), result, &stats);
  EXPECT_EQ(result, 0) << path;
  ndx::Kit kit;
  int16_t h = 0;
  kit.OpenIndex(h, result, path.string(), 0, 0, 0, 0, 0, ndx::kOpenExisting);
  EXPECT_EQ(result, 0) << path;
  if (result != 0) return out;
  EXPECT_EQ(kit.KeyLength(h), stats.keyLength);
  std::string key;
  int32_t entry = 0;
  for (int mode = ndx::kSeekFirst;; mode = ndx::kSeekNext) {
    kit.SeekKey(h, result, key, entry, mode);
    if (result == ndx::kNoFurtherKey) break;
    EXPECT_EQ(result, 0) << path;
    if (result != 0) break;
    out.emplace_back(storage::TrimRight(key), entry);
  }
  // The walk must meet as many keys as the structure check counted, which exposes links that skip
  // or repeat some.
  EXPECT_EQ(out.size(), stats.keys) << path;
  kit.CloseIndex(h, result);
  return out;
}

}  // namespace vellora::test
