// Field codecs.
#include "storage/codec.h"

#include <cassert>
#include <cmath>
#include <cstring>

namespace vellora::storage {

namespace {

// Splits |value| into a mantissa of `bits` bits (top bit set) and an MBF
// exponent, rounding to nearest. Returns false for zero and underflow.
bool Normalise(double mag, int bits, uint64_t& mantissa, int& exponent) {
  // Written as a negated test so that NaN fails it as well. Infinity is refused too, so it encodes
  // as zero and not as the largest magnitude.
  if (!(mag > 0) || !std::isfinite(mag)) return false;
  int x = 0;
  double m = std::frexp(mag, &x);  // mag = m * 2^x, 0.5 <= m < 1
  // value = (2m) * 2^(x-1) = (1+f) * 2^(e-129)  =>  e = x + 128
  double scaled = std::ldexp(m, bits);  // in [2^(bits-1), 2^bits)
  // With 56 bits a double's 53 significant bits fit exactly; with 24 bits the rounding can reach
  // 2^24 itself.
  uint64_t mant = static_cast<uint64_t>(std::nearbyint(scaled));
  // For 1.0, frexp gives m = 0.5 and x = 1, so e is 129 and a 24-bit mantissa is 2^23.
  int e = x + 128;
  // After a carry the mantissa is exactly 2^bits, so the shift loses nothing and the exponent
  // takes up the factor of two.
  if (mant >> bits) {  // rounding carried into a new bit
    mant >>= 1;
    ++e;
  }
  // Exponent 0 is the mark for zero, so the smallest exponent that can be stored is 1.
  if (e <= 0) return false;
  // The exponent has one byte: larger values become the largest magnitude, with all mantissa bits
  // set.
  if (e > 255) {
    e = 255;
    mant = (uint64_t{1} << bits) - 1;
  }
  mantissa = mant;
  exponent = e;
  return true;
}

}  // namespace

std::array<uint8_t, 4> EncodeMbfSingle(double value) {
  std::array<uint8_t, 4> out{};
  uint64_t mant = 0;
  int e = 0;
  // The array is still all zeros here, and an exponent byte of 0 reads back as 0.
  if (!Normalise(std::fabs(value), 24, mant, e)) return out;
  out[0] = static_cast<uint8_t>(mant & 0xFF);
  out[1] = static_cast<uint8_t>((mant >> 8) & 0xFF);
  // The mantissa's top bit is set in every normalised value, so it is not stored and the sign
  // takes its place. -1.5 gives the bytes 00 00 C0 81.
  out[2] = static_cast<uint8_t>((mant >> 16) & 0x7F);
  if (std::signbit(value)) out[2] |= 0x80;
  out[3] = static_cast<uint8_t>(e);
  return out;
}

double DecodeMbfSingle(std::span<const uint8_t, 4> b) {
  // The exponent byte alone decides; sign and fraction bits are ignored when it is 0.
  if (b[3] == 0) return 0.0;
  uint64_t mant =
      (static_cast<uint64_t>(0x80 | (b[2] & 0x7F)) << 16) | (uint64_t{b[1]} << 8) | b[0];
  // The mantissa is a whole number with 23 bits below its leading one, hence the extra 23: for 1.0
  // it is 2^23 * 2^(129 - 129 - 23).
  double v = std::ldexp(static_cast<double>(mant), b[3] - 129 - 23);
  return (b[2] & 0x80) ? -v : v;
}

std::array<uint8_t, 8> EncodeMbfDouble(double value) {
  std::array<uint8_t, 8> out{};
  uint64_t mant = 0;
  int e = 0;
  if (!Normalise(std::fabs(value), 56, mant, e)) return out;
  for (int i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>((mant >> (8 * i)) & 0xFF);
  // Bits 48 to 54 go here; bit 55 is the implied leading one that DecodeMbfDouble puts back.
  out[6] = static_cast<uint8_t>((mant >> 48) & 0x7F);
  if (std::signbit(value)) out[6] |= 0x80;
  out[7] = static_cast<uint8_t>(e);
  return out;
}

double DecodeMbfDouble(std::span<const uint8_t, 8> b) {
  if (b[7] == 0) return 0.0;
  uint64_t mant = static_cast<uint64_t>(0x80 | (b[6] & 0x7F)) << 48;
  for (int i = 0; i < 6; ++i) mant |= uint64_t{b[i]} << (8 * i);
  // 56 significant bits round to the double's 53 on conversion.
  double v = std::ldexp(static_cast<double>(mant), b[7] - 129 - 55);
  return (b[6] & 0x80) ? -v : v;
}

int GetInt16(std::span<const uint8_t> rec, Field f) {
  assert(f.width == 2 && f.offset + 2 <= static_cast<int>(rec.size()));
  // The cast to int16_t restores the sign: the bytes FF FF give -1, not 65535.
  return static_cast<int16_t>(rec[f.offset] | (rec[f.offset + 1] << 8));
}

void PutInt16(std::span<uint8_t> rec, Field f, int value) {
  assert(f.width == 2 && f.offset + 2 <= static_cast<int>(rec.size()));
  // A value outside the 16-bit range keeps its low 16 bits, so 40000 would read back as -25536.
  uint16_t v = static_cast<uint16_t>(static_cast<int16_t>(value));
  rec[f.offset] = static_cast<uint8_t>(v & 0xFF);
  rec[f.offset + 1] = static_cast<uint8_t>(v >> 8);
}

double GetSingle(std::span<const uint8_t> rec, Field f) {
  // The field may be wider than a single; only its first four bytes are read, and PutSingle leaves
  // the rest as they are.
  assert(f.width >= 4 && f.offset + 4 <= static_cast<int>(rec.size()));
  return DecodeMbfSingle(rec.subspan(static_cast<size_t>(f.offset)).first<4>());
}

void PutSingle(std::span<uint8_t> rec, Field f, double value) {
  assert(f.width >= 4 && f.offset + 4 <= static_cast<int>(rec.size()));
  auto b = EncodeMbfSingle(value);
  std::memcpy(rec.data() + f.offset, b.data(), 4);
}

double GetDouble(std::span<const uint8_t> rec, Field f) {
  assert(f.width == 8 && f.offset + 8 <= static_cast<int>(rec.size()));
  return DecodeMbfDouble(rec.subspan(static_cast<size_t>(f.offset)).first<8>());
}

void PutDouble(std::span<uint8_t> rec, Field f, double value) {
  assert(f.width == 8 && f.offset + 8 <= static_cast<int>(rec.size()));
  auto b = EncodeMbfDouble(value);
  std::memcpy(rec.data() + f.offset, b.data(), 8);
}

std::string GetText(std::span<const uint8_t> rec, Field f) {
  assert(f.offset + f.width <= static_cast<int>(rec.size()));
  return std::string(reinterpret_cast<const char*>(rec.data() + f.offset),
                     static_cast<size_t>(f.width));
}

void PutText(std::span<uint8_t> rec, Field f, std::string_view text) {
  assert(f.offset + f.width <= static_cast<int>(rec.size()));
  // A longer text is cut here; a shorter one is padded below, so no byte of the field keeps its
  // former content.
  size_t n = std::min(text.size(), static_cast<size_t>(f.width));
  std::memcpy(rec.data() + f.offset, text.data(), n);
  std::memset(rec.data() + f.offset + n, ' ', static_cast<size_t>(f.width) - n);
}

std::string TrimRight(std::string_view s) {
  size_t end = s.size();
  while (end > 0 && s[end - 1] == ' ') --end;
  // A text of blanks alone gives an empty string.
  return std::string(s.substr(0, end));
}

std::string UpperName(std::string_view s) {
  std::string out(s);
  // Only the 26 ASCII letters change, whatever the locale; code page 437 letters above 127 pass
  // through as they are.
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace vellora::storage
