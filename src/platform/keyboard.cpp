// Keyboard: programmed function keys and the line reader.
#include "platform/keyboard.h"

#include <utility>
#include <vector>

#include "platform/console.h"

namespace vellora {

KeyCode Keyboard::Translate(RawKey raw) {
  switch (raw.kind) {
    case RawKey::Kind::Char: return KeyCode(1, static_cast<char>(raw.value));
    case RawKey::Kind::Extended: return KeyCode{'\0', static_cast<char>(raw.value)};
    case RawKey::Kind::Function: {
      int n = raw.value;
      if (n >= 1 && n <= 10 && !programmed_[n].empty()) {
        const std::string& text = programmed_[n];
        for (size_t i = 1; i < text.size(); ++i) pending_.push_back(text[i]);
        return KeyCode(1, text[0]);
      }
      return KeyCode{'\0', static_cast<char>(scan::Function(n))};
    }
  }
  return {};
}

KeyCode Keyboard::Poll() {
  if (!held_.empty()) return std::exchange(held_, KeyCode{});
  if (!pending_.empty()) {
    char c = pending_.front();
    pending_.pop_front();
    return KeyCode(1, c);
  }
  frontend_.Present(console_, false);
  std::optional<RawKey> raw = frontend_.PollKey();
  if (!raw) return {};
  return Translate(*raw);
}

bool Keyboard::KeyWaiting() {
  if (held_.empty()) held_ = Poll();
  return !held_.empty();
}

KeyCode Keyboard::WaitKeyCode() {
  KeyCode k = Poll();
  if (!k.empty()) return k;
  return Translate(frontend_.WaitKey(console_));
}

int Keyboard::WaitChar() { return FirstCode(WaitKeyCode()); }

std::string Keyboard::ReadLine() {
  // Where each typed character was echoed, so Backspace can take it back
  // also when the line has run on to the next row.
  struct Spot {
    int row, column;
  };
  constexpr size_t kMaxLine = 255;
  std::string text;
  std::vector<Spot> spots;
  for (;;) {
    KeyCode k = WaitKeyCode();
    if (IsExtended(k)) continue;
    unsigned char c = static_cast<unsigned char>(k[0]);
    if (c == key::kEnter) {
      // The line break, except on the last row, which never scrolls.
      if (console_.cursorRow() < kScreenRows)
        console_.Print("", End::NewLine);
      else
        console_.Locate(kScreenRows, 1);
      return text;
    }
    if (c == key::kBackspace) {
      if (!text.empty()) {
        text.pop_back();
        Spot at = spots.back();
        spots.pop_back();
        console_.Locate(at.row, at.column);
        console_.Print(" ");
        console_.Locate(at.row, at.column);
      }
      continue;
    }
    int row = console_.cursorRow(), column = console_.cursorColumn();
    if (column > kScreenColumns) {
      // The line runs on at the start of the next row, never scrolling.
      if (row >= kScreenRows) {
        console_.Bell();
        continue;
      }
      ++row;
      column = 1;
    }
    if (text.size() >= kMaxLine) {
      console_.Bell();
      continue;
    }
    text += static_cast<char>(c);
    spots.push_back({row, column});
    console_.Locate(row, column);
    console_.PrintGlyphs(std::string(1, static_cast<char>(c)));
  }
}

void Keyboard::ProgramKey(int n, std::string text) {
  if (n >= 1 && n <= 10) programmed_[n] = std::move(text);
}

}  // namespace vellora
