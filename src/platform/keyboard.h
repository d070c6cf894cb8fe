// The keyboard: polls and waits for keys, delivers the texts programmed into
// the function keys one character per poll, and reads lines with echo.
#pragma once

#include <array>
#include <deque>
#include <string>

#include "platform/frontend.h"

namespace vellora {

class Console;

// What a poll returns: empty (no key), one character, or character 0 and a
// scan code for an extended key.
using KeyCode = std::string;

// Programmed function-key characters: F1 to F9 deliver 169 to 177.
namespace key {
constexpr char kEnter = 13, kEsc = 27, kBackspace = 8, kTab = 9;
constexpr unsigned char kF1 = 169;
// The character function key Fn (1-9) is programmed to deliver.
constexpr unsigned char Function(int n) { return static_cast<unsigned char>(kF1 + n - 1); }
constexpr unsigned char kF2 = Function(2), kF3 = Function(3), kF4 = Function(4), kF5 = Function(5),
                        kF6 = Function(6), kF7 = Function(7), kF8 = Function(8), kF9 = Function(9);
}  // namespace key

// The last character of a key code as an unsigned code (0 for none).
inline int LastCode(const KeyCode& k) {
  return k.empty() ? 0 : static_cast<unsigned char>(k.back());
}
inline int FirstCode(const KeyCode& k) {
  return k.empty() ? 0 : static_cast<unsigned char>(k.front());
}
inline bool IsExtended(const KeyCode& k) { return k.size() == 2; }

class Keyboard {
 public:
  Keyboard(Frontend& frontend, Console& console) : frontend_(frontend), console_(console) {}

  // Next pending key code, or empty at once.
  KeyCode Poll();
  // Whether a key is pending; it stays pending for the next poll or wait.
  bool KeyWaiting();
  // Blocks until a key comes and returns its whole key code.
  KeyCode WaitKeyCode();
  // Blocks until a key comes and returns one character (a programmed
  // function key gives its first character).
  int WaitChar();
  // Discards one pending key code if there is one.
  void DiscardOne() { Poll(); }

  // Reads a line at the cursor with echo and Backspace; ends on Enter.
  // A typed Esc stays in the text as character 27.
  std::string ReadLine();

  // Programs function key n (1-10) with a text of one or two characters.
  // An empty text returns the key to its scan code.
  void ProgramKey(int n, std::string text);

 private:
  KeyCode Translate(RawKey raw);

  Frontend& frontend_;
  Console& console_;
  std::array<std::string, 11> programmed_{};
  std::deque<char> pending_;  // rest of a programmed text
  KeyCode held_;              // found by KeyWaiting, not yet taken
};

}  // namespace vellora
