// What the terminal front end decides without a terminal: typed text to code
// page 437 keys, the Esc-digit pairs that stand for F1-F10, and how a cell's
// DOS colours look on a terminal with 16, 8 or no colours.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/frontend.h"

namespace vellora {

// Streaming UTF-8 decoder: feed bytes one at a time and each complete
// character comes out. Malformed input (a stray continuation byte, an overlong
// form, a surrogate, a value past U+10FFFF, a sequence cut short by another
// lead byte) is dropped; the byte that cut a sequence short starts afresh.
class Utf8Decoder {
 public:
  std::optional<char32_t> Feed(uint8_t byte);
  bool pending() const { return need_ > 0; }

 private:
  char32_t value_ = 0;
  char32_t min_ = 0;  // smallest value the sequence may encode (no overlongs)
  int need_ = 0;      // continuation bytes still to come
};

// Bytes typed in a character set other than UTF-8, decoded with iconv(3)
// from the set the locale names (nl_langinfo(CODESET): ISO-8859-1,
// ISO-8859-15, ...). Plain ASCII, the set of the C locale, stops at 127:
// its bytes 128-255 are taken as code page 437, as the catalog's own files
// hold them, except that a UTF-8 character whose bytes come together is
// read as such (many terminals send UTF-8 whatever the locale says).
// Control bytes (below 32, and 127) pass as they are.
class CharsetDecoder {
 public:
  explicit CharsetDecoder(const std::string& codeset);
  ~CharsetDecoder();
  CharsetDecoder(const CharsetDecoder&) = delete;
  CharsetDecoder& operator=(const CharsetDecoder&) = delete;

  // False when iconv does not know the set; nothing can be decoded then.
  bool usable() const { return ascii_ || converter_ != nullptr; }
  // The characters a byte completes: none while one is still incomplete or
  // for bytes that make none (dropped); more than one when a byte shows
  // that the bytes before it were no UTF-8 character after all.
  std::u32string Feed(uint8_t byte);
  // Whether bytes of an unfinished character are held.
  bool pending() const { return !pending_.empty(); }
  // No more bytes came with the unfinished character: under ASCII its
  // bytes are code page 437 characters; in other sets it is dropped.
  std::u32string Flush();

 private:
  std::u32string FeedAscii(uint8_t byte);
  void Reset();

  bool ascii_ = false;
  void* converter_ = nullptr;  // iconv_t, to UTF-32LE
  std::string pending_;        // bytes of an unfinished character
};

// UTF-8 text as code page 437 codes; characters the code page lacks and
// malformed sequences are dropped.
std::string Utf8ToCp437(std::string_view utf8);

// The keys for a typed character with the combining marks typed after it:
// CR and LF are Enter (13), DEL and BS are Backspace (8), other control
// characters keep their code; the rest goes through the one conversion to
// code page 437 (platform/transliterate.h), so a character the code page
// lacks types its transliteration, every character of it ("\u2122" types
// "(TM)"). None for NUL, a C1 control or a character with no form at all;
// a combining mark alone types nothing.
std::vector<RawKey> KeysForTyped(std::u32string_view typed);

// The one key of a typed character, or nothing when it types none or
// several.
std::optional<RawKey> KeyForTypedChar(char32_t ch);

// Whether typing the character (with its combining marks) is refused with
// the bell: a printable character that has no form at all. Control
// characters and combining marks are passed over silently.
bool RefusedWhenTyped(std::u32string_view typed);

// Esc and what came right after it, within the escape delay. Esc then a digit
// is Alt+digit, which stands for a function key: 1-9 are F1-F9, 0 is F10.
// Anything else is Esc followed by that key; nothing after it is a lone Esc.
struct EscapeKeys {
  RawKey first;
  std::optional<RawKey> then;
};
EscapeKeys KeysAfterEscape(std::optional<RawKey> next);

// How many colours the terminal shows.
enum class ColourDepth : uint8_t { Mono, Eight, Sixteen };

// DOS colour 0-15 as a curses colour number. The two orders differ in the
// blue and red bits, so blue and red swap, and cyan and brown/yellow swap;
// bright colours are 8-15 in both.
int DosToCursesColour(int dos);

// How a cell is drawn. fg and bg are curses colour numbers (-1 on a
// monochrome terminal, meaning the terminal's own colours).
struct CellLook {
  int fg = -1;
  int bg = -1;
  bool bold = false;
  bool blink = false;
  bool reverse = false;
  bool hidden = false;  // draw a blank: the text is in its background colour
  bool operator==(const CellLook&) const = default;
};

// A cell's look from its DOS colours: foreground 0-31 (16 and up blink),
// background 0-31 (only the low four bits count). With 16 colours the colours
// are used as they are; with 8 a bright foreground is the dim one in bold and
// a bright background the dim one; with none, a background lighter than the
// foreground shows as reverse video so bars stay visible. Text in its own
// background colour is hidden: a blank in that background.
CellLook LookForCell(uint8_t fg, uint8_t bg, ColourDepth depth);

// A printable ASCII stand-in (32-126) for a code, for a terminal that cannot
// show the code page 437 glyph: box lines become - = | +, shades and blocks #,
// accented letters their base letter.
char AsciiGlyph(uint8_t code);

}  // namespace vellora
