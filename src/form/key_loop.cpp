// The form's key loops.
#include "form/key_loop.h"

#include <optional>

#include "form/edit_screen.h"
#include "form/load_save.h"
#include "session/fields.h"
#include "session/pages.h"
#include "session/session.h"

namespace vellora {

namespace {

// The field under the cursor. Moves and page changes keep the cursor on a
// field row of the page; should it ever stand elsewhere, it goes to the
// page's first field rather than off the form.
const FieldDef& CurrentField(Session& s) {
  FormState& fs = s.form;
  // The page is put right first, because the field lookups below depend on it.
  if (fs.formPage < 1 || fs.formPage > 3) fs.formPage = 1;
  if (const FieldDef* f = FieldAt(fs.formPage, fs.cursorRow)) return *f;
  const FieldDef& first = FirstField(fs.formPage);
  fs.cursorRow = first.row;
  fs.cursorColumn = first.first;
  return first;
}

// Steps back one column at a time with a bell for each: with a right stop of 40, a cursor at 42
// rings three times and ends at 39.
void RightStopRule(Session& s) {
  const FieldDef& f = CurrentField(s);
  while (s.form.cursorColumn >= f.rightStop) {
    s.console.Bell();
    --s.form.cursorColumn;
  }
}

// The left stop lies just outside the field, so stepping onto it is undone with a bell. The test
// is for equality and relies on the cursor starting to the right of the stop.
void MoveLeft(Session& s) {
  const FieldDef& f = CurrentField(s);
  --s.form.cursorColumn;
  if (s.form.cursorColumn == f.leftStop) {
    s.console.Bell();
    ++s.form.cursorColumn;
  }
}

void MoveRight(Session& s) {
  ++s.form.cursorColumn;
  RightStopRule(s);
}

// Fields stand two rows apart, and moving past the last or first one wraps round to the other end.
void MoveRow(Session& s, bool down) {
  FormState& fs = s.form;
  int first = FirstFieldRow(fs.formPage), last = LastFieldRow(fs.formPage);
  if (down)
    fs.cursorRow = fs.cursorRow == last ? first : fs.cursorRow + 2;
  else
    fs.cursorRow = fs.cursorRow == first ? last : fs.cursorRow - 2;
  // Looked up after the row has changed, so the cursor lands at the start of the new field.
  fs.cursorColumn = CurrentField(s).first;
}

void Type(Session& s, uint8_t k) {
  const FieldDef& f = CurrentField(s);
  // Typing does not apply RightStopRule, so the cursor can come to rest on the right stop after
  // the last character; further keys then just ring.
  if (s.form.cursorColumn == f.rightStop) {
    s.console.Bell();
    return;
  }
  s.console.Locate(s.form.cursorRow, s.form.cursorColumn);
  s.console.PrintGlyphs(std::string(1, static_cast<char>(k)));
  // The screen and the grid are written together, because Delete reads its characters from the
  // screen and Insert takes the moving text from the grid.
  s.grid.Set(f.slot, s.form.cursorColumn, k);
  ++s.form.cursorColumn;
}

// An empty cell shows the fill glyph but is stored as a space.
uint8_t CellFromScreen(uint8_t shown) {
  return shown == static_cast<uint8_t>(kFillGlyph) ? ' ' : shown;
}

// Pulls the rest of the field one column left and empties its last cell, leaving the cursor in
// place: deleting the B of "ABCD" gives "ACD" and one fill glyph. With the cursor on the last
// column the loop does not run and that cell is simply cleared. The cursor must not be beyond the
// last column, which PageKeyLoop checks.
void Delete(Session& s) {
  const FieldDef& f = CurrentField(s);
  Console& c = s.console;
  int row = s.form.cursorRow;
  for (int col = s.form.cursorColumn; col <= f.last - 1; ++col) {
    uint8_t next = c.ScreenChar(row, col + 1);
    c.Locate(row, col);
    c.PrintGlyphs(std::string(1, static_cast<char>(next)));
    s.grid.Set(f.slot, col, CellFromScreen(next));
  }
  c.Locate(row, f.last);
  c.PrintGlyphs(std::string(1, kFillGlyph));
  s.grid.Set(f.slot, f.last, ' ');
}

// Insertion: typed characters push the rest of the field right; whatever
// is pushed past the last column is lost. Empty cells in the moving part
// close up, and the positions freed at the end show the fill glyph, so no
// character is ever shown or stored twice. Returns the key that ended the
// insertion when the loop must act on it.
std::optional<KeyCode> Insert(Session& s) {
  const FieldDef& f = CurrentField(s);
  Console& c = s.console;
  FormState& fs = s.form;
  int row = fs.cursorRow;
  s.Reverse();
  c.PrintAt(1, 1, " INS ");
  s.Normal();
  KeyCode leaving;
  for (;;) {
    c.Locate(row, fs.cursorColumn);
    KeyCode k = s.keyboard.WaitKeyCode();
    int first = FirstCode(k);
    // Control codes and function keys end the insertion without being typed.
    if (first < 31 || first >= key::kF1) {
      leaving = k;
      break;
    }
    int o = fs.cursorColumn;
    c.PrintGlyphs(k.substr(0, 1));
    ++fs.cursorColumn;
    // The grid does not hold the new character yet, so this text begins with the one that stood
    // under the cursor. It stops before the last column, whose character is pushed out.
    std::string moving = s.grid.Text(f.slot, o, f.last - 1);
    c.Locate(row, fs.cursorColumn);
    // With the last column at 20 and a character inserted at 15, the cursor is now at 16 and there
    // is room for 5, the number of cells from 15 to 19.
    int room = f.last - fs.cursorColumn + 1;
    if (static_cast<int>(moving.size()) > room) moving.resize(static_cast<size_t>(room));
    c.PrintGlyphs(moving);
    int end = fs.cursorColumn + static_cast<int>(moving.size());
    // Closed-up empty cells leave a gap at the end. If three characters were printed from column
    // 16, `end` is 19 and columns 19 and 20 are filled.
    if (end <= f.last)
      c.PrintGlyphs(std::string(static_cast<size_t>(f.last - end + 1), kFillGlyph));
    // Copying the finished row back, new character included, keeps the grid equal to what is
    // shown.
    for (int col = o; col <= f.last; ++col)
      s.grid.Set(f.slot, col, CellFromScreen(c.ScreenChar(row, col)));
    // The last column has just been filled, so insertion ends by itself. `leaving` is then the
    // character already entered; it fails the test below and is not typed twice.
    if (fs.cursorColumn == f.last + 1) {
      leaving = k;
      break;
    }
  }
  c.PrintAt(1, 1, std::string(6, kTitleBarGlyph));
  int code = IsExtended(leaving) ? 0 : FirstCode(leaving);
  // F5 to F8 and Esc are returned for the page loop to act on. Other keys, such as an arrow or
  // Enter, merely end the insertion and are used up.
  bool passOn = code == key::kF5 || code == key::kF6 || code == key::kF7 || code == key::kF8 ||
                code == key::kEsc;
  if (passOn) return leaving;
  return std::nullopt;
}

// Puts the target page on the screen and returns the step that enters its key loop. In single-page
// mode an earlier page must be drawn again; otherwise Screen brings it back without redrawing.
Next ToPage(Session& s, int from, int to) {
  FormState& fs = s.form;
  Console& c = s.console;
  fs.formPage = to;
  if (to == 2 && from == 1) {
    DrawPage2(s);
    RepaintPage2(s);
  } else if (to == 3) {
    DrawPage3(s);
    RepaintPage3(s);
  } else if (to == 1) {
    fs.cursorRow = FirstField(1).row;
    fs.cursorColumn = FirstField(1).first;
    if (s.shell.singlePageMode)
      DrawPage1(s);
    else
      c.Screen(1, 1);
    s.Normal();
    // The notice rows are blanked before the repaint, so that whatever RepaintPage1 puts there
    // stays.
    c.Blank(14, notice::kColumn, notice::kWidth);
    c.Blank(15, notice::kColumn, notice::kWidth);
    if (s.shell.singlePageMode) RepaintPage1(s);
  } else {  // page 3 back to page 2
    fs.cursorRow = 8;
    fs.cursorColumn = 9;
    if (s.shell.singlePageMode) {
      DrawPage2(s);
      RepaintPage2(s);
    } else {
      c.Screen(2, 2);
    }
    s.Normal();
  }
  return {Entry::PageKeyLoop, to};
}

// What a function key does on page 1, by form mode; nullopt means typed.
enum class Action { Typed, Ignored, Leave };

// `next` has a meaning only when the action is Leave.
struct KeyResult {
  Action action = Action::Typed;
  Next next{};
};

KeyResult Leave(Next n) { return {Action::Leave, n}; }
KeyResult Ignored() { return {Action::Ignored, {}}; }
KeyResult Typed() { return {Action::Typed, {}}; }

// F5 to F8, alike on every page: F5 saves (on the search screen it is
// typed); F6, F7 and F8 start the searches from the search screen, and
// elsewhere F7 and F8 are typed while F6 is ignored on page 1 and typed on
// pages 2 and 3.
KeyResult SaveOrSearchKey(Session& s, int k, int page) {
  const bool criteria = s.form.formMode == mode::kSearchCriteria;
  switch (k) {
    // SaveEntry runs here, before Leave wraps the step it returns.
    case key::kF5: return criteria ? Typed() : Leave(SaveEntry(s));
    case key::kF6:
      if (criteria) return Leave({Entry::StartSearch});
      return page == 1 ? Ignored() : Typed();
    case key::kF7: return criteria ? Leave({Entry::StartDeletedSearch}) : Typed();
    case key::kF8: return criteria ? Leave({Entry::StartNonIndexedSearch}) : Typed();
    default: return Typed();
  }
}

// A key without a task in the current mode is reported as typed, so its code goes into the field
// like a character.
KeyResult Page1Key(Session& s, int k) {
  int m = s.form.formMode;
  switch (k) {
    case key::kF1:
      if (m == mode::kNewEntry) return Leave({Entry::ClearSearchScreen});
      if (m == mode::kEdit) return Leave(BrowseEntry(s, false));
      if (m == mode::kSearchCriteria) return Leave({Entry::SearchHelp});
      // The comparison relies on the numeric order of the modes: F1 continues the search in
      // kSearchResult and the modes above it, while F2 and F3 test for kSearchResult alone.
      if (m >= mode::kSearchResult) return Leave({Entry::ContinueSearch});
      return Typed();
    case key::kF2:
      if (m == mode::kEdit) return Leave(BrowseEntry(s, true));
      if (m == mode::kSearchCriteria) return Leave({Entry::ToggleSearchOutput});
      if (m == mode::kSearchResult) return Leave({Entry::StepBackSearch});
      return Typed();
    case key::kF3:
      if (m == mode::kNewEntry) return Leave(CopyEntry(s));
      if (m == mode::kEdit || m == mode::kSearchResult) return Leave({Entry::PrintShownEntry});
      if (m == mode::kSearchCriteria) return Leave({Entry::RangeListing});
      return Typed();
    case key::kF4:
      if (m == mode::kEdit) return Leave(ToggleDeleted(s));
      if (m == mode::kSearchCriteria) return Leave({Entry::AlphabeticalListing});
      return Typed();
    case key::kF5:
    case key::kF6:
    case key::kF7:
    case key::kF8: return SaveOrSearchKey(s, k, 1);
    case key::kF9:
      if (m == mode::kEdit) return Leave({Entry::EditEntryPrompt});
      if (m >= mode::kSearchCriteria) return Leave({Entry::ClearSearchScreen});
      return Typed();
    default: return Typed();
  }
}

// In edit mode F5 saves and every other code from F1 up is ignored. In the other modes a function
// key without a task is typed.
KeyResult Page23Key(Session& s, int k) {
  int m = s.form.formMode;
  bool fkey = k >= key::kF1 && k <= key::kF9;
  if (m == mode::kEdit) {
    if (k == key::kF5) return Leave(SaveEntry(s));
    if (k >= key::kF1) return Ignored();
    return Typed();
  }
  if (!fkey) return Typed();
  switch (k) {
    case key::kF1:
      if (m >= mode::kSearchResult) return Leave({Entry::ContinueSearch});
      return Typed();
    case key::kF5:
    case key::kF6:
    case key::kF7:
    // Page 2 stands for page 3 as well, since SaveOrSearchKey only tells page 1 from the rest.
    case key::kF8: return SaveOrSearchKey(s, k, 2);
    case key::kF9:
      if (m >= mode::kSearchResult) return Leave({Entry::EndOfListing});
      return Typed();
    default: return Typed();
  }
}

}  // namespace

// Handles keys until one leads elsewhere, then returns that step. `page` stays fixed inside the
// loop: a page change returns through ToPage, and the loop is entered anew for the other page.
Next PageKeyLoop(Session& s, int page) {
  if (page < 1 || page > 3) page = 1;
  FormState& fs = s.form;
  Console& c = s.console;
  fs.formPage = page;
  // Holds a key that ended an insertion, to be handled once on the next turn as if just pressed.
  std::optional<KeyCode> replay;
  for (;;) {
    if (page == 1) s.Normal();
    // The helpers change the stored position or print elsewhere on the screen, so the real cursor
    // is set again on every turn.
    c.Locate(fs.cursorRow, fs.cursorColumn);
    if (page == 1) {
      c.SetCursorVisible(true);
      c.SetCursorShape(4, 7);
    }
    KeyCode k;
    if (replay) {
      k = *replay;
      replay.reset();
    } else {
      k = s.keyboard.WaitKeyCode();
    }
    if (IsExtended(k)) {
      switch (LastCode(k)) {
        case scan::kDown: MoveRow(s, true); break;
        case scan::kUp: MoveRow(s, false); break;
        case scan::kLeft: MoveLeft(s); break;
        case scan::kRight: MoveRight(s); break;
        case scan::kPgDn:
          // Paging down needs the matching level, while paging up is open to all; a refused key
          // does nothing.
          if (page == 1 && s.shell.advancedLevel()) return ToPage(s, 1, 2);
          if (page == 2 && s.shell.professionalLevel()) return ToPage(s, 2, 3);
          break;
        case scan::kPgUp:
          if (page == 2) return ToPage(s, 2, 1);
          if (page == 3) return ToPage(s, 3, 2);
          break;
        case scan::kIns:
        case scan::kDel: {
          const FieldDef& f = CurrentField(s);
          // Just past the last column, where typing can leave the cursor, there is nothing to
          // delete or push along.
          if (fs.cursorColumn == f.last + 1) break;
          if (LastCode(k) == scan::kDel)
            Delete(s);
          else
            replay = Insert(s);
          break;
        }
        default: break;
      }
      continue;
    }
    int ch = FirstCode(k);
    switch (ch) {
      case key::kTab:
        // May overshoot the field; RightStopRule then brings the cursor back inside.
        fs.cursorColumn += 5;
        RightStopRule(s);
        continue;
      case key::kEsc: return LeaveEntryScreen(s);
      case key::kEnter: MoveRow(s, true); continue;
      case key::kBackspace: MoveLeft(s); continue;
      default: break;
    }
    KeyResult r = page == 1 ? Page1Key(s, ch) : Page23Key(s, ch);
    // An ignored key passes both tests and the loop simply reads the next one.
    if (r.action == Action::Leave) return r.next;
    if (r.action == Action::Typed) Type(s, static_cast<uint8_t>(ch));
  }
}

}  // namespace vellora
