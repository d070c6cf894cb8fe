// Field codecs of the record files: Microsoft Binary Format singles and
// doubles, 2-byte little-endian integers and fixed-width code page 437 text.
//
// MBF single (4 bytes, file order):   MBF double (8 bytes):
//   byte 0-1  fraction, low bytes       byte 0-5  fraction, low bytes
//   byte 2    bit 7 sign, bits 0-6      byte 6    bit 7 sign, bits 0-6
//             fraction, high bits                 fraction, high bits
//   byte 3    exponent, bias 128        byte 7    exponent, bias 128
// value = (-1)^sign * (1 + f / 2^23) * 2^(e - 129); e = 0 means 0.
// (For the double the fraction has 55 bits.)
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vellora::storage {

// A field of a record: its byte offset and width.
struct Field {
  int offset;
  int width;
};

// Nearest representable MBF single of `value`; 0, values too small and
// non-numbers give four zero bytes, values too large the largest magnitude.
std::array<uint8_t, 4> EncodeMbfSingle(double value);
double DecodeMbfSingle(std::span<const uint8_t, 4> bytes);
std::array<uint8_t, 8> EncodeMbfDouble(double value);
double DecodeMbfDouble(std::span<const uint8_t, 8> bytes);

int GetInt16(std::span<const uint8_t> rec, Field f);
void PutInt16(std::span<uint8_t> rec, Field f, int value);
double GetSingle(std::span<const uint8_t> rec, Field f);
void PutSingle(std::span<uint8_t> rec, Field f, double value);
double GetDouble(std::span<const uint8_t> rec, Field f);
void PutDouble(std::span<uint8_t> rec, Field f, double value);
// The field's bytes exactly as stored.
std::string GetText(std::span<const uint8_t> rec, Field f);
// The same without a copy; valid while the record buffer is.
inline std::string_view TextView(std::span<const uint8_t> rec, Field f) {
  return {reinterpret_cast<const char*>(rec.data() + f.offset), static_cast<size_t>(f.width)};
}
// Left-justified, blank-padded, cut to the width.
void PutText(std::span<uint8_t> rec, Field f, std::string_view text);

// A text as a file name or setting: trailing blanks dropped.
std::string TrimRight(std::string_view s);

// Letters a-z as A-Z: names typed for files are upper-cased, so a catalog
// or report is the same file whatever case it was typed in, as on the
// systems whose file names knew no case.
std::string UpperName(std::string_view s);

}  // namespace vellora::storage
