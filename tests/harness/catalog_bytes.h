// Bytes of catalog files for tests that seed them before the program starts.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "storage/codec.h"
#include "storage/layout.h"

namespace vellora::test {

// A control file at level COLLECTOR whose entry count is `count` and whose
// newest entry is the last of them (1 for an empty catalog).
inline std::vector<uint8_t> CollectorControlFile(double count) {
  namespace ctl = storage::control;
  std::vector<uint8_t> out(5 * size_t(ctl::kRecordLength), 0);
  std::span<uint8_t> r1(out.data(), size_t(ctl::kRecordLength));
  storage::PutInt16(r1, ctl::kLevelCode, 1);
  storage::PutDouble(r1, ctl::kEntryCount, count);
  std::span<uint8_t> r5(out.data() + 4 * ctl::kRecordLength, size_t(ctl::kRecordLength));
  storage::PutSingle(r5, ctl::kNewestEntry, count > 0 ? count : 1);
  storage::PutText(r5, ctl::kNewestPadding, "    ");
  return out;
}

}  // namespace vellora::test
