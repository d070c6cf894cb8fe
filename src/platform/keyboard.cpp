// Keyboard: programmed function keys and the line reader.
#include "platform/keyboard.h"

#include "platform/console.h"

namespace vellora {

KeyCode Keyboard::Translate(RawKey raw) {
  switch (raw.kind) {
    case RawKey::Kind::Char:
      return KeyCode(1, static_cast<char>(raw.value));
    case RawKey::Kind::Extended:
      return KeyCode{'\0', static_cast<char>(raw.value)};
    case RawKey::Kind::Function: {
      int n = raw.value;
      if (n >= 1 && n <= 10 && !programmed_[n].empty()) {
        const std::string& text = programmed_[n];
        for (size_t i = 1; i < text.size(); ++i) pending_.push_back(text[i]);
        return KeyCode(1, text[0]);
      }
      return KeyCode{'\0', static_cast<char>(scan::kF1 + n - 1)};
    }
  }
  return {};
}

KeyCode Keyboard::Poll() {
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

KeyCode Keyboard::WaitKeyCode() {
  KeyCode k = Poll();
  if (!k.empty()) return k;
  return Translate(frontend_.WaitKey(console_));
}

int Keyboard::WaitChar() { return FirstCode(WaitKeyCode()); }

std::string Keyboard::ReadLine() {
  std::string text;
  for (;;) {
    KeyCode k = WaitKeyCode();
    if (IsExtended(k)) continue;
    unsigned char c = static_cast<unsigned char>(k[0]);
    if (c == key::kEnter) {
      console_.Print("", End::NewLine);
      return text;
    }
    if (c == key::kBackspace) {
      if (!text.empty()) {
        text.pop_back();
        int col = console_.cursorColumn();
        if (col > 1) {
          console_.Locate(console_.cursorRow(), col - 1);
          console_.Print(" ");
          console_.Locate(console_.cursorRow(), col - 1);
        }
      }
      continue;
    }
    // Keep the line on its row: refuse what would run past column 80.
    if (console_.cursorColumn() >= kScreenColumns) {
      console_.Bell();
      continue;
    }
    text += static_cast<char>(c);
    console_.Print(std::string(1, static_cast<char>(c)));
  }
}

void Keyboard::ProgramKey(int n, std::string text) {
  if (n >= 1 && n <= 10) programmed_[n] = std::move(text);
}

}  // namespace vellora
