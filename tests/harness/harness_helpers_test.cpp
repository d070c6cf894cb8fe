// The seeding and page-checking helpers themselves: what a seed writes,
// read back through the storage records and the index kit, and what a page
// check reports, since every scenario built on them trusts both.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/catalog_seed.h"
#include "harness/golden_screen.h"
#include "harness/index_walk.h"
#include "harness/processes.h"
#include "session/fields.h"
#include "storage/codec.h"
#include "storage/index_table.h"
#include "storage/layout.h"
#include "storage/records.h"

namespace vellora::test {
namespace {

namespace cat = storage::catalog;

// Builds seeds with chosen fields, turns them into file bytes, and decodes those bytes through the
// storage records and the index walk to compare them with literal values. Rec cuts one record,
// counted from 1, out of such a file as a view, so the Bytes it is given must outlive the span.
// The index test goes through a temporary directory, while the record and settings tests stay in
// memory. The last two tests cover the byte pattern laid around kept fields and the page
// comparison, including the failures the page helpers must raise themselves.
std::span<const uint8_t> Rec(const Bytes& file, int length, int n) {
  return std::span<const uint8_t>(file).subspan(size_t(n - 1) * size_t(length), size_t(length));
}

TEST(CatalogSeed, RecordsHoldTheEntriesChainAndCounters) {
  CatalogSeed c;
  c.level = storage::level::kProfessionalCode;
  // Entry 1 leaves its status and links to the seed, entry 2 overrides its status and spare bytes,
  // and entry 3 overrides both links.
  c.entries = {
      {.title = "ONE", .number = "N1", .more = {{slot::kWriter, "W1"}, {slot::kTime, "1:00"}}},
      {.title = "TWO", .status = storage::status::kDeleted, .pageStatus = 0, .spare = {1, 2, 3, 4}},
      {.title = "THREE", .next = 0, .previous = 7},
  };
  const Bytes dat = c.DataFile();
  ASSERT_EQ(dat.size(), 3u * cat::kRecordLength);
  struct Want {
    // Links left unset chain the entries: next is n + 1, and entry 1 has itself as previous. Entry
    // 3 shows that an explicit 0 or 7 replaces that default.
    const char* title;
    int status;
    double next, previous;
  } want[] = {{"ONE", 2, 2, 1}, {"TWO", 9, 3, 1}, {"THREE", 2, 0, 7}};
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    auto r = Rec(dat, cat::kRecordLength, n);
    EXPECT_EQ(storage::TrimRight(storage::GetText(r, cat::kTitle)), want[n - 1].title);
    // No entry gives an artist, and the field must then hold 35 blanks rather than zero bytes.
    EXPECT_EQ(storage::GetText(r, cat::kArtist), std::string(35, ' '));
    EXPECT_EQ(storage::GetInt16(r, cat::kStatus), want[n - 1].status);
    EXPECT_EQ(storage::GetSingle(r, cat::kNextEntry), want[n - 1].next);
    EXPECT_EQ(storage::GetSingle(r, cat::kPreviousEntry), want[n - 1].previous);
  }
  // The loop compared this link as a number; here its four stored bytes are pinned as well.
  EXPECT_EQ(storage::GetText(Rec(dat, cat::kRecordLength, 3), cat::kNextEntry),
            std::string(4, '\0'));
  EXPECT_EQ(storage::GetText(Rec(dat, cat::kRecordLength, 2), cat::kSpareLink), "\x01\x02\x03\x04");

  const Bytes da2 = c.AdvancedFile(), da3 = c.ProfessionalFile();
  // Text in the companion files is blank-padded to its field: "W1" to 30 bytes, and "1:00" to 5.
  EXPECT_EQ(
      storage::GetText(Rec(da2, storage::advanced::kRecordLength, 1), storage::advanced::kWriter),
      "W1" + std::string(28, ' '));
  EXPECT_EQ(storage::GetText(Rec(da3, storage::professional::kRecordLength, 1),
                             storage::professional::kTime),
            "1:00 ");
  EXPECT_EQ(
      storage::GetInt16(Rec(da2, storage::advanced::kRecordLength, 1), storage::advanced::kStatus),
      2);
  // Entry 2 has status 9 in the main file but pageStatus 0, so the companion record must follow
  // pageStatus and not the entry's own status.
  EXPECT_EQ(storage::GetInt16(Rec(da3, storage::professional::kRecordLength, 2),
                              storage::professional::kStatus),
            0);

  // With nothing set for it, the control file has five records, and both the count and the newest
  // entry come from the three entries.
  Bytes ctl = c.ControlFile();
  ASSERT_EQ(ctl.size(), 5u * storage::control::kRecordLength);
  auto counts = storage::CountsRecord::Decode(Rec(ctl, storage::control::kRecordLength, 1));
  EXPECT_EQ(counts.levelCode, 5);
  EXPECT_EQ(counts.entryCount(), 3);
  EXPECT_EQ(
      storage::NewestRecord::Decode(Rec(ctl, storage::control::kRecordLength, 5)).newestEntry(), 3);

  // Explicit values win over what the entries imply: the count reads 9 although there are three
  // entries, and the newest reads 2.
  c.count = 9;
  c.newest = 2;
  c.controlRecords = 15;
  c.controlPatches = {Patch::Text(7, storage::control::kLabelText, "HIGHEST POSITION")};
  ctl = c.ControlFile();
  ASSERT_EQ(ctl.size(), 15u * storage::control::kRecordLength);
  EXPECT_EQ(
      storage::CountsRecord::Decode(Rec(ctl, storage::control::kRecordLength, 1)).entryCount(), 9);
  EXPECT_EQ(
      storage::NewestRecord::Decode(Rec(ctl, storage::control::kRecordLength, 5)).newestEntry(), 2);
  // The 16-character text is cut to the 14 bytes of the label field, so a long patch cannot spill
  // over what follows.
  EXPECT_EQ(
      storage::GetText(Rec(ctl, storage::control::kRecordLength, 7), storage::control::kLabelText),
      "HIGHEST POSITI");
  EXPECT_EQ(Rec(ctl, storage::control::kRecordLength, 8)[0], 0);

  c.controlRecords = 1;  // no record 5 to hold the newest entry
  c.controlPatches.clear();
  // The newest entry is still set to 2 here, so the seed has to drop it instead of growing the
  // file to reach record 5.
  EXPECT_EQ(c.ControlFile().size(), size_t(storage::control::kRecordLength));
}

TEST(CatalogSeed, IndexFilesFollowTheKeyRule) {
  CatalogSeed c;
  c.entries = {{.title = "B", .artist = "X", .number = "N1"},
               {.title = "", .artist = "Y", .number = "N2"},
               {.title = "A", .number = "N3", .status = storage::status::kDeleted},
               {.title = "C", .number = "N4", .status = 0},
               {.title = "D", .number = "N5"}};
  c.indexedEntries = 4;  // entry 5 as if saved while indexing was off
  // This key is in the index only: there is no entry 42, which lets a scenario start from a stale
  // index.
  c.extraKeys = {{storage::index_id::kTitle, "Z", 42}};
  struct Case {
    KeyRule rule;
    IndexKeys titles;
  } cases[] = {
      {KeyRule::InUse, {{"", 2}, {"B", 1}, {"Z", 42}}},
      {KeyRule::AsKept, {{"A", 3}, {"B", 1}, {"Z", 42}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(int(k.rule));
    TempDir d("vellora-seed");
    c.keys = k.rule;
    c.WriteTo(d.path);
    EXPECT_EQ(WalkIndexFile(d.path / "MUSICX02.NDX"), k.titles);
    // The artist keys are the same under both rules, because entries 3 and 4 have no artist and
    // their blank ones get no key.
    EXPECT_EQ(WalkIndexFile(d.path / "MUSICX03.NDX"), (IndexKeys{{"X", 1}, {"Y", 2}}));
    EXPECT_EQ(ReadBytes(d.path / "MUSIC.DAT"), c.DataFile());
    EXPECT_FALSE(std::filesystem::exists(d.path / "MUSIC.DA2"));
    EXPECT_FALSE(std::filesystem::exists(d.path / "QUIRAN.FRC"));
  }
}

TEST(SettingsSeed, FieldsThenPatches) {
  SettingsSeed s{.foreground = 15, .background = 1, .indexingFlag = 1, .launchMarker = 4};
  Bytes f = s.File();
  ASSERT_EQ(f.size(), 2u * storage::settings::kRecordLength);
  auto colours = storage::ColoursRecord::Decode(Rec(f, storage::settings::kRecordLength, 1));
  EXPECT_EQ(colours.foreground, 15);
  EXPECT_EQ(colours.background, 1);
  EXPECT_EQ(colours.catalogFileName, "MUSIC.DAT     ");
  auto flags = storage::FlagsRecord::Decode(Rec(f, storage::settings::kRecordLength, 2));
  EXPECT_EQ(flags.indexingFlag, 1);
  EXPECT_EQ(flags.launchMarker, 4);

  // The assignment replaces the whole seed, so the colours set above are gone and the foreground
  // is back at its default of 7. Without a catalog name those bytes stay zero, and the patch
  // offset counts from 0 within record 1.
  s = {.catalogFileName = std::nullopt, .records = 1, .patches = {Patch::Byte(1, 20, 0xAB)}};
  f = s.File();
  Bytes want(storage::settings::kRecordLength, 0);
  want[size_t(storage::settings::kForeground.offset)] = 7;
  want[20] = 0xAB;
  EXPECT_EQ(f, want);
}

// A pattern around the kept fields: every other byte of every record, each
// its place in the file, and the fields as the seed wrote them.
TEST(FillAround, PatternsEveryByteButTheKeptFields) {
  Bytes file(8, 0xEE);  // two records of 4
  // Record 2 keeps offsets 1 and 2, which are file bytes 5 and 6; record 1 keeps byte 3. The
  // pattern gets the index in the whole file, so byte 7 becomes 8. The kept fields are listed out
  // of record order on purpose of the check.
  ApplyPatches(file, 4,
               FillAround(2, 4, {{2, storage::Field{1, 2}}, {1, storage::Field{3, 1}}},
                          [](size_t i) { return uint8_t(i + 1); }));
  EXPECT_EQ(file, (Bytes{1, 2, 3, 0xEE, 5, 0xEE, 0xEE, 8}));
}

TEST(GoldenPage, NamesTheFirstDifferingRowAndColumn) {
  Console con;
  con.PrintAt(3, 5, "HELLO");
  con.PrintAt(25, 1, "\xC4\xC4");
  // Two empty lines put the text on row 3, and four blanks start it at column 5, where PrintAt
  // placed it.
  GoldenPage want = GoldenPage::FromText("\n\n    HELLO\n");
  want.At(25, 1, "\xC4\xC4");
  EXPECT_TRUE(PageMatches(con, want));

  // HELLO covers columns 5 to 9, so column 8 is its second L and the expected row turns into
  // HELPO.
  want.At(3, 8, "P");
  testing::AssertionResult r = PageMatches(con, want);
  ASSERT_FALSE(r);
  const std::string message = r.message();
  EXPECT_NE(message.find("row 3, column 8"), std::string::npos) << message;
  EXPECT_NE(message.find("[    HELPO"), std::string::npos) << message;
  EXPECT_NE(message.find("[    HELLO"), std::string::npos) << message;

  EXPECT_FALSE(PageMatches(con, GoldenPage().Row(3, "    HELLO")));  // row 25 differs
  // These macros catch the failure raised inside and pass only if exactly one nonfatal failure
  // with this text occurs. Both inputs are one past the limit: 81 columns and 26 rows.
  EXPECT_NONFATAL_FAILURE(GoldenPage().Row(1, std::string(81, 'x')), "81 columns");
  EXPECT_NONFATAL_FAILURE(GoldenPage::FromRows(std::vector<std::string>(26)), "26 expected rows");
}

}  // namespace
}  // namespace vellora::test
