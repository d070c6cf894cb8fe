// Drawing the three form pages on their display pages and writing the
// cells back onto them.
#pragma once

#include <string>

namespace vellora {

struct Session;

constexpr char kFillGlyph = '\xB1';      // 177, an empty field position
constexpr char kTitleBarGlyph = '\xB2';  // 178

// The notice panel of the print/search screen, right of page 1's fields on
// rows 14 to 23: what to type, what the search is doing, how it ended, and
// what a search or a listing asks. Its lines are mostly blanked 30 columns
// wide.
namespace notice {
constexpr int kColumn = 48;
constexpr int kWidth = 30;
}  // namespace notice

void DrawPage1(Session& s);
void DrawPage2(Session& s);
void DrawPage3(Session& s);
void DrawPage(Session& s, int page);
void RepaintPage1(Session& s);
void RepaintPage2(Session& s);
void RepaintPage3(Session& s);
// Empties every cell of every field of the page.
void ClearPageFields(Session& s, int page);
// The text of a field: its cells in column order, empty cells adding nothing.
std::string FieldTextOf(const Session& s, int slot);
// Writes the cells of a field from its first column; empty cells write
// nothing, so the positions left over keep what the screen showed.
void WriteFieldCells(Session& s, int slot);
// The title bar: clears the active page, the glyph bar, the title and,
// unless criteria are being typed, the entry number.
void DrawTitleBar(Session& s);
// " ENTRY: #########," with the current entry at row 1, column 60.
void ShowEntryNumber(Session& s);
// The text ShowEntryNumber writes: " ENTRY: " and the number in a field of
// ten with commas.
std::string EntryNumberText(double n);
// A notice that ends a function: the page cleared, three lines at rows 5, 7
// and 9 from column 10, "Push any key for menu... " at row 10, column 12, and
// a key awaited.
void MenuNotice(Session& s, const char* first, const char* second, const char* third);

}  // namespace vellora
