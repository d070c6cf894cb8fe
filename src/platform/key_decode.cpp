// Terminal-free decoding for the terminal front end.
#include "platform/key_decode.h"

#include <iconv.h>
#include <strings.h>

#include <cerrno>

#include "platform/cp437.h"
#include "platform/transliterate.h"

namespace vellora {

namespace {

bool IsAsciiCodeset(const std::string& codeset) {
  for (const char* name : {"ANSI_X3.4-1968", "ASCII", "US-ASCII", "646", ""})
    if (strcasecmp(codeset.c_str(), name) == 0) return true;
  return false;
}

// Longest byte sequence of one character in the sets iconv offers.
constexpr size_t kMaxCharBytes = 8;

}  // namespace

CharsetDecoder::CharsetDecoder(const std::string& codeset) {
  if (IsAsciiCodeset(codeset)) {
    ascii_ = true;
    return;
  }
  iconv_t cd = iconv_open("UTF-32LE", codeset.c_str());
  if (cd != reinterpret_cast<iconv_t>(-1)) converter_ = cd;
}

CharsetDecoder::~CharsetDecoder() {
  if (converter_) iconv_close(static_cast<iconv_t>(converter_));
}

void CharsetDecoder::Reset() {
  pending_.clear();
  if (converter_) iconv(static_cast<iconv_t>(converter_), nullptr, nullptr, nullptr, nullptr);
}

std::u32string CharsetDecoder::Flush() {
  std::u32string out;
  if (ascii_)
    for (char b : pending_) out += Cp437ToUnicode(static_cast<uint8_t>(b));
  Reset();
  return out;
}

std::u32string CharsetDecoder::FeedAscii(uint8_t byte) {
  std::u32string out;
  if (!pending_.empty()) {
    if (byte < 0x80 || byte >= 0xC0) {
      // Not a continuation: what came before was code page 437 text.
      out = Flush();
    } else {
      pending_ += static_cast<char>(byte);
      const uint8_t lead = static_cast<uint8_t>(pending_[0]);
      const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      if (pending_.size() < length) return out;
      Utf8Decoder utf8;
      std::optional<char32_t> ch;
      for (char b : pending_) ch = utf8.Feed(static_cast<uint8_t>(b));
      if (!ch) return Flush();  // an overlong form or a surrogate
      pending_.clear();
      return std::u32string(1, *ch);
    }
  }
  if (byte >= 0xC2 && byte <= 0xF4) {
    pending_ += static_cast<char>(byte);
    return out;
  }
  out += byte < 0x80 ? static_cast<char32_t>(byte) : Cp437ToUnicode(byte);
  return out;
}

std::u32string CharsetDecoder::Feed(uint8_t byte) {
  if (byte < 32 || byte == 127) {
    // A control key (Esc above all) ends whatever was unfinished.
    std::u32string out = Flush();
    out += static_cast<char32_t>(byte);
    return out;
  }
  if (ascii_) return FeedAscii(byte);
  if (!converter_) return {};
  pending_ += static_cast<char>(byte);
  char* in = pending_.data();
  size_t inLeft = pending_.size();
  unsigned char out[8];
  char* outPtr = reinterpret_cast<char*>(out);
  size_t outLeft = sizeof out;
  size_t rc = iconv(static_cast<iconv_t>(converter_), &in, &inLeft, &outPtr, &outLeft);
  const size_t produced = sizeof out - outLeft;
  if (rc == static_cast<size_t>(-1) && errno == EINVAL && produced == 0) {
    // The character is not complete yet.
    if (pending_.size() >= kMaxCharBytes) Reset();
    return {};
  }
  if (rc == static_cast<size_t>(-1) && produced == 0) {
    Reset();  // bytes that make no character in this set
    return {};
  }
  pending_.clear();
  if (produced < 4) return {};  // a shift sequence, no character
  return std::u32string(1, static_cast<char32_t>(out[0] | (out[1] << 8) | (out[2] << 16) |
                                                 (static_cast<char32_t>(out[3]) << 24)));
}

std::optional<char32_t> Utf8Decoder::Feed(uint8_t byte) {
  if (byte >= 0x80 && byte < 0xC0) {      // continuation byte
    if (need_ == 0) return std::nullopt;  // stray
    value_ = (value_ << 6) | (byte & 0x3F);
    if (--need_ > 0) return std::nullopt;
    if (value_ < min_ || value_ > 0x10FFFF || (value_ >= 0xD800 && value_ <= 0xDFFF))
      return std::nullopt;
    return value_;
  }
  // Any other byte ends an unfinished sequence, which is dropped.
  need_ = 0;
  if (byte < 0x80) return static_cast<char32_t>(byte);
  if (byte >= 0xC2 && byte <= 0xDF) {
    value_ = byte & 0x1F;
    need_ = 1;
    min_ = 0x80;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    value_ = byte & 0x0F;
    need_ = 2;
    min_ = 0x800;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    value_ = byte & 0x07;
    need_ = 3;
    min_ = 0x10000;
  }
  // C0, C1 and F5-FF never start a valid sequence.
  return std::nullopt;
}

std::string Utf8ToCp437(std::string_view utf8) {
  std::string out;
  Utf8Decoder decoder;
  for (char c : utf8) {
    std::optional<char32_t> ch = decoder.Feed(static_cast<uint8_t>(c));
    if (!ch) continue;
    if (std::optional<uint8_t> code = UnicodeToCp437(*ch)) out += static_cast<char>(*code);
  }
  return out;
}

std::vector<RawKey> KeysForTyped(std::u32string_view typed) {
  auto key = [](uint8_t v) { return RawKey{RawKey::Kind::Char, v}; };
  if (typed.empty() || typed[0] == 0) return {};
  const char32_t ch = typed[0];
  if (ch == '\r' || ch == '\n') return {key(13)};
  if (ch == 127 || ch == 8) return {key(8)};
  if (ch < 32) return {key(static_cast<uint8_t>(ch))};
  if (ch >= 0x80 && ch < 0xA0) return {};  // C1 controls
  Cp437Text text;
  ToCp437(typed, text);
  std::vector<RawKey> keys;
  if (text.refused) return keys;
  for (char c : text.text) {
    // A transliteration never types a control code.
    if (static_cast<uint8_t>(c) < 32 || c == 127) continue;
    keys.push_back(key(static_cast<uint8_t>(c)));
  }
  return keys;
}

std::optional<RawKey> KeyForTypedChar(char32_t ch) {
  std::vector<RawKey> keys = KeysForTyped(std::u32string_view(&ch, 1));
  if (keys.size() != 1) return std::nullopt;
  return keys[0];
}

bool RefusedWhenTyped(std::u32string_view typed) {
  if (typed.empty() || typed[0] < 0xA0) return false;  // NUL, controls and C1 controls
  Cp437Text text;
  ToCp437(typed, text);
  return text.refused.has_value();
}

EscapeKeys KeysAfterEscape(std::optional<RawKey> next) {
  const RawKey esc{RawKey::Kind::Char, 27};
  if (next && next->kind == RawKey::Kind::Char && next->value >= '0' && next->value <= '9') {
    int digit = next->value - '0';
    return {RawKey{RawKey::Kind::Function, static_cast<uint8_t>(digit == 0 ? 10 : digit)},
            std::nullopt};
  }
  return {esc, next};
}

int DosToCursesColour(int dos) {
  static constexpr int kLow[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return (dos & 8) | kLow[dos & 7];
}

namespace {

// Perceived brightness of a DOS colour, from the usual palette: each colour
// bit gives two thirds of full strength, the bright bit the last third, and
// brown is dark yellow (half green).
int Luminance(int dos) {
  int extra = (dos & 8) ? 0x55 : 0;
  int r = ((dos & 4) ? 0xAA : 0) + extra;
  int g = ((dos & 2) ? 0xAA : 0) + extra;
  int b = ((dos & 1) ? 0xAA : 0) + extra;
  if ((dos & 7) == 6) g = 0x55 + extra;
  return 30 * r + 59 * g + 11 * b;
}

}  // namespace

CellLook LookForCell(uint8_t fg, uint8_t bg, ColourDepth depth) {
  CellLook look;
  int f = fg & 15;
  int b = bg & 15;
  look.blink = fg >= 16;
  switch (depth) {
    case ColourDepth::Sixteen:
      look.fg = DosToCursesColour(f);
      look.bg = DosToCursesColour(b);
      break;
    case ColourDepth::Eight:
      look.fg = DosToCursesColour(f & 7);
      look.bg = DosToCursesColour(b & 7);
      look.bold = (f & 8) != 0;
      break;
    case ColourDepth::Mono:
      if (f == b) {
        // Text in its own background colour is meant to be unseen; a light
        // background still shows as a reverse bar.
        look.hidden = true;
        look.reverse = Luminance(b) > Luminance(8);
      } else {
        look.reverse = Luminance(b) > Luminance(f);
      }
      // Bright colours other than dark grey stand out in bold.
      look.bold = !look.reverse && f >= 9;
      return look;
  }
  // Text in its own background colour shows as a blank. It is drawn in a
  // common pair with that background, so such cells need no pair of their
  // own (an 8-colour terminal has one pair too few for every combination).
  if (look.fg == look.bg && !look.bold) {
    look.hidden = true;
    look.fg = look.bg == 7 ? 0 : 7;
  }
  return look;
}

char AsciiGlyph(uint8_t code) {
  static constexpr std::string_view kLowGlyphs = " oo*****#o#*****><|!PS-|^v><L-^v";
  static constexpr std::string_view kHighGlyphs =
      "CueaaaaceeeiiiAA"   // 128
      "EaAooouuyOUcLYPf"   // 144
      "aiounNao?--%%!<>"   // 160
      "###|++++++|+++++"   // 176
      "++++-++++++++=++"   // 192
      "+++++++++++#####"   // 208
      "aBGpSsutFTOd8fen"   // 224
      "=+><||/~o..vn2# ";  // 240
  static_assert(kLowGlyphs.size() == 32 && kHighGlyphs.size() == 128);
  if (code < 32) return kLowGlyphs[code];
  if (code == 127) return '^';
  if (code < 127) return static_cast<char>(code);
  return kHighGlyphs[code - 128];
}

}  // namespace vellora
