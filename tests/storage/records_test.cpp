// Settings and control records: what each decodes from the stored bytes and
// what it writes back, byte by byte, with the bytes it does not interpret
// surviving.
#include "storage/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "storage/layout.h"

namespace vellora::storage {
namespace {

using Bytes = std::vector<uint8_t>;

// A record of `length` bytes preset to 0xEE with `at` placed from `offset`.
Bytes Rec(size_t length, std::initializer_list<std::pair<int, Bytes>> at) {
  Bytes r(length, 0xEE);
  for (const auto& [offset, bytes] : at) std::copy(bytes.begin(), bytes.end(), r.begin() + offset);
  return r;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(SettingsRecords, ColoursDecodeEncodeAndKeepBytes18To21) {
  Bytes rec = Rec(22, {{0, {15, 0, 1, 0}}, {4, Text("JAZZ.DAT      ")}, {18, {1, 2, 3, 4}}});
  ColoursRecord r = ColoursRecord::Decode(rec);
  EXPECT_EQ(r.foreground, 15);
  EXPECT_EQ(r.background, 1);
  EXPECT_EQ(r.catalogFileName, "JAZZ.DAT      ");

  Bytes same = rec;
  r.EncodeInto(same);
  EXPECT_EQ(same, rec);

  r.foreground = -2;
  r.background = 300;
  r.catalogFileName = "A:ABCDEFGH.DATXYZ";  // cut to the 14 of the field
  r.EncodeInto(rec);
  EXPECT_EQ(
      rec,
      Rec(22, {{0, {0xFE, 0xFF, 0x2C, 0x01}}, {4, Text("A:ABCDEFGH.DAT")}, {18, {1, 2, 3, 4}}}));
}

TEST(SettingsRecords, StartupFileNameReplacesANameBelowTheDigitZero) {
  struct Case {
    Bytes stored;
    const char* name;
  } cases[] = {
      {Bytes(14, 0), "MUSIC.DAT"},            // never written
      {Text("/JAZZ.DAT     "), "MUSIC.DAT"},  // "/" is 47
      {Text(" JAZZ.DAT     "), "MUSIC.DAT"},
      {Text("0JAZZ.DAT     "), "0JAZZ.DAT     "},        // "0" is 48 and passes
      {Text("\x80JAZZ.DAT     "), "\x80JAZZ.DAT     "},  // high codes are for later
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ColoursRecord::Decode(Rec(22, {{4, c.stored}})).StartupFileName(), c.name);
  }
}

TEST(SettingsRecords, FlagsDecodeEncodeAndKeepTheBytesBetween) {
  Bytes rec = Rec(22, {{0, {1, 0}}, {18, {0x34, 0x12}}});
  FlagsRecord r = FlagsRecord::Decode(rec);
  EXPECT_EQ(r.indexingFlag, 1);
  EXPECT_TRUE(r.indexingOn());
  EXPECT_EQ(r.launchMarker, 0x1234);

  r.indexingFlag = 2;  // any value but 1 is off
  EXPECT_FALSE(r.indexingOn());
  r.launchMarker = kLaunchValue;
  r.EncodeInto(rec);
  EXPECT_EQ(rec, Rec(22, {{0, {2, 0}}, {18, {static_cast<uint8_t>(kLaunchValue), 0}}}));
}

TEST(ControlRecords, CountsKeepTheStoredCountUntilOneIsSet) {
  // A count whose last fraction bits a double cannot hold: 12 plus 2^-55.
  const Bytes oddTwelve = {0x01, 0, 0, 0, 0, 0, 0x40, 0x84};
  Bytes rec = Rec(14, {{0, {5, 0}}, {2, oddTwelve}});
  CountsRecord r = CountsRecord::Decode(rec);
  EXPECT_EQ(r.levelCode, 5);
  EXPECT_EQ(std::floor(r.entryCount()), 12);

  r.levelCode = 3;
  r.EncodeInto(rec);
  EXPECT_EQ(rec, Rec(14, {{0, {3, 0}}, {2, oddTwelve}}));

  r.setEntryCount(12);
  r.EncodeInto(rec);
  EXPECT_EQ(rec, Rec(14, {{0, {3, 0}}, {2, {0, 0, 0, 0, 0, 0, 0x40, 0x84}}}));
  EXPECT_EQ(CountsRecord::Decode(rec).entryCount(), 12);
}

TEST(ControlRecords, NewestIsASingleFollowedByFourBlanks) {
  // As a catalog holds it before the newest entry was ever written: zeros.
  Bytes rec = Rec(14, {{2, Bytes(8, 0)}});
  NewestRecord r = NewestRecord::Decode(rec);
  EXPECT_EQ(r.newestEntry(), 0);
  Bytes same = rec;
  r.EncodeInto(same);
  EXPECT_EQ(same, rec);

  r.setNewestEntry(7);
  r.EncodeInto(rec);
  EXPECT_EQ(rec, Rec(14, {{2, {0x00, 0x00, 0x60, 0x83, ' ', ' ', ' ', ' '}}}));
  EXPECT_EQ(NewestRecord::Decode(rec).newestEntry(), 7);
}

TEST(ControlRecords, LabelsAreCutToTheirWidthsAndAbsentBelowCode32) {
  struct Case {
    int label;
    int record;
    Bytes rec;
    std::optional<std::string> want;
  } cases[] = {
      {0, 2, Rec(14, {{10, Text("MOOD")}}), "MOOD"},
      {0, 2, Rec(14, {{0, Text("MOOD")}, {10, {31, 'A', 'B', 'C'}}}), std::nullopt},
      {1, 7, Text("COMPOSER      "), "COMPOS"},
      {2, 8, Text("ENGINEER      "), "ENGINEER"},
      {3, 9, Text("              "), "     "},  // a blank label is a label
      {5, 11, Text("HIGHEST POSITI"), "HIGHEST POSIT"},
      {7, 13, Text(" IMPRINT      "), " IMPR"},
      {8, 14, Text("ABCDEFGHIJKLMN"), "ABCDEFGHIJKLMN "},  // widened to 15
      {9, 15, Text("MATRIX NUMBER "), "MATRIX NUM"},
      {9, 15, Bytes(14, 0), std::nullopt},  // never written
      {10, 3, Rec(14, {{2, Text("SHELF 12")}}), "SHELF 12"},
      {10, 3, Rec(14, {{2, {0x1F}}}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(labels::RecordOf(c.label), c.record);
    EXPECT_EQ(labels::Decode(c.label, c.rec), c.want);
  }
}

TEST(ControlRecords, ScreenedCountsAreWholeAndInRange) {
  struct Case {
    double stored, want;
  } cases[] = {
      {0, 0},
      {-3, 0},
      {7.9, 7},
      {16777215, 16777215},
      {16777216, 16777216},
      {16777217, 16777216},
      {1e30, 16777216},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {std::numeric_limits<double>::infinity(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(ScreenedCount(c.stored), c.want);
  }
}

}  // namespace
}  // namespace vellora::storage
