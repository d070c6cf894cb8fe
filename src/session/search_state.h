// State of a search: the criteria gathered from the form, the output mode and
// the printer's line count, and where the scan stands.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "session/cell_grid.h"
#include "session/fields.h"

namespace vellora {

struct Criterion {
  std::string text;
  bool inForce = false;  // not empty and not beginning with a blank
};

// A criterion in force, ready for the scan: where its field lies in the
// record and how it is compared.
struct ActiveTest {
  int slot;
  int offset;
  int width;
  Test kind;
  std::string text;
  float number;
};

struct SearchCriteria {
  // By FieldSlot; slots without a field stay empty and not in force.
  std::array<Criterion, kSlotCount> bySlot{};
  // Numeric values of the value and chart criteria, held at single
  // precision as the comparison defines.
  float value = 0;
  float highestChart = 0;
  float yearEndChart = 0;

  const Criterion& operator[](int slot) const { return bySlot[slot]; }

  // The criteria in force of each page (index 1-3), in the order tested.
  std::array<std::vector<ActiveTest>, 4> active{};
};

enum class OutputMode { Monitor = 1, Continuous, Single, Disk, LineCp, LineDsk };

// The name shown in the key line for each mode.
inline const char* OutputModeName(OutputMode m) {
  switch (m) {
    case OutputMode::Monitor: return "MONITOR";
    case OutputMode::Continuous: return "CONTINUOUS";
    case OutputMode::Single: return "SINGLE";
    case OutputMode::Disk: return "DISK";
    case OutputMode::LineCp: return "LINE - CP";
    case OutputMode::LineDsk: return "LINE - DSK";
  }
  return "MONITOR";
}

struct SearchState {
  SearchCriteria criteria;
  OutputMode outputMode = OutputMode::Monitor;
  int printerLineCount = 0;
  double reportedEntry = 0;
  bool criterionTested = false;
  // The scan: the entry under examination and the last one of the scan.
  double scanEntry = 0;
  double scanLast = 0;
  // The indexed search: the criterion cut to the key length, and the key
  // the walk passes to each step (the kit replaces it with the key reached).
  std::string searchText;
  std::string workKey;
  // The alphabetical listing: its index and the entry it stands at.
  int16_t listingIndex = 0;
  int32_t listedEntry = 0;
};

}  // namespace vellora
