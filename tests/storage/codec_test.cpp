// Field codecs: Microsoft Binary Format singles and doubles, 2-byte
// integers and fixed-width text.
#include "storage/codec.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace vellora::storage {
namespace {

// Gives the bytes in stored order as two-digit uppercase hex with single blanks between, so a
// failed comparison prints readably.
template <size_t N>
std::string Hex(const std::array<uint8_t, N>& b) {
  std::string s;
  // Room for a blank, two digits and the terminating zero, the longest piece written per byte.
  char buf[4];
  for (size_t i = 0; i < N; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
    s += buf;
  }
  return s;
}

// The last byte is the exponent plus 128, for a fraction from 0.5 up to 1. The top bit of the byte
// before it holds the sign in place of the fraction's leading 1, which is always set and so not
// stored. Example: 5 is 0.625 * 2^3, giving exponent 0x83; 0.625 is binary .101, and without its
// first 1 the top fraction byte is 0x20. For -80, or -0.625 * 2^7, the exponent is 0x87 and the
// sign bit turns 0x20 into 0xA0.
TEST(MbfSingle, EncodesTheKnownValues) {
  struct Case {
    double value;
    const char* bytes;
  } cases[] = {
      {1, "00 00 00 81"},
      {5, "00 00 20 83"},
      {80, "00 00 20 87"},
      {-1, "00 00 80 81"},
      {0, "00 00 00 00"},
      {0.5, "00 00 00 80"},
      {7, "00 00 60 83"},
      {-80, "00 00 A0 87"},
      {12.5, "00 00 48 84"},
      // Rounding that carries into the exponent.
      {0.99999999, "00 00 00 81"},
      // Too small for the format: zero; too large: the largest magnitude.
      {1e-45, "00 00 00 00"},
      {1e39, "FF FF 7F FF"},
      {-1e39, "FF FF FF FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Hex(EncodeMbfSingle(c.value)), c.bytes);
  }
}

// A zero exponent byte means zero whatever the other bytes hold, so the cases with a nonzero
// fraction or a set sign bit must also give 0.
TEST(MbfSingle, DecodesTheKnownValuesAndExponentZeroAsZero) {
  struct Case {
    std::array<uint8_t, 4> bytes;
    double value;
  } cases[] = {
      {{0x00, 0x00, 0x00, 0x81}, 1},
      {{0x00, 0x00, 0x20, 0x83}, 5},
      {{0x00, 0x00, 0x20, 0x87}, 80},
      {{0x00, 0x00, 0x80, 0x81}, -1},
      {{0x00, 0x00, 0x60, 0x83}, 7},
      {{0xFF, 0xFF, 0xFF, 0x00}, 0},
      {{0x12, 0x34, 0x80, 0x00}, 0},
      {{0x00, 0x00, 0x00, 0x00}, 0},
      // The fraction's low bytes count: 1 + 2^-23.
      {{0x01, 0x00, 0x00, 0x81}, 1 + std::ldexp(1.0, -23)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.bytes));
    EXPECT_EQ(DecodeMbfSingle(c.bytes), c.value);
  }
}

// 16777217 is 2^24 + 1 and needs 25 bits. It lies halfway between two singles, and the cast to
// float gives 16777216, so the encoder must settle ties the same way.
TEST(MbfSingle, StoresTheNearestRepresentableValue) {
  // A single holds 24 significant bits like an IEEE float, so the nearest
  // representable value is what float() gives.
  for (double v : {0.1, 12.5, 1234567.0, 1234567.8, -3.3, 16777217.0, 99999.99, 1e-30, 3e30,
                   2.0 / 3.0, -0.007}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(DecodeMbfSingle(EncodeMbfSingle(v)), static_cast<double>(static_cast<float>(v)));
  }
}

TEST(MbfDouble, EncodesDecodesAndRoundTripsEveryDouble) {
  EXPECT_EQ(Hex(EncodeMbfDouble(1)), "00 00 00 00 00 00 00 81");
  EXPECT_EQ(Hex(EncodeMbfDouble(-5)), "00 00 00 00 00 00 A0 83");
  EXPECT_EQ(Hex(EncodeMbfDouble(0)), "00 00 00 00 00 00 00 00");
  EXPECT_EQ(DecodeMbfDouble(std::array<uint8_t, 8>{0, 0, 0, 0, 0, 0, 0, 0x81}), 1);
  EXPECT_EQ(DecodeMbfDouble(std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 0xFF, 0}), 0);
  // 55 fraction bits hold any double's 52 exactly.
  for (double v : {0.1, 12.5, 1234567.0, -98765.4321, 1e-30, 123456789012.25, 1.0 / 3.0}) {
    SCOPED_TRACE(v);
    // Exact equality is right here because each value also lies within the range of the one-byte
    // exponent, which is narrower than that of an IEEE double.
    EXPECT_EQ(DecodeMbfDouble(EncodeMbfDouble(v)), v);
  }
}

TEST(RecordFields, IntegersAreTwoBytesLittleEndianTwosComplement) {
  struct Case {
    int value;
    uint8_t lo, hi;
  } cases[] = {
      {0, 0x00, 0x00},  {1, 0x01, 0x00},     {258, 0x02, 0x01},    {-1, 0xFF, 0xFF},
      {-2, 0xFE, 0xFF}, {32767, 0xFF, 0x7F}, {-32768, 0x00, 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The 0xEE filler on both sides of the field shows any byte written outside it. For 258, which
    // is 1 * 256 + 2, the middle must read 02 01.
    std::vector<uint8_t> rec(6, 0xEE);
    PutInt16(rec, Field{2, 2}, c.value);
    EXPECT_EQ(rec, (std::vector<uint8_t>{0xEE, 0xEE, c.lo, c.hi, 0xEE, 0xEE}));
    EXPECT_EQ(GetInt16(rec, Field{2, 2}), c.value);
  }
}

TEST(RecordFields, NumbersGoAtTheirOffsetAndLeaveTheRestAlone) {
  std::vector<uint8_t> rec(14, 0xEE);
  PutSingle(rec, Field{2, 4}, 7);
  // The double starts right after the single's last byte and ends with the record, so a write one
  // byte too long would damage a neighbour or overrun the buffer.
  PutDouble(rec, Field{6, 8}, 1);
  EXPECT_EQ(rec, (std::vector<uint8_t>{0xEE, 0xEE, 0x00, 0x00, 0x60, 0x83, 0, 0, 0, 0, 0, 0, 0x00,
                                       0x81}));
  EXPECT_EQ(GetSingle(rec, Field{2, 4}), 7);
  EXPECT_EQ(GetDouble(rec, Field{6, 8}), 1);
  // A single read from a wider area uses its first four bytes.
  EXPECT_EQ(GetSingle(rec, Field{2, 8}), 7);
}

TEST(RecordFields, TextIsLeftJustifiedBlankPaddedAndCut) {
  struct Case {
    const char* text;
    const char* stored;
  } cases[] = {
      {"JAZZ", "JAZZ    "},           {"", "        "},
      {"ABCDEFGHIJ", "ABCDEFGH"},     {" LEAD", " LEAD   "},
      {"\xB0\xDB", "\xB0\xDB      "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<uint8_t> rec(12, 'x');
    PutText(rec, Field{2, 8}, c.text);
    // The two x bytes on each side must survive even when the ten-character text is cut to eight.
    EXPECT_EQ(std::string(rec.begin(), rec.end()), std::string("xx") + c.stored + "xx");
    // Reading returns the full width with its padding; dropping the blanks is left to TrimRight.
    EXPECT_EQ(GetText(rec, Field{2, 8}), c.stored);
  }
  // Stored bytes come back as they are, zero bytes included.
  std::vector<uint8_t> zeros(4, 0);
  EXPECT_EQ(GetText(zeros, Field{0, 4}), std::string(4, '\0'));
  EXPECT_EQ(TrimRight("MUSIC.DAT     "), "MUSIC.DAT");
  // Leading and inner blanks are part of the text and stay.
  EXPECT_EQ(TrimRight(" A B  "), " A B");
}

}  // namespace
}  // namespace vellora::storage
