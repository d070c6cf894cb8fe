// The labels screen. Each label is a bracketed field of its own width; what
// is typed there becomes the label when Enter is pressed or the row is left,
// and a field left empty stands for the standard label.
#include "utility/screens/labels_screen.h"

#include <algorithm>
#include <cctype>

#include "platform/error.h"
#include "storage/index_rebuild.h"
#include "toolbox/labels.h"
#include "utility/screens/frame.h"

namespace vellora::toolbox {

namespace {

namespace lbl = storage::labels;

// The labels are edited in place: labels_ holds what was last read from the catalog, while edit_
// and cursor_ belong to the current row alone. Up, Down, Enter, F5 and Esc all go through Commit,
// which writes only when edit_ differs from the stored label, and each write reads the labels
// again. F3 and F4 write the standard label directly. After a key, the loop redraws the current
// row and the message row; whatever changes other rows must redraw them itself.
constexpr int kFirstRow = 7;    // the note label; the others follow row by row
constexpr int kNameColumn = 2;  // the field, named by its standard label
constexpr int kPageColumn = 23;
constexpr int kWidthColumn = 30;  // two digits, right-aligned
constexpr int kFieldColumn = 34;  // the left bracket
constexpr int kInUseColumn = 52;
constexpr int kMessageRow = 20;
constexpr int kHelpRow = 22;

// Serves one visit: it keeps references into the Frame, which must outlive it, and copies the
// colours when it is built, so a later change of colours would not reach it.
class Screen {
 public:
  explicit Screen(Frame& f)
      : f_(f),
        c_(f.console),
        k_(f.keyboard),
        files_(f.paths),
        fg_(f.foreground()),
        brackets_(f.bracketColour()) {}

  std::string Run() {
    // The order matters: the labels are read by these names, and DrawAll draws from the labels and
    // the edit text that Reload fills.
    names_ = storage::ReadCatalogSettings(files_).names;
    Reload();
    DrawAll();
    for (;;) {
      PlaceCursor();
      KeyCode key = k_.WaitKeyCode();
      // Starts empty for each key, so the message of the key before is blanked at the foot of the
      // loop.
      std::string message;
      if (IsExtended(key)) {
        int code = LastCode(key);
        if (code == scan::kUp || code == scan::kDown) {
          int to = row_ + (code == scan::kUp ? -1 : 1);
          // The range is tested first, so Up on the first row writes nothing. Commit must come
          // before Select, which overwrites edit_; when the write fails, the user stays on the row
          // with the typed text.
          if (to >= 0 && to < lbl::kCount && Commit(message)) Select(to);
        } else if (code == scan::kLeft) {
          cursor_ = std::max(0, cursor_ - 1);
        } else if (code == scan::kRight) {
          // The cursor may stand one past the last character, where typing appends.
          cursor_ = std::min(static_cast<int>(edit_.size()), cursor_ + 1);
        } else if (code == scan::kHome) {
          cursor_ = 0;
        } else if (code == scan::kEnd) {
          cursor_ = static_cast<int>(edit_.size());
        } else if (code == scan::kDel) {
          if (cursor_ < static_cast<int>(edit_.size())) edit_.erase(size_t(cursor_), 1);
        } else if (code == scan::Function(5)) {  // F5 saves, as on the form
          Commit(message);
        } else if (code == scan::Function(3)) {
          message = WriteStandard(row_);
        } else if (code == scan::Function(4)) {
          message = AllStandard();
        }
      } else {
        int ch = FirstCode(key);
        if (ch == key::kEsc) {
          // A label that cannot be written is kept in the field; a second
          // Esc leaves without it.
          if (!Commit(message) && !leaveAsked_) {
            leaveAsked_ = true;
            // Cut to 52 characters so that the 19 of the hint still fit: 71 in all, within the 78
            // that ShowMessage prints.
            ShowMessage(message.substr(0, 52) + " - ESC AGAIN LEAVES");
            // Skips the ShowMessage at the foot of the loop, which would replace the hint with the
            // bare message.
            continue;
          }
          return changed_ ? "THE FIELD LABELS ARE SAVED; THE CATALOG SHOWS THEM AT ITS NEXT START."
                          : "";
        }
        if (ch == key::kEnter) {
          // Enter on the last row saves and stays there.
          if (Commit(message) && row_ + 1 < lbl::kCount) Select(row_ + 1);
        } else if (ch == key::kBackspace) {
          if (cursor_ > 0) edit_.erase(size_t(--cursor_), 1);
        } else if (ch >= 32) {
          Type(static_cast<char>(ch));
        }
      }
      DrawRow(row_);
      ShowMessage(message);
    }
  }

 private:
  void Normal() { f_.Normal(); }
  void Reverse() { f_.Reverse(); }

  void Reload() {
    labels_ = ReadLabels(files_, names_);
    edit_ = Stored(row_);
    cursor_ = 0;
  }

  // The text of a label as the field holds it; empty for the standard one.
  std::string Stored(int i) const {
    const FieldLabel& l = labels_[static_cast<size_t>(i)];
    return l.custom ? EditableText(i, *l.custom) : std::string();
  }

  int Width(int i) const { return labels_[static_cast<size_t>(i)].width; }

  void Select(int to) {
    int from = row_;
    // row_ and edit_ change before the old row is drawn, because DrawRow shows edit_ reversed for
    // whichever row is current. The new row is drawn by the loop in Run.
    row_ = to;
    edit_ = Stored(row_);
    cursor_ = 0;
    DrawRow(from);
  }

  // Overwrites the character at the cursor; typing stops at the width.
  void Type(char ch) {
    // With a width of 10, positions 0 to 9 take a character and position 10 rings the bell. This
    // keeps typed text within the width, which DrawRow depends on.
    if (cursor_ >= Width(row_)) {
      c_.Bell();
      return;
    }
    if (cursor_ < static_cast<int>(edit_.size()))
      edit_[size_t(cursor_)] = ch;
    else
      edit_ += ch;
    ++cursor_;
  }

  // Writes the row's label when it was changed; false (with a message)
  // when it could not be written, the typed text staying in the field.
  bool Commit(std::string& message) {
    // An unchanged row counts as done without a write or a message, so moving through the rows
    // leaves the catalog untouched.
    if (edit_ == Stored(row_)) return true;
    std::optional<std::string> text;
    // An empty field is passed as no value, which stands for the standard label, and not as an
    // empty label.
    if (!edit_.empty()) text = edit_;
    if (!Write(row_, text, message)) return false;
    changed_ = true;
    message = "THE LABEL OF " + labels_[size_t(row_)].standard + " IS SAVED.";
    return true;
  }

  bool Write(int i, const std::optional<std::string>& text, std::string& message) {
    try {
      WriteLabel(files_, names_, i, text);
      // Read again after each write, so that Stored, the IN USE column and the next Commit compare
      // with what the catalog now holds.
      labels_ = ReadLabels(files_, names_);
      return true;
    } catch (const PlatformError& e) {
      message = std::string("CANNOT WRITE THE LABEL: ") + e.what();
      return false;
    }
  }

  std::string WriteStandard(int i) {
    std::string message;
    // Nothing to write when the label is already standard; F3 then only drops what was typed in
    // the field.
    if (!labels_[size_t(i)].custom) {
      edit_.clear();
      cursor_ = 0;
      return "THE LABEL OF " + labels_[size_t(i)].standard + " IS THE STANDARD ONE.";
    }
    if (!Write(i, std::nullopt, message)) return message;
    changed_ = true;
    edit_.clear();
    cursor_ = 0;
    return "THE LABEL OF " + labels_[size_t(i)].standard + " IS THE STANDARD ONE AGAIN.";
  }

  std::string AllStandard() {
    ShowMessage("ALL ELEVEN LABELS BACK TO THE STANDARD ONES (Y/N)? ");
    // The question was printed last, so the cursor already stands behind it and only has to be
    // made visible there.
    PlaceCursorAfterMessage();
    int answer = std::toupper(k_.WaitChar());
    if (answer != 'Y') return "THE LABELS ARE AS THEY WERE.";
    std::string message;
    for (int i = 0; i < lbl::kCount; ++i) {
      if (!labels_[size_t(i)].custom) continue;
      // The first failure ends the loop. Labels put back before it stay standard, and changed_ is
      // set row by row so that the menu is told of them too.
      if (!Write(i, std::nullopt, message)) break;
      changed_ = true;
    }
    edit_ = Stored(row_);
    cursor_ = 0;
    // Every row may have changed, while the loop in Run redraws just the current one.
    for (int i = 0; i < lbl::kCount; ++i) DrawRow(i);
    return message.empty() ? "ALL LABELS ARE THE STANDARD ONES." : message;
  }

  void DrawAll() {
    f_.Begin("CATALOG FIELD LABELS", "", Frame::Title::kFixedBars);
    c_.PrintAt(3, kNameColumn, "CATALOG FILE:   " + names_.catalogFileName);
    c_.PrintAt(5, kNameColumn + 1, "STANDARD LABEL");
    c_.PrintAt(5, kPageColumn - 2, "PAGE");
    c_.PrintAt(5, kWidthColumn - 3, "WIDTH");
    c_.PrintAt(5, kFieldColumn + 1, "LABEL");
    c_.PrintAt(5, kInUseColumn, "IN USE");
    for (int i = 0; i < lbl::kCount; ++i) DrawRow(i);
    c_.PrintAt(kHelpRow, kNameColumn,
               "Type a label over the field; an empty field gives the standard label.");
    c_.PrintAt(kHelpRow + 1, kNameColumn,
               "A label keeps as many characters as its width; the form cuts it there.");
    Reverse();
    c_.PrintAt(25, 1, " ENTER/F5 - SAVE ");
    c_.PrintAt(25, 20, " F3 - STANDARD ");
    c_.PrintAt(25, 37, " F4 - ALL STANDARD ");
    c_.PrintAt(25, 63, " ESC/F10 - MENU ");
    Normal();
  }

  void DrawRow(int i) {
    const FieldLabel& l = labels_[size_t(i)];
    const int row = kFirstRow + i;
    const std::string text = i == row_ ? edit_ : Stored(i);
    Normal();
    c_.Blank(row, 1, 80);
    if (i == row_) Reverse();
    c_.PrintAt(row, kNameColumn, " " + l.standard + " ");
    Normal();
    c_.PrintAt(row, kPageColumn, std::to_string(l.page));
    std::string width = std::to_string(l.width);
    // The start column moves left with the number of digits: 8 is printed at column 30 and 12 at
    // column 29, so both end in column 30.
    c_.PrintAt(row, kWidthColumn + 1 - static_cast<int>(width.size()), width);
    c_.Color(brackets_);
    c_.PrintAt(row, kFieldColumn, "\x11");
    c_.Color(fg_);
    c_.Locate(row, kFieldColumn + 1);
    c_.PrintGlyphs(text);
    // The text must not be longer than the width: the subtraction is unsigned and would wrap round
    // to a huge count. A label of 4 characters in a width of 10 gets 6 shade characters.
    c_.Print(std::string(size_t(l.width) - text.size(), '\xB1'));
    c_.Color(brackets_);
    c_.Print("\x10");
    c_.Color(fg_);
    // Unsaved text is tested first, so a custom label being edited shows NOT SAVED YET. For rows
    // other than the current one the text is the stored one, and this case cannot arise.
    c_.PrintAt(row, kInUseColumn,
               text != Stored(i) ? "NOT SAVED YET"
               : l.custom        ? "CUSTOM"
                                 : "STANDARD");
  }

  void ShowMessage(const std::string& message) {
    Normal();
    c_.Blank(kMessageRow, 1, 80);
    c_.PrintAt(kMessageRow, kNameColumn, message.substr(0, 78));
  }

  void PlaceCursorAfterMessage() { c_.LocateShow(c_.cursorRow(), c_.cursorColumn(), true); }

  void PlaceCursor() {
    // In a full field the cursor rests on the right bracket: with a width of 10 the text fills
    // columns 35 to 44 and the cursor stands at 45.
    c_.LocateShow(kFirstRow + row_, kFieldColumn + 1 + std::min(cursor_, Width(row_)), true);
  }

  Frame& f_;
  Console& c_;
  Keyboard& k_;
  Files files_;
  storage::CatalogNames names_;
  FieldLabelList labels_;
  int row_ = 0;
  std::string edit_;      // the text in the current row's field
  int cursor_ = 0;        // position in edit_
  bool changed_ = false;  // a label was written in this visit
  bool leaveAsked_ = false;
  const int fg_, brackets_;
};

}  // namespace

std::string LabelsScreen(Frame& f) {
  try {
    // Failures while writing a label are turned into messages inside Write; the handler here
    // covers those that end the visit, such as settings or labels that cannot be read at the
    // start.
    return Screen(f).Run();
  } catch (const PlatformError& e) {
    return std::string("CANNOT READ THE LABELS: ") + e.what();
  }
}

}  // namespace vellora::toolbox
