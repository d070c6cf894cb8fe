// The text console: four display pages of 80x25 cells, each a code page 437
// character and a colour attribute, with an active page that receives output
// and a visible page that the frontend presents.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/template.h"

namespace vellora {

class Frontend;

constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;
constexpr int kMaxPages = 4;
// Print zones are 14 columns wide, as on the machines the layouts come from.
constexpr int kPrintZoneWidth = 14;

struct Cell {
  uint8_t ch = ' ';
  uint8_t fg = 7;  // 0-31; 16 and up blink
  uint8_t bg = 0;  // 0-31
  bool operator==(const Cell&) const = default;
};

using ScreenPage = std::array<Cell, kScreenRows * kScreenColumns>;

// How a write leaves the cursor.
enum class End {
  Stay,     // behind the text
  NewLine,  // column 1 of the next row
  Zone,     // the next print zone
};

class Console {
 public:
  // `pageCount` is how many display pages the display has (1 for a display
  // without pages; selecting another page then raises code 5).
  explicit Console(int pageCount = kMaxPages);

  void SetFrontend(Frontend* frontend) { frontend_ = frontend; }

  // Cursor: rows 1-25, columns 1-80. Out-of-range positions raise code 5.
  void Locate(int row, int column);
  void LocateShow(int row, int column, bool visible);
  void SetCursorVisible(bool visible);
  void SetCursorShape(int startLine, int endLine);

  // Colours 0-31 are accepted for either; anything else raises code 5.
  void Color(int fg);
  void Color(int fg, int bg);
  void Color(int fg, int bg, int border);

  // Pages 0-3 that the display has; any other raises code 5.
  void Screen(int active, int visible);
  void SetActivePage(int page);

  // Clears the active page in the current background; cursor to 1,1.
  void Cls();

  // Writes code page 437 text at the cursor. Character 7 rings the bell and
  // shows nothing; every other byte is shown as its glyph.
  void Print(std::string_view text, End end = End::Stay);
  void PrintAt(int row, int column, std::string_view text, End end = End::Stay);
  // Shows every byte as its glyph, character 7 included: for text read from
  // files, which must never ring or move the cursor by itself.
  void PrintGlyphs(std::string_view text);
  void PrintNumber(double value, End end = End::Stay);
  // Moves to column `column` of the current row (a tab item).
  void Tab(int column);
  void PrintUsing(std::string_view tmpl, std::initializer_list<TemplateValue> values,
                  End end = End::Stay);
  void Blank(int row, int column, int count);
  void Bell();

  // Character shown at (row, column) of the active page.
  uint8_t ScreenChar(int row, int column) const;
  Cell CellAt(int page, int row, int column) const;

  // State, for the frontend and for tests.
  int pageCount() const { return pageCount_; }
  int activePage() const { return active_; }
  int visiblePage() const { return visible_; }
  int cursorRow() const { return row_; }
  int cursorColumn() const { return column_; }
  bool cursorVisible() const { return cursorVisible_; }
  int cursorStart() const { return cursorStart_; }
  int cursorEnd() const { return cursorEnd_; }
  int foreground() const { return fg_; }
  int background() const { return bg_; }
  int border() const { return border_; }
  const ScreenPage& page(int p) const { return pages_[p]; }
  // Text of a row of a page as code page 437 bytes.
  std::string RowText(int page, int row) const;
  // Bumped whenever what the visible page shows may have changed.
  uint64_t version() const { return version_; }
  uint64_t bells() const { return bells_; }

 private:
  void PutChar(uint8_t ch);
  // Writes a run of characters; with `bells`, character 7 rings instead.
  void PutRun(std::string_view text, bool bells);
  void NewLine();
  void ScrollActive();
  void Touch(int page) {
    if (page == visible_) ++version_;
  }

  Frontend* frontend_ = nullptr;
  int pageCount_;
  std::array<ScreenPage, kMaxPages> pages_{};
  // A row of blanks in the colours last blanked with.
  std::array<Cell, kScreenColumns> blankRow_{};
  int active_ = 0;
  int visible_ = 0;
  int row_ = 1;
  int column_ = 1;
  bool cursorVisible_ = true;
  int cursorStart_ = 6;
  int cursorEnd_ = 7;
  int fg_ = 7;
  int bg_ = 0;
  int border_ = 0;
  uint64_t version_ = 1;
  uint64_t bells_ = 0;
};

}  // namespace vellora
