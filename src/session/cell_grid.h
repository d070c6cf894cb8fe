// The form's text as one-character cells addressed by field slot (0-29) and
// screen column, and the form state that goes with the pages.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <string>

namespace vellora {

constexpr int kSlotCount = 30;
constexpr int kGridColumns = 81;  // screen columns 0-80; fields use 5-47

// Each cell is empty or holds one character of any code 0-255. Stored slot
// by slot, 81 cells per slot: cell (slot, column) is 81 * slot + column, so
// the cells of a field lie side by side.
class CellGrid {
 public:
  CellGrid() { cells_.fill(kEmpty); }

  bool Empty(int slot, int column) const { return cells_[Index(slot, column)] == kEmpty; }
  uint8_t At(int slot, int column) const {
    return static_cast<uint8_t>(cells_[Index(slot, column)]);
  }
  void Set(int slot, int column, uint8_t ch) { cells_[Index(slot, column)] = ch; }
  // The cells of the slot from `column` on, side by side, for filling a
  // field at once; `count` of them may be written, within the slot's row.
  int16_t* Run(int slot, int column, [[maybe_unused]] int count) {
    assert(column >= 0 && count >= 0 && column + count <= kGridColumns);
    return &cells_[static_cast<size_t>(Index(slot, column))];
  }
  void Clear(int slot, int column) { cells_[Index(slot, column)] = kEmpty; }
  void ClearRange(int slot, int first, int last) {
    for (int c = first; c <= last; ++c) Clear(slot, c);
  }
  void ClearAll() { cells_.fill(kEmpty); }
  // The cells from `first` to `last` concatenated; empty cells add nothing.
  std::string Text(int slot, int first, int last) const {
    std::string s;
    for (int c = first; c <= last; ++c)
      if (!Empty(slot, c)) s += static_cast<char>(At(slot, c));
    return s;
  }

 private:
  static constexpr int16_t kEmpty = -1;
  static int Index(int slot, int column) { return slot * kGridColumns + column; }
  std::array<int16_t, kSlotCount * kGridColumns> cells_{};
};

// What the form is used for.
namespace mode {
constexpr int kNewEntry = 0;
constexpr int kEdit = 1;
constexpr int kSearchDrawing = 4;
constexpr int kSearchCriteria = 5;
constexpr int kSearchResult = 6;
constexpr int kListingEntry = 7;
constexpr int kDeletedResult = 8;
constexpr int kListingSetup = 9;
constexpr int kTransient = 10;
}  // namespace mode

struct FormState {
  int formMode = mode::kNewEntry;
  int formPage = 1;
  // On page 1's first field (checked against the field table), and put on
  // the page's first field whenever a page is drawn.
  int cursorRow = 4;
  int cursorColumn = 17;
  std::array<int, 4> pageDrawn{};  // index 1-3
  std::string screenTitle = " INFORMATION ENTRY SCREEN ";

  void ClearDrawn() { pageDrawn = {}; }
};

}  // namespace vellora
