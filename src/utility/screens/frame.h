// What every screen of the utilities program shares: the console, the
// keyboard and the catalog's folder, the catalog's colours, the title bar,
// the key line, the keys that page and leave, and lines paged through the
// body rows. The menu makes one Frame and hands it to each screen.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "session/screening.h"

namespace vellora::toolbox {

constexpr int kBodyFirst = 4, kBodyLast = 22;  // rows that page

class Frame {
 public:
  Frame(Console& c, Keyboard& k, const PathResolver& p) : console(c), keyboard(k), paths(p) {}

  // Takes the colours the settings hold, screened as the catalog's start-up
  // pass screens them.
  void SetColours(int storedForeground, int storedBackground) {
    StoredColours col = ScreenColours(storedForeground, storedBackground);
    fg_ = col.foreground;
    bg_ = col.background;
    bar_ = col.bracketColour;
  }
  int foreground() const { return fg_; }
  int background() const { return bg_; }
  // The colour of the brackets and bars: the foreground, yellow for white.
  int bracketColour() const { return bar_; }

  void Normal() { console.Color(fg_, bg_); }
  void Reverse() { console.Color(bg_, fg_); }
  void Bars() { console.Color(bar_, bg_); }

  // The title between bars of shade on row 1: centred across the row (the
  // function screens), or with 18 blocks on each side (the menu, the safety
  // screens and the labels).
  enum class Title { kCentred, kFixedBars };

  // Clears the screen for a new view: the title bar on row 1, the key line
  // reversed on row 25, the cursor hidden.
  void Begin(const std::string& title, const std::string& keys, Title style = Title::kCentred) {
    Normal();
    console.Cls();
    int side =
        style == Title::kFixedBars ? 18 : std::max(3, (78 - static_cast<int>(title.size())) / 2);
    console.PrintAt(1, 1, std::string(side, '\xB2') + " ");
    console.PrintGlyphs(title);  // may hold a file name or label read from a file
    console.Print(" " + std::string(side, '\xB2'));
    Reverse();
    console.PrintAt(25, 1, keys.substr(0, 79));
    Normal();
    console.SetCursorVisible(false);
  }
  // Stored text shown as glyphs, cut to `width` columns.
  void Glyphs(int row, int column, std::string_view text, size_t width) {
    console.Locate(row, column);
    console.PrintGlyphs(text.substr(0, width));
  }
  void Line(int row, const std::string& text) {
    console.Blank(row, 1, 79);
    Glyphs(row, 1, text, 79);
  }
  KeyCode Key() { return keyboard.WaitKeyCode(); }
  static bool Leaves(const KeyCode& key) { return !IsExtended(key) && FirstCode(key) == key::kEsc; }
  static bool Scan(const KeyCode& key, uint8_t code) {
    return IsExtended(key) && LastCode(key) == code;
  }
  // Function key n (1-9), programmed to its character or not.
  static bool FKey(const KeyCode& key, int n) {
    return Scan(key, scan::Function(n)) || (!IsExtended(key) && FirstCode(key) == key::Function(n));
  }
  // Presents the screen during long work.
  void Show() { keyboard.Poll(); }

  Console& console;
  Keyboard& keyboard;
  const PathResolver& paths;

 private:
  int fg_ = 7, bg_ = 0, bar_ = 7;
};

// Lines paged through the body rows with PgUp and PgDn; returns at Esc.
inline void PageLines(Frame& f, const std::string& title, const std::vector<std::string>& lines) {
  const int perPage = kBodyLast - kBodyFirst + 1;
  const int pages = std::max<int>(1, (static_cast<int>(lines.size()) + perPage - 1) / perPage);
  int page = 0;
  for (;;) {
    f.Begin(title, " PGUP/PGDN - PAGE   ESC/F10 - BACK ");
    for (int i = 0; i < perPage; ++i) {
      size_t at = static_cast<size_t>(page * perPage + i);
      if (at < lines.size()) f.Glyphs(kBodyFirst + i, 1, lines[at], 79);
    }
    f.console.PrintAt(24, 66, "PAGE " + std::to_string(page + 1) + " OF " + std::to_string(pages));
    KeyCode key = f.Key();
    if (Frame::Leaves(key)) return;
    if (Frame::Scan(key, scan::kPgDn) && page + 1 < pages) ++page;
    if (Frame::Scan(key, scan::kPgUp) && page > 0) --page;
  }
}

}  // namespace vellora::toolbox
