#include "platform/key_decode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vellora {
namespace {

RawKey Char(uint8_t v) { return {RawKey::Kind::Char, v}; }
RawKey Fn(uint8_t n) { return {RawKey::Kind::Function, n}; }
RawKey Ext(uint8_t s) { return {RawKey::Kind::Extended, s}; }

TEST(Utf8ToCp437, DecodesMapsAndDropsWhatItCannotUse) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"ascii", "Abc 1", "Abc 1"},
      {"two bytes", "caf\xC3\xA9", "caf\x82"},
      {"three bytes",
       "a\xE2\x94\x80"
       "b",
       "a\xC4"
       "b"},
      {"block and shade", "\xE2\x96\x88\xE2\x96\x91", "\xDB\xB0"},
      {"unmappable dropped", "x\xE4\xB8\xADy", "xy"},
      {"four bytes unmappable", "\xF0\x9F\x8E\xB5!", "!"},
      {"stray continuation",
       "\x80"
       "A\xBF",
       "A"},
      {"overlong two bytes",
       "\xC0\xAF"
       "B",
       "B"},
      {"overlong three bytes",
       "\xE0\x80\xAF"
       "C",
       "C"},
      {"surrogate",
       "\xED\xA0\x80"
       "D",
       "D"},
      {"past U+10FFFF",
       "\xF4\x90\x80\x80"
       "E",
       "E"},
      {"invalid lead",
       "\xF5\x80"
       "F\xFF",
       "F"},
      {"cut short by ascii",
       "\xC3"
       "G",
       "G"},
      {"cut short by lead", "\xE2\x94\xC3\xA9", "\x82"},
      {"cut short at end", "H\xE2\x94", "H"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToCp437(c.in), c.out) << c.name;
}

TEST(Utf8Decoder, ReportsAnUnfinishedSequence) {
  Utf8Decoder d;
  EXPECT_FALSE(d.Feed(0xE2));
  EXPECT_TRUE(d.pending());
  EXPECT_FALSE(d.Feed(0x94));
  EXPECT_EQ(d.Feed(0x80), std::optional<char32_t>(U'\u2500'));
  EXPECT_FALSE(d.pending());
}

TEST(KeyForTypedChar, MapsEditingKeysControlsAndText) {
  struct Case {
    char32_t in;
    std::optional<RawKey> out;
  } cases[] = {
      {U'\r', Char(13)},
      {U'\n', Char(13)},
      {127, Char(8)},
      {8, Char(8)},
      {U'\t', Char(9)},
      {1, Char(1)},
      {27, Char(27)},
      {U'x', Char('x')},
      {U'~', Char('~')},
      {U'\u00E9', Char(130)},
      {U'\u2588', Char(219)},
      {0, std::nullopt},
      {U'\U0001F3B5', std::nullopt},  // no form at all
      {U'\u0085', std::nullopt},      // C1 control
  };
  for (const Case& c : cases)
    EXPECT_EQ(KeyForTypedChar(c.in), c.out) << "U+" << std::hex << uint32_t(c.in);
}

// What a typed character with its combining marks types: its own code, or
// else every character of its transliteration; only a character with no
// form at all rings the bell, and controls and lone marks pass silently.
TEST(KeysForTyped, ComposesThenTypesTheCodeOrEveryCharacterOfATransliteration) {
  struct Case {
    std::u32string in;
    std::string keys;  // code page 437 codes typed
    bool bell;
  } cases[] = {
      {U"\u00E9", "\x82", false},   // é has its own code
      {U"e\u0301", "\x82", false},  // e and a combining acute compose to it
      {U"\u00C1", "A", false},      // Á: no code, its plain letter
      {U"\u0141", "L", false},      // Ł
      {U"\u0151", "o", false},      // ő
      {U"\u00F8", "o", false},      // ø is o, never phi
      {U"\u00D8", "O", false},      // Ø
      {U"\u03C6", "\xED", false},   // a real phi keeps its code
      {U"\u2019", "'", false},      // typographic apostrophe
      {U"\u201C", "\"", false},     // opening double quote
      {U"\u2013", "-", false},      // en dash
      {U"\u2014", "-", false},      // em dash
      {U"\u2026", "...", false},    // ellipsis types three dots
      {U"\u00D7", "x", false},      // multiplication sign
      {U"\u00A9", "(C)", false},    // copyright
      {U"\u00AE", "(R)", false},    // registered
      {U"\u2122", "(TM)", false},   // trade mark
      {U"\u20AC", "EUR", false},    // euro sign
      {U"\u0153", "oe", false},     // oe ligature
      {U"\u00F0", "d", false},      // eth
      {U"\u00FE", "th", false},     // thorn
      {U"\u041A", "K", false},      // Cyrillic Ka
      {U"\U0001F3B5", "", true},    // a musical-note emoji has no form
      {U"\u0301", "", false},       // a combining accent alone
      {U"\u0085", "", false},       // C1 control
      {U"\u200D", "", false},       // zero-width joiner
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << uint32_t(c.in[0]));
    std::string typed;
    for (const RawKey& k : KeysForTyped(c.in)) {
      EXPECT_EQ(k.kind, RawKey::Kind::Char);
      typed += static_cast<char>(k.value);
    }
    EXPECT_EQ(typed, c.keys);
    EXPECT_EQ(RefusedWhenTyped(c.in), c.bell);
  }
}

// Bytes typed under a locale that is not UTF-8 are read in its own set;
// plain ASCII (the C locale) takes bytes 128-255 as code page 437.
TEST(CharsetDecoder, ReadsTheLocalesCharacterSet) {
  struct Case {
    const char* codeset;
    std::string bytes;
    std::u32string chars;
  } cases[] = {
      {"ISO-8859-1", "\xC1g\xE6tis", U"\u00C1g\u00E6tis"},
      {"ISO-8859-15", "\xA4\xBC", U"\u20AC\u0152"},
      {"ANSI_X3.4-1968", "\x82\xE1\xB0z", U"\u00E9\u00DF\u2591z"},
      // A UTF-8 terminal under the C locale is still understood; a lead byte
      // that no continuation follows is code page 437 after all.
      {"ANSI_X3.4-1968",
       "\xC3\xA9\xC3"
       "a\xE2\x94\x80",
       U"\u00E9\u251Ca\u2500"},
      {"ANSI_X3.4-1968", "\xE0\x80\xAF", U"\u03B1\u00C7\u00BB"},  // overlong: three codes
      {"EUC-JP", "\xA4\xA2x", U"\u3042x"},
      // Esc cuts an unfinished character short and comes through itself.
      {"EUC-JP",
       "\xA4\x1B"
       "a",
       U"\x1B"
       "a"},
      {"UTF-8", "\xC3\xA9\xFF!", U"\u00E9!"},  // a byte that is no character is dropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codeset);
    CharsetDecoder d(c.codeset);
    ASSERT_TRUE(d.usable());
    std::u32string got;
    for (char b : c.bytes) got += d.Feed(uint8_t(b));
    got += d.Flush();
    EXPECT_TRUE(got == c.chars);
  }
  EXPECT_FALSE(CharsetDecoder("NO-SUCH-SET").usable());
  // In the C locale every byte from 128 typed on its own comes back as its
  // own code.
  CharsetDecoder ascii("ANSI_X3.4-1968");
  for (int b = 128; b < 256; ++b) {
    std::u32string ch = ascii.Feed(uint8_t(b));
    if (ch.empty()) ch = ascii.Flush();
    ASSERT_EQ(ch.size(), 1u) << b;
    EXPECT_EQ(KeyForTypedChar(ch[0]), Char(uint8_t(b))) << b;
  }
}

TEST(KeysAfterEscape, DigitsAreFunctionKeysOtherKeysFollowEsc) {
  struct Case {
    std::optional<RawKey> next;
    RawKey first;
    std::optional<RawKey> then;
  } cases[] = {
      {std::nullopt, Char(27), std::nullopt},
      {Char('1'), Fn(1), std::nullopt},
      {Char('5'), Fn(5), std::nullopt},
      {Char('9'), Fn(9), std::nullopt},
      {Char('0'), Fn(10), std::nullopt},
      {Char('a'), Char(27), Char('a')},
      {Char(27), Char(27), Char(27)},
      {Ext(72), Char(27), Ext(72)},
      // A function key whose number happens to be a digit's code stays itself.
      {Fn(1), Char(27), Fn(1)},
      {Ext('1'), Char(27), Ext('1')},
  };
  for (const Case& c : cases) {
    EscapeKeys got = KeysAfterEscape(c.next);
    EXPECT_EQ(got.first, c.first);
    EXPECT_EQ(got.then, c.then);
  }
}

TEST(LookForCell, MapsDosColoursForEachDepth) {
  using D = ColourDepth;
  // Curses numbers: 0 black 1 red 2 green 3 yellow 4 blue 5 magenta 6 cyan
  // 7 white, 8-15 bright.
  struct Case {
    const char* name;
    uint8_t fg, bg;
    D depth;
    CellLook look;
  } cases[] = {
      {"yellow on blue", 14, 1, D::Sixteen, {11, 4}},
      {"red on brown", 4, 6, D::Sixteen, {1, 3}},
      {"cyan on magenta", 3, 5, D::Sixteen, {6, 5}},
      {"blinking white on light red", 31, 12, D::Sixteen, {15, 9, false, true}},
      {"background blink bit ignored", 7, 17, D::Sixteen, {7, 4}},
      {"bright fg in bold", 14, 1, D::Eight, {3, 4, true}},
      {"bright bg dimmed", 0, 11, D::Eight, {0, 6}},
      {"dark grey is bold black", 8, 0, D::Eight, {0, 0, true}},
      {"blinking light red", 28, 20, D::Eight, {1, 1, true, true}},
      {"red on red hidden", 4, 4, D::Sixteen, {7, 1, false, false, false, true}},
      {"grey on grey hidden", 7, 7, D::Eight, {0, 7, false, false, false, true}},
      {"light blue on blue shows", 9, 1, D::Eight, {4, 4, true}},
      {"mono grey on black", 7, 0, D::Mono, {}},
      {"mono black on grey", 0, 7, D::Mono, {-1, -1, false, false, true}},
      {"mono white on blue", 15, 1, D::Mono, {-1, -1, true}},
      {"mono blue on cyan", 1, 3, D::Mono, {-1, -1, false, false, true}},
      {"mono dark grey not bold", 8, 0, D::Mono, {}},
      {"mono blinking", 23, 0, D::Mono, {-1, -1, false, true}},
      {"mono hidden on black", 0, 0, D::Mono, {-1, -1, false, false, false, true}},
      {"mono hidden on grey", 7, 7, D::Mono, {-1, -1, false, false, true, true}},
  };
  for (const Case& c : cases) {
    CellLook got = LookForCell(c.fg, c.bg, c.depth);
    EXPECT_EQ(got, c.look) << c.name << ": got fg " << got.fg << " bg " << got.bg << " bold "
                           << got.bold << " blink " << got.blink << " reverse " << got.reverse
                           << " hidden " << got.hidden;
  }
}

TEST(AsciiGlyph, EveryCodeIsPrintableAscii) {
  for (int code = 0; code < 256; ++code) {
    char g = AsciiGlyph(static_cast<uint8_t>(code));
    EXPECT_TRUE(g >= 32 && g <= 126) << "code " << code;
  }
  struct Case {
    uint8_t code;
    char glyph;
  } cases[] = {{'A', 'A'}, {0, ' '},   {196, '-'}, {205, '='}, {179, '|'}, {186, '|'},
               {201, '+'}, {185, '+'}, {219, '#'}, {130, 'e'}, {255, ' '}};
  for (const Case& c : cases) EXPECT_EQ(AsciiGlyph(c.code), c.glyph) << int(c.code);
}

}  // namespace
}  // namespace vellora
