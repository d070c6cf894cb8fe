// Code page 437 to Unicode and back.
#include "platform/cp437.h"

#include <array>
#include <cstring>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vellora {

namespace {

// Translates single codes through two glyph tables, and whole texts by copying plain ASCII
// unchanged and sending each remaining byte through its glyph into UTF-8. The way back is a hash
// map made from the upper table alone, since codes 32 to 126 equal their Unicode values. The
// plain-text test and the converter share one word-wide check, so long ASCII runs cost little.
constexpr std::array<char32_t, 32> kLow = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC'};

// Indexed by code minus 128, so entry 2, U+00E9, is code 130. The order is the mapping: a moved
// entry changes both directions.
constexpr std::array<char32_t, 128> kHigh = {
    // 128-143
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    // 144-159
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    // 160-175
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    // 176-191
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    // 192-207
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    // 208-223
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    // 224-239
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    // 240-255
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0'};

// Built on the first call and kept for the life of the program.
const std::unordered_map<char32_t, uint8_t>& ReverseMap() {
  static const std::unordered_map<char32_t, uint8_t> map = [] {
    std::unordered_map<char32_t, uint8_t> m;
    for (int i = 0; i < 128; ++i) m.emplace(kHigh[i], static_cast<uint8_t>(128 + i));
    return m;
  }();
  return map;
}

}  // namespace

char32_t Cp437ToUnicode(uint8_t code) {
  if (code < 32) return kLow[code];
  if (code == 127) return U'\u2302';
  // 127 has to be settled before this, or it would reach the last line and index the upper table
  // at -1.
  if (code < 127) return code;
  return kHigh[code - 128];
}

std::optional<uint8_t> UnicodeToCp437(char32_t ch) {
  // 127 itself is not in the map and gives nothing, as do the glyphs shown for codes 1-31 and 127.
  if (ch < 127) return static_cast<uint8_t>(ch);
  const auto& map = ReverseMap();
  auto it = map.find(ch);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // U+00E9 becomes C3 A9: its top bits, 3, go into the lead byte and its low six, 0x29, into the
    // second.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string Cp437ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendCp437AsUtf8(out, text);
  return out;
}

namespace {

// Whether none of the 8 bytes of `w` is below 32 or above 126.
bool AllPlain(uint64_t w) {
  // One 0x01 and one 0x80 in every byte; this kHigh hides the glyph table.
  constexpr uint64_t kOnes = ~uint64_t{0} / 255, kHigh = kOnes * 128;
  // Subtracting 32 sets the top bit of a byte below 32: 31 gives 0xFF, 32 gives 0. A borrow can
  // spoil only bytes above one already flagged, so the answer for the whole word holds.
  const uint64_t below32 = (w - kOnes * 32) & ~w & kHigh;
  // Adding 1 lifts 127 to 128, while 126 stays below; the OR catches bytes from 128 up, including
  // 255, whose sum carries.
  const uint64_t above126 = ((w + kOnes * (127 - 126)) | w) & kHigh;
  return (below32 | above126) == 0;
}

}  // namespace

bool IsPlainAscii(std::string_view text) {
  size_t i = 0;
#if defined(__SSE2__)
  // Every report line is told here: sixteen characters at a time, the last
  // sixteen overlapping those before.
  if (text.size() >= 16) {
    auto plain16 = [](const char* p) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // Bytes below 32 wrap round to 224 or more, so one unsigned upper limit tests both ends of
      // the range.
      const __m128i low = _mm_sub_epi8(b, _mm_set1_epi8(32));  // 32-126 become 0-94
      return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(low, _mm_set1_epi8(94)), low)) == 0xFFFF;
    };
    for (; i + 16 <= text.size(); i += 16)
      if (!plain16(text.data() + i)) return false;
    // With 20 characters the loop covers 0-15 and this covers 4-19. It needs at least 16
    // characters, or it would read before the text.
    return i == text.size() || plain16(text.data() + text.size() - 16);
  }
#endif
  for (uint64_t w; i + 8 <= text.size(); i += 8) {
    // Copied because the text may not be aligned for a 64-bit read; byte order does not matter, as
    // every byte gets the same test.
    std::memcpy(&w, text.data() + i, 8);
    if (!AllPlain(w)) return false;
  }
  for (; i < text.size(); ++i)
    if (static_cast<uint8_t>(text[i]) < 32 || static_cast<uint8_t>(text[i]) >= 127) return false;
  return true;
}

void AppendCp437AsUtf8(std::string& out, std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // Runs of plain ASCII are copied whole, found eight bytes at a time.
    size_t j = i;
    for (uint64_t w; j + 8 <= text.size(); j += 8) {
      std::memcpy(&w, text.data() + j, 8);
      // The word holds a byte that is not plain; the loop below finds which one.
      if (!AllPlain(w)) break;
    }
    while (j < text.size() && static_cast<uint8_t>(text[j]) >= 32 &&
           static_cast<uint8_t>(text[j]) < 127)
      ++j;
    out.append(text.data() + i, j - i);
    // Converts one byte and moves past it, so each round advances. A line feed, code 10, becomes
    // the glyph U+25D9, bytes E2 97 99, not a line end.
    if (j < text.size()) AppendUtf8(out, Cp437ToUnicode(static_cast<uint8_t>(text[j++])));
    i = j;
  }
}

}  // namespace vellora
