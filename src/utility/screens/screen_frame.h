// What the utilities program's function screens share: the catalog's
// colours, the title bar, the key line, the keys that page and leave, and
// lines paged through the body rows.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/keyboard.h"
#include "session/screening.h"
#include "toolbox/toolbox.h"

namespace vellora::toolbox {

constexpr int kBodyFirst = 4, kBodyLast = 22;  // rows that page

// What every screen of these functions shares: the catalog's colours, the
// title bar, the key line and the keys that page and leave.
class Frame {
 public:
  Frame(Console& c, Keyboard& k, const Catalog& cat) : c_(c), k_(k) {
    StoredColours col = ScreenColours(cat.settings.foreground, cat.settings.background);
    fg_ = col.foreground;
    bg_ = col.background;
    bar_ = col.bracketColour;
  }
  void Normal() { c_.Color(fg_, bg_); }
  void Reverse() { c_.Color(bg_, fg_); }
  void Bars() { c_.Color(bar_, bg_); }

  void Begin(const std::string& title, const std::string& keys) {
    Normal();
    c_.Cls();
    int side = std::max(3, (78 - static_cast<int>(title.size())) / 2);
    c_.PrintAt(1, 1, std::string(side, '\xB2') + " ");
    c_.PrintGlyphs(title);  // may hold a file name or label read from a file
    c_.Print(" " + std::string(side, '\xB2'));
    Reverse();
    c_.PrintAt(25, 1, keys.substr(0, 79));
    Normal();
    c_.SetCursorVisible(false);
  }
  // Stored text shown as glyphs, cut to `width` columns.
  void Glyphs(int row, int column, std::string_view text, size_t width) {
    c_.Locate(row, column);
    c_.PrintGlyphs(text.substr(0, width));
  }
  void Line(int row, const std::string& text) {
    c_.Blank(row, 1, 79);
    Glyphs(row, 1, text, 79);
  }
  KeyCode Key() { return k_.WaitKeyCode(); }
  static bool Leaves(const KeyCode& key) { return !IsExtended(key) && FirstCode(key) == key::kEsc; }
  static bool Scan(const KeyCode& key, uint8_t code) {
    return IsExtended(key) && LastCode(key) == code;
  }
  // Function key n (1-9), programmed to its character or not.
  static bool FKey(const KeyCode& key, int n) {
    return Scan(key, static_cast<uint8_t>(scan::kF1 + n - 1)) ||
           (!IsExtended(key) && FirstCode(key) == 168 + n);
  }
  // Presents the screen during long work.
  void Show() { k_.Poll(); }

  Console& c_;
  Keyboard& k_;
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
    f.c_.PrintAt(24, 66, "PAGE " + std::to_string(page + 1) + " OF " + std::to_string(pages));
    KeyCode key = f.Key();
    if (Frame::Leaves(key)) return;
    if (Frame::Scan(key, scan::kPgDn) && page + 1 < pages) ++page;
    if (Frame::Scan(key, scan::kPgUp) && page > 0) --page;
  }
}

}  // namespace vellora::toolbox
