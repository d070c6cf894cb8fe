// The form pages: title bar, key lines, field rows, and the cells written
// back in the reverse colours.
#include "session/pages.h"

#include <cmath>
#include <cstdint>

#include "platform/template.h"
#include "session/fields.h"
#include "session/session.h"

namespace vellora {

namespace {

// Prints the row as one run from column 1, so nothing but the printed length of the label puts the
// bracket and the fill in the columns the table gives.
void DrawFieldRow(Session& s, const FieldDef& f) {
  Console& c = s.console;
  const ShellState& sh = s.shell;
  c.Locate(f.row, 1);
  if (f.labelIndex < 0) {
    c.Print(f.label);
  } else if (f.labelIndex == label::kNote) {
    // The template's two backslashes and the two blanks between them make a field of four
    // characters; with the blank after it the bracket lands in column 6, the left stop of this
    // field.
    c.PrintUsing("\\  \\ ", {sh.fieldLabels[label::kNote]});
  } else if (f.labelIndex == label::kLocation) {
    c.PrintUsing("\\      \\ ", {sh.fieldLabels[label::kLocation]});
  } else {
    // Printed at its own length, so the label text has to be labelWidth characters long: six and a
    // blank put the writer bracket in column 8.
    c.Print(sh.fieldLabels[f.labelIndex] + " ");
  }
  int bg = c.background();
  c.Color(sh.bracketColour, bg);
  c.Print(std::string(1, sh.leftBracket));
  c.Color(sh.foreground, bg);
  // The dollar sign takes column 8, between the bracket in 7 and the first typed column 9; this is
  // why the left stop of VALUE is 8.
  if (f.page == 1 && f.slot == slot::kValue) c.Print("$");
  c.Print(std::string(static_cast<size_t>(f.width), kFillGlyph));
  c.Color(sh.bracketColour, bg);
  c.Print(std::string(1, sh.rightBracket));
  c.Color(sh.foreground, bg);
  if (f.page == 1 && f.slot == slot::kYearReleased) c.Print(std::string(25, ' '));
}

void DrawFieldRows(Session& s, int page) {
  for (const FieldDef& f : PageFields(page)) DrawFieldRow(s, f);
}

// Writes in whatever colours are set, so callers choose them first.
void WritePageCells(Session& s, int page) {
  for (const FieldDef& f : PageFields(page)) WriteFieldCells(s, f.slot);
}

void KeyLine(Session& s) {
  Console& c = s.console;
  // The result modes are tested first, as a range; the later branches compare single modes. Each
  // branch leaves the reverse colours set, and the caller goes back to normal.
  int m = s.form.formMode;
  if (m >= mode::kSearchResult) {
    s.Normal();
    // The labels below leave gaps, such as columns 20 to 26, that would keep older text; blanking
    // reaches column 65, where the F9 label ends.
    c.Blank(25, 1, 65);
    s.Reverse();
    c.PrintAt(25, 1, " F1 - SEARCH AGAIN ");
    c.PrintAt(25, 27, " F5 - SAVE CHANGES ");
    c.PrintAt(25, 49, " F9 - END SEARCH ");
    c.PrintAt(25, 69, " F10 - EXIT ");
    return;
  }
  s.Reverse();
  if (m == mode::kEdit) {
    c.PrintAt(25, 1, " F1/2 - BWD/FWD ");
    c.PrintAt(25, 18, " F4 - DELETE ");
    c.PrintAt(25, 32, " F5 - SAVE ");
    c.PrintAt(25, 58, " F9 - NEW ");
    c.PrintAt(25, 69, " F10 - MENU ");
  } else if (m == mode::kSearchDrawing || m == mode::kSearchCriteria) {
    c.PrintAt(25, 1, " F1 - HELP ");
    c.PrintAt(25, 15, " F2 - MONITOR    ");
    c.PrintAt(25, 35, " F3/4 ALL ");
    c.PrintAt(25, 48, " F6/7/8 - START ");
    c.PrintAt(25, 68, " F10 - EXIT ");
  } else {
    c.PrintAt(25, 1, " F3 - COPY LAST ENTRY ");
    c.PrintAt(25, 41, " F5 - SAVE ");
    c.PrintAt(25, 67, " F10 - MENU ");
  }
}

// The header rows of pages 2 and 3: copies of page-1 fields that cannot be
// edited there, brackets in the foreground colour.
void HeaderRow(Session& s, int slotOfField) {
  // Needs a slot that has a field with a fixed label: the label is taken from the table, not from
  // the field labels. The row is the one the field has on page 1.
  const FieldDef& f = *FieldForSlot(slotOfField);
  Console& c = s.console;
  s.Normal();
  c.Locate(f.row, 1);
  c.Print(std::string(f.label) + s.shell.leftBracket +
          std::string(static_cast<size_t>(f.width), kFillGlyph) + s.shell.rightBracket);
  WriteFieldCells(s, f.slot);
}

// In single-page mode a page drawn before does not get its cells here. The answer depends on
// pageDrawn, so it must be asked before the drawing code sets that flag.
bool WritesCellsWhenDrawn(const Session& s, int page) {
  int m = s.form.formMode;
  bool modeWrites = m == mode::kNewEntry || m == mode::kEdit || m >= mode::kSearchResult;
  return modeWrites && !(s.shell.singlePageMode && s.form.pageDrawn[page] == 1);
}

}  // namespace

std::string EntryNumberText(double n) {
  constexpr std::string_view kTemplate = " ENTRY: #########,";
  // Whole numbers to eight digits, every entry number, are laid out here:
  // a search shows one for every match, and the template's general reading
  // costs more than the rest of the match's screen.
  if (!(n >= 0 && n <= 99'999'999 && n == std::floor(n))) return FormatUsing(kTemplate, {n});
  // Filled from the right. The largest number let through, 99,999,999, takes exactly these ten
  // characters.
  char field[10];
  int at = 10, digits = 0;
  for (auto v = static_cast<uint32_t>(n);; v /= 10) {
    // A comma goes in before the fourth and the seventh digit: 1234 stores 4, 3, 2, a comma and 1,
    // leaving at = 5, so five blanks pad the field.
    if (digits > 0 && digits % 3 == 0) field[--at] = ',';
    field[--at] = static_cast<char>('0' + v % 10);
    ++digits;
    // Leaving after the digit is stored gives 0 its single digit.
    if (v < 10) break;
  }
  std::string out(" ENTRY: ");
  out.append(static_cast<size_t>(at), ' ');
  out.append(field + at, static_cast<size_t>(10 - at));
  return out;
}

void ShowEntryNumber(Session& s) {
  // A search shows each match's number more than once; the text of the
  // last number shown is kept.
  thread_local double shownNumber = -1;
  // Belongs to shownNumber: both are replaced together, so the text matches the number it was made
  // from.
  thread_local std::string shownText;
  if (s.shell.currentEntry != shownNumber) {
    shownText = EntryNumberText(s.shell.currentEntry);
    shownNumber = s.shell.currentEntry;
  }
  s.console.Locate(1, 60);
  s.console.Print(shownText);
}

// The order matters: the title and the entry number are printed over the glyph bar, which would
// otherwise cover them.
void DrawTitleBar(Session& s) {
  Console& c = s.console;
  s.Normal();
  c.Cls();
  c.PrintAt(1, 1, std::string(75, kTitleBarGlyph));
  c.PrintAt(1, 18, s.form.screenTitle);
  if (s.form.formMode != mode::kSearchCriteria) ShowEntryNumber(s);
}

void WriteFieldCells(Session& s, int slotOfField) {
  // Needs a slot that has a field, as the pointer is not tested; FieldTextOf accepts any slot.
  const FieldDef& f = *FieldForSlot(slotOfField);
  s.console.Locate(f.row, f.first);
  std::string text = s.grid.Text(f.slot, f.first, f.last);
  s.console.PrintGlyphs(text);
}

void DrawPage1(Session& s) {
  Console& c = s.console;
  FormState& fs = s.form;
  // Set ahead of the early return, so the cursor goes to the top field even when the page is
  // already drawn.
  fs.cursorRow = FirstField(1).row;
  fs.cursorColumn = FirstField(1).first;
  if (!s.shell.singlePageMode) {
    c.Screen(1, 1);
    // With separate display pages a drawn page still holds its picture, and switching to it is
    // enough. Single-page mode has one screen to share and draws everything again.
    if (fs.pageDrawn[1] == 1) return;
  }
  DrawTitleBar(s);
  KeyLine(s);
  s.Normal();
  fs.pageDrawn[1] = 1;
  DrawFieldRows(s, 1);
  if (s.shell.advancedLevel()) {
    s.Reverse();
    c.PrintAt(20, 50, " PgDn - NEXT PAGE     ");
  }
  s.Normal();
}

void DrawPage2(Session& s) {
  Console& c = s.console;
  FormState& fs = s.form;
  fs.cursorRow = FirstField(2).row;
  fs.cursorColumn = FirstField(2).first;
  if (!s.shell.singlePageMode) {
    c.Screen(2, 2);
    if (fs.pageDrawn[2] == 1) return;
  }
  DrawTitleBar(s);
  DrawFieldRows(s, 2);
  // Has to precede setting pageDrawn, or in single-page mode the cells would not be written on the
  // first drawing.
  if (WritesCellsWhenDrawn(s, 2)) {
    s.Reverse();
    WritePageCells(s, 2);
  }
  fs.pageDrawn[2] = 1;
  s.Reverse();
  c.PrintAt(20, 50, " PgUp - PREVIOUS PAGE ");
  if (s.shell.professionalLevel()) c.PrintAt(21, 50, " PgDn - NEXT PAGE     ");
  s.Normal();
}

void DrawPage3(Session& s) {
  Console& c = s.console;
  FormState& fs = s.form;
  fs.cursorRow = FirstField(3).row;
  fs.cursorColumn = FirstField(3).first;
  if (!s.shell.singlePageMode) {
    c.Screen(3, 3);
    if (fs.pageDrawn[3] == 1) return;
  }
  DrawTitleBar(s);
  DrawFieldRows(s, 3);
  c.Blank(22, 1, 30);
  if (WritesCellsWhenDrawn(s, 3)) {
    s.Reverse();
    WritePageCells(s, 3);
  }
  fs.pageDrawn[3] = 1;
  s.Reverse();
  c.PrintAt(20, 50, " PgUp - PREVIOUS PAGE ");
  s.Normal();
  c.Blank(21, 50, 29);
}

// A page number outside 1-3 draws nothing.
void DrawPage(Session& s, int page) {
  if (page == 1) DrawPage1(s);
  if (page == 2) DrawPage2(s);
  if (page == 3) DrawPage3(s);
}

// Neither switches the display page nor draws labels, so page 1 must be the active page and
// already drawn.
void RepaintPage1(Session& s) {
  s.Reverse();
  WritePageCells(s, 1);
  s.Normal();
}

// The header rows come first because HeaderRow sets the normal colours; the page's own cells then
// need reverse. The artist is left out, as its row 8 is the writer's row on this page.
void RepaintPage2(Session& s) {
  HeaderRow(s, slot::kCatalogNumber);
  HeaderRow(s, slot::kTitle);
  s.Reverse();
  WritePageCells(s, 2);
  s.Normal();
}

// The fields of this page start at row 10, which leaves row 8 free for the artist as a third
// header.
void RepaintPage3(Session& s) {
  HeaderRow(s, slot::kCatalogNumber);
  HeaderRow(s, slot::kTitle);
  HeaderRow(s, slot::kArtist);
  s.Reverse();
  WritePageCells(s, 3);
  s.Normal();
}

// Empties the grid only; the screen keeps its characters until the page is drawn again.
void ClearPageFields(Session& s, int page) {
  for (const FieldDef& f : PageFields(page)) s.grid.ClearRange(f.slot, f.first, f.last);
}

std::string FieldTextOf(const Session& s, int slotOfField) {
  const FieldDef* f = FieldForSlot(slotOfField);
  // A slot without a field, such as 2, reads as empty text.
  if (!f) return {};
  return s.grid.Text(f->slot, f->first, f->last);
}

// Any key will do, as its value is dropped; going on to the menu is left to the caller.
void MenuNotice(Session& s, const char* first, const char* second, const char* third) {
  Console& c = s.console;
  c.Cls();
  c.PrintAt(5, 10, first);
  c.PrintAt(7, 10, second);
  c.PrintAt(9, 10, third);
  c.PrintAt(10, 12, "Push any key for menu... ");
  s.keyboard.WaitChar();
}

}  // namespace vellora
