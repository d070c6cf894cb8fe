// Bytes of catalog files for tests that seed them before the program starts.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "storage/codec.h"
#include "storage/layout.h"

namespace vellora::test {

// Record n (from 1) of a control file's bytes.
inline std::span<uint8_t> ControlRecord(std::vector<uint8_t>& file, int n) {
  return std::span<uint8_t>(file).subspan(size_t(n - 1) * storage::control::kRecordLength,
                                          storage::control::kRecordLength);
}

// A control file of `records` records at a level whose entry count is
// `count` and whose newest entry is the last of them (1 for an empty
// catalog).
inline std::vector<uint8_t> ControlFile(int level, double count, int records = 5) {
  namespace ctl = storage::control;
  std::vector<uint8_t> out(size_t(records) * ctl::kRecordLength, 0);
  storage::PutInt16(ControlRecord(out, 1), ctl::kLevelCode, level);
  storage::PutDouble(ControlRecord(out, 1), ctl::kEntryCount, count);
  storage::PutSingle(ControlRecord(out, 5), ctl::kNewestEntry, count > 0 ? count : 1);
  storage::PutText(ControlRecord(out, 5), ctl::kNewestPadding, "    ");
  return out;
}

inline std::vector<uint8_t> CollectorControlFile(double count) { return ControlFile(1, count); }

}  // namespace vellora::test
