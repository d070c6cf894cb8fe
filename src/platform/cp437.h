// Code page 437: the glyph of every one of the 256 codes, and the way back
// from Unicode for typed characters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellora {

// The Unicode glyph shown for a code; codes 0-31 and 127 have visible glyphs
// too (0 shows as a blank), so no byte reaches a terminal as a control code.
char32_t Cp437ToUnicode(uint8_t code);

// The code of a character in code page 437, or nothing when the code page
// lacks it (see platform/transliterate.h for what is done then). Control
// characters below 32 map to themselves.
std::optional<uint8_t> UnicodeToCp437(char32_t ch);

void AppendUtf8(std::string& out, char32_t ch);

// Whether every character of the text is plain ASCII (32-126), which is
// the same in code page 437 and UTF-8.
bool IsPlainAscii(std::string_view text);

// Text for a text file or a printer: printable codes as UTF-8 glyphs;
// line ends and form feeds are added by the writer, not taken from here.
std::string Cp437ToUtf8(std::string_view text);
void AppendCp437AsUtf8(std::string& out, std::string_view text);

}  // namespace vellora
