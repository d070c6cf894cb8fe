// Record layouts of the settings, control and data files, the derived file
// names, and bytes the program does not use surviving its writes.
#include "storage/layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "session/session.h"
#include "storage/catalog_files.h"

namespace vellora::storage {
namespace {

// The options hold back the start, so a test can put its own files in place first and then call
// Start() on the harness itself.
test::HarnessOptions NotStarted() {
  test::HarnessOptions o;
  o.start = false;
  return o;
}

// One field for Build to write, with the character that stands for it in the record image.
struct Placed {
  const char* name;
  Field field;
  char fill;
};

// Writes each text field with its own fill character into a record of
// `length` bytes preset to '?', so the record shows where every field went.
std::string Build(int length, const std::vector<Placed>& fields) {
  // A byte that no field covers keeps its '?', so a gap between two fields shows up in the
  // comparison with Image.
  std::vector<uint8_t> rec(static_cast<size_t>(length), '?');
  // The text is exactly as wide as the field, so no padding hides a wrong width. If two fields
  // overlap, the later one overwrites the earlier one and shortens its run.
  for (const Placed& p : fields) PutText(rec, p.field, std::string(p.field.width, p.fill));
  return std::string(rec.begin(), rec.end());
}

// Spells out the expected record as runs in disk order: {{2, 'A'}, {1, 'B'}} gives "AAB". Offsets
// follow from the widths before a run, so one wrong width moves everything after it.
std::string Image(std::initializer_list<std::pair<int, char>> widths) {
  std::string s;
  for (auto [w, c] : widths) s += std::string(static_cast<size_t>(w), c);
  return s;
}

// The ten widths add up to 144, the record length, so the fields must fill the record with no gap
// and no overlap.
TEST(Layouts, CatalogRecordFieldsSitAtTheirOffsets) {
  EXPECT_EQ(catalog::kRecordLength, 144);
  std::string rec = Build(catalog::kRecordLength, {
                                                      {"title", catalog::kTitle, 'T'},
                                                      {"artist", catalog::kArtist, 'A'},
                                                      {"year", catalog::kYearReleased, 'Y'},
                                                      {"note", catalog::kNote, 'N'},
                                                      {"value", catalog::kValue, 'V'},
                                                      {"catalog #", catalog::kCatalogNumber, 'C'},
                                                      {"status", catalog::kStatus, 's'},
                                                      {"next", catalog::kNextEntry, 'n'},
                                                      {"spare", catalog::kSpareLink, 'x'},
                                                      {"previous", catalog::kPreviousEntry, 'p'},
                                                  });
  // The order of the runs fixes the offsets: title at 0, artist at 40, year at 75, note at 79,
  // value at 114, catalog number at 122, status at 130, and the three links at 132, 136 and 140.
  EXPECT_EQ(rec, Image({{40, 'T'},
                        {35, 'A'},
                        {4, 'Y'},
                        {35, 'N'},
                        {8, 'V'},
                        {8, 'C'},
                        {2, 's'},
                        {4, 'n'},
                        {4, 'x'},
                        {4, 'p'}}));
}

// The year-end chart sits behind the status, at bytes 167 to 171, and not beside the highest chart
// at 115. The widths add up to 172, so a field moved elsewhere changes the image even though the
// length stays right.
TEST(Layouts, AdvancedRecordStoresYearEndChartLast) {
  EXPECT_EQ(advanced::kRecordLength, 172);
  std::string rec =
      Build(advanced::kRecordLength, {
                                         {"writer", advanced::kWriter, 'W'},
                                         {"producer", advanced::kProducer, 'P'},
                                         {"other", advanced::kOther, 'O'},
                                         {"type", advanced::kType, 'T'},
                                         {"highest", advanced::kHighestChart, 'H'},
                                         {"label", advanced::kLabel, 'L'},
                                         {"mfgr #", advanced::kMfgrCatalogNumber, 'M'},
                                         {"pressing", advanced::kPressingNumber, 'R'},
                                         {"status", advanced::kStatus, 's'},
                                         {"year end", advanced::kYearEndChart, 'Y'},
                                     });
  EXPECT_EQ(rec, Image({{30, 'W'},
                        {30, 'P'},
                        {40, 'O'},
                        {15, 'T'},
                        {5, 'H'},
                        {15, 'L'},
                        {15, 'M'},
                        {15, 'R'},
                        {2, 's'},
                        {5, 'Y'}}));
}

// The widths 5, 5, 5, 12, 8, 10 and 2 add up to 47, so this record has no spare bytes either.
TEST(Layouts, ProfessionalRecordFieldsSitAtTheirOffsets) {
  EXPECT_EQ(professional::kRecordLength, 47);
  std::string rec =
      Build(professional::kRecordLength, {
                                             {"time", professional::kTime, 'T'},
                                             {"intro", professional::kIntro, 'I'},
                                             {"outro", professional::kOutro, 'O'},
                                             {"rotation", professional::kRotation, 'R'},
                                             {"last played", professional::kLastPlayed, 'P'},
                                             {"location", professional::kLocation, 'L'},
                                             {"status", professional::kStatus, 's'},
                                         });
  EXPECT_EQ(rec, Image({{5, 'T'}, {5, 'I'}, {5, 'O'}, {12, 'R'}, {8, 'P'}, {10, 'L'}, {2, 's'}}));
}

TEST(Layouts, SettingsRecordsHoldColoursNameFlagAndMarker) {
  EXPECT_EQ(settings::kRecordLength, 22);
  // The 0xEE preset marks bytes that no Put call touched. The two settings records share one
  // length but hold different fields, so each is built and checked by itself.
  std::vector<uint8_t> one(22, 0xEE);
  PutInt16(one, settings::kForeground, 15);
  PutInt16(one, settings::kBackground, 1);
  PutText(one, settings::kCatalogFileName, "MUSIC.DAT");
  // Integers are stored low byte first: 15 becomes 15, 0 at bytes 0 and 1, and 1 becomes 1, 0 at
  // bytes 2 and 3.
  std::vector<uint8_t> expected = {15, 0, 1, 0};
  // The 9-character name is padded with spaces to the field's 14 bytes, 4 to 17. The last 4 bytes
  // of the 22 must still hold the preset.
  for (char c : std::string("MUSIC.DAT     ")) expected.push_back(static_cast<uint8_t>(c));
  expected.insert(expected.end(), 4, 0xEE);
  EXPECT_EQ(one, expected);

  std::vector<uint8_t> two(22, 0xEE);
  PutInt16(two, settings::kIndexingFlag, 1);
  // The two bytes of this value differ, so the check also catches a swapped byte order: 2 must
  // land at byte 18 and 1 at byte 19.
  PutInt16(two, settings::kLaunchMarker, 0x0102);
  expected.assign(22, 0xEE);
  expected[0] = 1;
  expected[1] = 0;
  expected[18] = 2;
  expected[19] = 1;
  EXPECT_EQ(two, expected);
}

// Control records use the same 14 bytes in different ways depending on the record, so the fields
// here overlap on purpose and each use gets a record of its own.
TEST(Layouts, ControlRecordsHoldLevelCountNewestAndLabels) {
  EXPECT_EQ(control::kRecordLength, 14);
  std::vector<uint8_t> counts(14, 0xEE);
  PutInt16(counts, control::kLevelCode, 3);
  PutDouble(counts, control::kEntryCount, 12);
  // The count is a double in Microsoft Binary Format at bytes 2 to 9, with the exponent in the
  // last byte. 12 is 0.75 * 2^4, which gives exponent 0x80 + 4 = 0x84; the leading mantissa bit is
  // implied, which leaves 0x40 below it.
  EXPECT_EQ(counts,
            (std::vector<uint8_t>{3, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x84, 0xEE, 0xEE, 0xEE, 0xEE}));
  std::vector<uint8_t> newest(14, 0xEE);
  PutSingle(newest, control::kNewestEntry, 7);
  PutText(newest, control::kNewestPadding, "");
  // The single takes bytes 2 to 5: 7 is 0.875 * 2^3, so the exponent is 0x83 and the byte below it
  // 0x60. The padding covers bytes 6 to 9, so together they span the 8 bytes that the count takes
  // in its record.
  EXPECT_EQ(newest, (std::vector<uint8_t>{0xEE, 0xEE, 0x00, 0x00, 0x60, 0x83, ' ', ' ', ' ', ' ',
                                          0xEE, 0xEE, 0xEE, 0xEE}));
  // The labels are built one at a time because the page-2 label spans all 14 bytes and would
  // overwrite the other two.
  EXPECT_EQ(Build(14, {{"note label", control::kNoteLabel, 'N'}}), std::string(10, '?') + "NNNN");
  EXPECT_EQ(Build(14, {{"location label", control::kLocationLabel, 'L'}}), "??LLLLLLLL????");
  EXPECT_EQ(Build(14, {{"page-2 label", control::kLabelText, 'W'}}), std::string(14, 'W'));
}

// The catalog name is what stands before the first ".", with a drive prefix kept. In "A.B.DAT"
// that dot is at index 1, so "B.D" gives way to "DA2" and the left-over "AT" stays, which makes
// "A.DA2AT".
TEST(DeriveFileNames, ReplacesTheExtensionAndCutsTheName) {
  // One stored name with the five names expected from it. A literal with \x82 before a "C" has to
  // be split in two, since a hex escape takes in all hex digits that follow it.
  struct Case {
    std::string stored;
    const char* file;
    const char* catalogName;
    const char* advanced;
    const char* professional;
    const char* control;
  } cases[] = {
      {"MUSIC.DAT     ", "MUSIC.DAT", "MUSIC", "MUSIC.DA2", "MUSIC.DA3", "MUSIC.FRC"},
      {"A:JAZZ.DAT", "A:JAZZ.DAT", "A:JAZZ", "A:JAZZ.DA2", "A:JAZZ.DA3", "A:JAZZ.FRC"},
      {"A:ABCDEFGH.DAT", "A:ABCDEFGH.DAT", "A:ABCDEFGH", "A:ABCDEFGH.DA2", "A:ABCDEFGH.DA3",
       "A:ABCDEFGH.FRC"},
      {"ROCK.OLD", "ROCK.OLD", "ROCK", "ROCK.DA2", "ROCK.DA3", "ROCK.FRC"},
      // Only the first "." counts; the three characters after it are replaced.
      {"A.B.DAT", "A.B.DAT", "A", "A.DA2AT", "A.DA3AT", "A.FRCAT"},
      // A character above 126 before the "." gives the default catalog ...
      {"MUS\x82"
       "C.DAT",
       "MUSIC.DAT", "MUSIC", "MUSIC.DA2", "MUSIC.DA3", "MUSIC.FRC"},
      {"\xFFJAZZ.DAT", "MUSIC.DAT", "MUSIC", "MUSIC.DA2", "MUSIC.DA3", "MUSIC.FRC"},
      // ... but not after it, nor one of 126 itself.
      {"JAZZ.D\x82T", "JAZZ.D\x82T", "JAZZ", "JAZZ.DA2", "JAZZ.DA3", "JAZZ.FRC"},
      {"JA~Z.DAT", "JA~Z.DAT", "JA~Z", "JA~Z.DA2", "JA~Z.DA3", "JA~Z.FRC"},
  };
  for (const Case& c : cases) {
    // The checks go on after a failure, so the trace tells which stored name a message belongs to.
    SCOPED_TRACE(c.stored);
    CatalogNames n = DeriveFileNames(c.stored);
    EXPECT_EQ(n.catalogFileName, c.file);
    EXPECT_EQ(n.catalogName, c.catalogName);
    EXPECT_EQ(n.advancedFileName, c.advanced);
    EXPECT_EQ(n.professionalFileName, c.professional);
    EXPECT_EQ(n.controlFileName, c.control);
  }
}

// Bytes of the settings records that the program does not use come back as
// they were through the start-up pass and the colour toggle.
TEST(ReadModifyWrite, UnusedSettingsBytesSurviveStartUpAndColourToggle) {
  test::Harness h(NotStarted());
  std::vector<uint8_t> one(22), two(22);
  PutInt16(one, settings::kForeground, 7);
  PutInt16(one, settings::kBackground, 0);
  PutText(one, settings::kCatalogFileName, "MUSIC.DAT");
  // Bytes 18 to 21 get four different values, 0xB2 to 0xB5, so a shifted or swapped byte is
  // noticed as well as a cleared one.
  for (int i = 18; i < 22; ++i) one[i] = static_cast<uint8_t>(0xA0 + i);
  // The whole record is filled first and the two real fields are written over it. The other order
  // would destroy the flag and the marker.
  for (int i = 0; i < 22; ++i) two[i] = static_cast<uint8_t>(0x30 + i);
  PutInt16(two, settings::kIndexingFlag, 0);
  PutInt16(two, settings::kLaunchMarker, kLaunchValue);
  std::vector<uint8_t> file(44);
  std::copy(one.begin(), one.end(), file.begin());
  std::copy(two.begin(), two.end(), file.begin() + 22);
  // The file must exist before Start(), because the start-up pass is what the first two checks
  // look at.
  h.WriteFile("QUIRAN.FRC", file);
  h.Start();

  std::vector<uint8_t> twoAfter = two;
  twoAfter[18] = twoAfter[19] = 0;  // the launch marker goes back to 0
  EXPECT_EQ(h.Record("QUIRAN.FRC", 22, 1), one);
  EXPECT_EQ(h.Record("QUIRAN.FRC", 22, 2), twoAfter);

  // The toggle turns 7 on 0 into 15 on 1. Only those four bytes of record 1 may change; the file
  // name and the tail must stay.
  h.Type("{F1}");
  std::vector<uint8_t> toggled = one;
  PutInt16(toggled, settings::kForeground, 15);
  PutInt16(toggled, settings::kBackground, 1);
  EXPECT_EQ(h.Record("QUIRAN.FRC", 22, 1), toggled);
  EXPECT_EQ(h.Record("QUIRAN.FRC", 22, 2), twoAfter);
  // Still two records of 22 bytes, so the writes replaced records in place and did not append.
  EXPECT_EQ(h.FileBytes("QUIRAN.FRC").size(), 44u);
}

// The level screen rewrites control record 1 keeping the entry count and
// the bytes it does not use.
TEST(ReadModifyWrite, LevelChoiceKeepsTheEntryCountAndUnusedBytes) {
  test::Harness h(NotStarted());
  std::vector<uint8_t> counts(14);
  PutInt16(counts, control::kLevelCode, 1);
  PutDouble(counts, control::kEntryCount, 42);
  // Bytes 10 to 13 lie behind the count and get the values 0xCA to 0xCD, so their loss in the
  // rewrite would show.
  for (int i = 10; i < 14; ++i) counts[i] = static_cast<uint8_t>(0xC0 + i);
  h.WriteFile("MUSIC.FRC", counts);
  h.Start();
  // Shows that start-up read the count from the file, so the rewrite below starts from 42.
  EXPECT_EQ(h.session().shell.entryCount, 42);
  // Typing 6 must store level code 5. The comparison below covers all 14 bytes, so the count and
  // the tail are checked along with the code.
  h.Type("6{F5}");
  std::vector<uint8_t> expected = counts;
  PutInt16(expected, control::kLevelCode, 5);
  EXPECT_EQ(h.Record("MUSIC.FRC", 14, 1), expected);
}

}  // namespace
}  // namespace vellora::storage
