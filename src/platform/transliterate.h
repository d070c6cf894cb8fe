// Unicode text to code page 437, the one way the keyboard and the imports
// take: composed first (NFC, so "e" and a combining acute are one "é"),
// then each character's code page 437 code, then a transliteration of what
// has none: punctuation through ICU's Latin-ASCII (’ as ', — as -), other
// signs and letters through glibc's tables under C.UTF-8 (€ as EUR, × as
// x, ø as o), and what neither gives, runs of other scripts, through ICU's
// Any-Latin; Latin-ASCII (Кино as Kino). Only a character none of these
// can give is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellora {

struct Cp437Text {
  std::string text;             // code page 437 bytes
  uint64_t transliterated = 0;  // characters given as a transliteration
  // The first character that has no form at all; `text` is then partial.
  std::optional<char32_t> refused;
};

// Converts `chars`. Characters below 128 are taken as they are (controls
// included: callers decide on those first); combining marks left over
// after composition and default-ignorable characters (zero-width joiners,
// variation selectors) are passed over, as the form passes over a typed
// accent. Safe to call from any thread.
void ToCp437(std::u32string_view chars, Cp437Text& out);

// Whether the character is a combining mark, which composes with the
// character before it.
bool IsCombiningMark(char32_t ch);

// Whether the character is a currency sign ($, €, £, ¥, ...).
bool IsCurrencySign(char32_t ch);

// Strict UTF-8 to code points; false for malformed text (an overlong form,
// a surrogate, a sequence cut short, a value past U+10FFFF).
bool DecodeUtf8(std::string_view utf8, std::u32string& out);

}  // namespace vellora
