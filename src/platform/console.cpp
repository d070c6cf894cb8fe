// The console model: every console operation acts on these pages, so screens
// can be read back and tested without a terminal.
#include "platform/console.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "platform/error.h"
#include "platform/frontend.h"

namespace vellora {

namespace {
// Keeps the console as pages of cells, each a character with its two colours. Text goes to the
// active page at the cursor, while the visible page is chosen apart from it, so a page can be
// filled unseen. The Print calls and long blanks all pass through PutRun, which wraps, scrolls and
// rings bells and leaves the writing of cells to FillCells. Rows and columns count from 1 and
// pages from 0; after a full row the cursor waits at column 81 until more output wraps it.
void CheckColour(int c) {
  if (c < 0 || c > 31) Raise(err::kIllegalCall, "colour " + std::to_string(c));
}
}  // namespace

// A count outside 1 to kMaxPages is brought to the nearer limit, not refused.
Console::Console(int pageCount)
    : pageCount_(pageCount < 1 ? 1 : (pageCount > kMaxPages ? kMaxPages : pageCount)) {}

void Console::Locate(int row, int column) {
  if (row < 1 || row > kScreenRows || column < 1 || column > kScreenColumns)
    Raise(err::kIllegalCall, "cursor position");
  row_ = row;
  column_ = column;
}

void Console::LocateShow(int row, int column, bool visible) {
  Locate(row, column);
  SetCursorVisible(visible);
}

void Console::SetCursorVisible(bool visible) { cursorVisible_ = visible; }

void Console::SetCursorShape(int startLine, int endLine) {
  cursorStart_ = startLine;
  cursorEnd_ = endLine;
}

void Console::Color(int fg) {
  CheckColour(fg);
  fg_ = fg;
}

void Console::Color(int fg, int bg) {
  CheckColour(fg);
  CheckColour(bg);
  fg_ = fg;
  bg_ = bg;
}

void Console::Color(int fg, int bg, int border) {
  Color(fg, bg);
  CheckColour(border);
  border_ = border;
}

// Both page numbers are checked before either is stored. Only a change of the visible page raises
// version_, since choosing another active page alters nothing on view.
void Console::Screen(int active, int visible) {
  if (active < 0 || active >= pageCount_ || visible < 0 || visible >= pageCount_)
    Raise(err::kIllegalCall, "display page");
  active_ = active;
  if (visible != visible_) {
    visible_ = visible;
    ++version_;
  }
}

void Console::SetActivePage(int page) { Screen(page, visible_); }

void Console::Cls() {
  for (Cell& c : pages_[active_])
    c = Cell{' ', static_cast<uint8_t>(fg_), static_cast<uint8_t>(bg_)};
  row_ = 1;
  column_ = 1;
  Touch(active_);
}

// Rows are copied from the top down, so each is read before it is overwritten. The freed bottom
// row takes the current colours, not those of the text above it.
void Console::ScrollActive() {
  ScreenPage& p = pages_[active_];
  for (int r = 0; r < kScreenRows - 1; ++r)
    for (int c = 0; c < kScreenColumns; ++c)
      p[r * kScreenColumns + c] = p[(r + 1) * kScreenColumns + c];
  for (int c = 0; c < kScreenColumns; ++c)
    p[(kScreenRows - 1) * kScreenColumns + c] =
        Cell{' ', static_cast<uint8_t>(fg_), static_cast<uint8_t>(bg_)};
  Touch(active_);
}

void Console::NewLine() {
  column_ = 1;
  if (row_ < kScreenRows) {
    ++row_;
  } else {
    ScrollActive();
  }
}

void Console::PutChar(uint8_t ch) {
  // A character written in column 80 leaves the cursor pending there; the
  // next one wraps. Row 25 can thus be filled without scrolling the page.
  if (column_ > kScreenColumns) NewLine();
  pages_[active_][(row_ - 1) * kScreenColumns + (column_ - 1)] =
      Cell{ch, static_cast<uint8_t>(fg_), static_cast<uint8_t>(bg_)};
  ++column_;
}

void Console::Bell() {
  // Bells are counted even when no front end is attached to sound them.
  ++bells_;
  if (frontend_) frontend_->Bell();
}

namespace {

static_assert(sizeof(Cell) == 3 && offsetof(Cell, ch) == 0 && offsetof(Cell, fg) == 1 &&
              offsetof(Cell, bg) == 2);

// Cells of the characters in the colours: every cell but the last is
// written as four bytes whose fourth the next cell then overwrites, which
// takes a third of the instructions of writing each byte apart. Screen text
// passes through here for every match a search shows.
void FillCells(Cell* out, const char* text, size_t n, uint8_t fg, uint8_t bg) {
  // With no characters, out[n - 1] below would write in front of the run.
  if (n == 0) return;
  if constexpr (std::endian::native == std::endian::little) {
    // On a little-endian machine the lowest byte is stored first, which gives the order ch, fg,
    // bg. 'A' in colours 7 and 1 makes 0x00010741, stored as 41 07 01 00.
    const uint32_t colours = uint32_t{fg} << 8 | uint32_t{bg} << 16;
    auto* bytes = reinterpret_cast<unsigned char*>(out);
    for (size_t j = 0; j + 1 < n; ++j) {
      const uint32_t cell = colours | static_cast<uint8_t>(text[j]);
      std::memcpy(bytes + 3 * j, &cell, sizeof cell);
    }
    // The last cell is written by itself, because a fourth byte would spill into the cell after
    // the run.
    out[n - 1] = Cell{static_cast<uint8_t>(text[n - 1]), fg, bg};
  } else {
    for (size_t j = 0; j < n; ++j) out[j] = Cell{static_cast<uint8_t>(text[j]), fg, bg};
  }
}

}  // namespace

void Console::PutRun(std::string_view text, bool bells) {
  size_t i = 0;
  const uint8_t fg = static_cast<uint8_t>(fg_), bg = static_cast<uint8_t>(bg_);
  while (i < text.size()) {
    if (column_ > kScreenColumns) NewLine();
    // As many characters as the row still holds go straight into it.
    Cell* row = &pages_[active_][(row_ - 1) * kScreenColumns];
    size_t room = static_cast<size_t>(kScreenColumns - column_ + 1);
    size_t n = std::min(room, text.size() - i);
    // With `bells` set, a character 7 cuts the run short: the text before it is written, the bell
    // rings and the character is skipped without taking a cell. Without it, 7 is drawn like any
    // other glyph.
    const char* bell =
        bells ? static_cast<const char*>(std::memchr(text.data() + i, 7, n)) : nullptr;
    if (bell) n = static_cast<size_t>(bell - (text.data() + i));
    FillCells(row + (column_ - 1), text.data() + i, n, fg, bg);
    column_ += static_cast<int>(n);
    i += n;
    if (bell) {
      Bell();
      ++i;
    }
  }
  if (!text.empty()) Touch(active_);
}

void Console::Print(std::string_view text, End end) {
  PutRun(text, true);
  switch (end) {
    case End::Stay: break;
    case End::NewLine: NewLine(); break;
    case End::Zone: {
      // The start of the next print zone. If zones were 14 wide, column 5 would lead to 15, and
      // column 57 to 71; as a zone from 71 would not fit in 80 columns, that case goes to a new
      // line instead.
      int next = ((column_ - 1) / kPrintZoneWidth + 1) * kPrintZoneWidth + 1;
      if (column_ > kScreenColumns || next > kScreenColumns - kPrintZoneWidth + 1)
        NewLine();
      else
        column_ = next;
      break;
    }
  }
}

void Console::PrintGlyphs(std::string_view text) { PutRun(text, false); }

void Console::PrintAt(int row, int column, std::string_view text, End end) {
  Locate(row, column);
  Print(text, end);
}

void Console::PrintNumber(double value, End end) { Print(PlainNumber(value), end); }

void Console::Tab(int column) {
  if (column < 1 || column > kScreenColumns) Raise(err::kIllegalCall, "tab");
  // A cursor waiting past the last column wraps first, so the tab lands on the next row.
  if (column_ > kScreenColumns) NewLine();
  column_ = column;
}

void Console::PrintUsing(std::string_view tmpl, std::initializer_list<TemplateValue> values,
                         End end) {
  Print(FormatUsing(tmpl, values), end);
}

void Console::Blank(int row, int column, int count) {
  static const std::string kBlanks(kScreenRows * kScreenColumns, ' ');
  Locate(row, column);
  // Blanks within the row are copied from a row of blanks in the colours.
  if (count > 0 && count <= kScreenColumns - column + 1) {
    const Cell blank{' ', static_cast<uint8_t>(fg_), static_cast<uint8_t>(bg_)};
    // The cells of blankRow_ are all alike, so the first one tells whether the row must be
    // refilled for new colours.
    if (!(blankRow_[0] == blank)) blankRow_.fill(blank);
    Cell* out = &pages_[active_][(row - 1) * kScreenColumns + (column - 1)];
    std::memcpy(out, blankRow_.data(), static_cast<size_t>(count) * sizeof(Cell));
    column_ += count;
    Touch(active_);
    return;
  }
  // A count that runs past the row's end goes through PutRun, which wraps and, at the bottom row,
  // scrolls.
  while (count > 0) {
    int n = std::min<int>(count, static_cast<int>(kBlanks.size()));
    PutRun(std::string_view(kBlanks).substr(0, static_cast<size_t>(n)), false);
    count -= n;
  }
}

// Reads the active page, the one being written, even when another page is visible.
uint8_t Console::ScreenChar(int row, int column) const {
  if (row < 1 || row > kScreenRows || column < 1 || column > kScreenColumns)
    Raise(err::kIllegalCall, "screen position");
  return pages_[active_][(row - 1) * kScreenColumns + (column - 1)].ch;
}

// Nothing is checked here: the page must exist, and row and column must lie within the screen,
// counted from 1.
Cell Console::CellAt(int page, int row, int column) const {
  return pages_[page][(row - 1) * kScreenColumns + (column - 1)];
}

std::string Console::RowText(int page, int row) const {
  std::string s;
  s.reserve(kScreenColumns);
  for (int c = 1; c <= kScreenColumns; ++c) s += static_cast<char>(CellAt(page, row, c).ch);
  return s;
}

}  // namespace vellora
