// CSV import: the reader, the round trip through the export at every level,
// a Discogs collection export into COLLECTOR and ADVANCED catalogs found
// again by the program's searches, refused rows and dry runs that leave
// every byte, and the command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "harness/catalog_seed.h"
#include "harness/index_walk.h"
#include "harness/processes.h"
#include "search/search_fixture.h"
#include "storage/codec.h"
#include "storage/layout.h"
#include "toolbox/csv_reader.h"
#include "toolbox/export.h"
#include "toolbox/import.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
namespace tb = toolbox;
using Files = std::map<std::string, Bytes>;

// Runs CSV imports into small throwaway catalogs and checks the files they leave behind. A Rig
// writes one catalog to a temporary directory, and its helpers open that catalog anew on each
// call, so an assertion sees what is on disk and not what an earlier call held in memory. Test
// data goes in as CSV text, either exported from another Rig or built by DiscogsCsv, and comes
// back through field reads, index walks, the program's own search screens or a second export.
// Where nothing may be written, a Snapshot taken before the import is compared with one taken
// after it. The last tests drive the built utility as a child process and in a tmux terminal.
const std::string kUtility = VELLORA_BUILD_DIR "/utility";

// A catalog MUSIC in a directory of its own: the settings file names it,
// the control file holds its level and custom labels, and its entries are
// written record by record (not through the import); the records of pages
// 2 and 3 are in use wherever the entry has a status.
struct Rig {
  // Must stay declared before paths: members are built in declaration order, and paths takes its
  // directory from here.
  TempDir dir{"vellora-import"};
  PathResolver paths{dir.path.string()};
  int level;

  // Leaves a finished catalog on disk and opens nothing. With indexing the settings flag is on and
  // key files are written to match the entries; without it no key rule is set.
  explicit Rig(int level, bool indexing = false, std::vector<EntrySeed> entries = {})
      : level(level) {
    // Has to run before the entries are moved into the seed below. A page status the caller gave
    // is left alone.
    for (EntrySeed& e : entries)
      if (!e.pageStatus) e.pageStatus = e.status ? storage::status::kInUse : storage::status::kNone;
    CatalogSeed c;
    c.level = level;
    c.entries = std::move(entries);
    c.controlRecords = 15;
    c.controlPatches = {Patch::Text(2, storage::control::kNoteLabel, "MEMO"),
                        Patch::Text(3, storage::control::kLocationLabel, "BIN"),
                        Patch::Text(13, storage::control::kLabelText, "BRAND")};
    if (indexing) c.keys = KeyRule::AsKept;
    c.settings = SettingsSeed{.indexingFlag = indexing ? 1 : 0};
    c.WriteTo(dir.path);
  }

  // Maps file name to content, so comparing two snapshots notices a file that was added, removed
  // or changed, not only different bytes in the data file.
  Files Snapshot() const {
    Files out;
    for (const auto& e : fs::directory_iterator(dir.path))
      out[e.path().filename().string()] = ReadBytes(e.path());
    return out;
  }

  // Deleted entries are included by default, because the round trip compares them too. The export
  // hands its text over in pieces, which are joined here.
  std::string Export(bool deleted = true) const {
    std::string out;
    tb::Catalog c = tb::OpenCurrentCatalog(paths);
    tb::ExportCsv(c, deleted, [&](std::string_view piece) { out += piece; });
    return out;
  }

  // Bad rows are counted in the report that comes back, but a header or an index that cannot be
  // used makes this throw CatalogProblem, which the tests for those cases catch.
  tb::ImportReport Import(const std::string& csv, tb::ImportOptions o = {}) const {
    return tb::ImportCsv(paths, csv, o);
  }

  // Stored text of a field of entry n, trailing blanks dropped.
  std::string Field(uint32_t n, int slot) const {
    // The catalog and reader live only for this call, so the text is copied into a string before
    // they go. The slot must name a known field, since the lookup result is dereferenced
    // unchecked.
    tb::Catalog c = tb::OpenCurrentCatalog(paths);
    tb::EntryReader reader(c);
    const FieldDef& f = *FieldForSlot(slot);
    return std::string(tb::StoredText(reader.At(n).Of(f.file), f.record));
  }
  int Status(uint32_t n) const {
    tb::Catalog c = tb::OpenCurrentCatalog(paths);
    return tb::EntryReader(c).At(n).status;
  }
  // The last entry number, not a tally of entries in use: with entries 7 and 9 imported above
  // entry 2 it is 9. It is a double, but whole numbers of this size compare exactly.
  double Count() const { return tb::OpenCurrentCatalog(paths).entryCount; }
  IndexKeys Keys(const char* file) const { return WalkIndexFile(dir.path / file); }
};

// ---------------------------------------------------------------------------
// The reader

TEST(CsvReader, ReadsQuotedFieldsLineBreaksAndRefusesBadQuotingWithItsLine) {
  // What one call of Next must give. The line is the one the row begins on, so a row with a line
  // break inside quotes puts the next row two lines further on. A bad row has no fields listed.
  struct Want {
    std::vector<std::string> fields;
    uint64_t line;
    bool bad;
  };
  struct Case {
    std::string name, text;
    std::vector<Want> rows;
  } cases[] = {
      {"plain rows, LF and CRLF", "a,b\r\nc,\n", {{{"a", "b"}, 1, false}, {{"c", ""}, 2, false}}},
      {"byte order mark, empty lines passed over",
       "\xEF\xBB\xBFx\n\n\ny",
       {{{"x"}, 1, false}, {{"y"}, 4, false}}},
      {"quotes, commas and line breaks kept inside quotes",
       "\"a,\"\"b\"\"\",\"two\r\nlines\"\nnext\n",
       {{{"a,\"b\"", "two\r\nlines"}, 1, false}, {{"next"}, 3, false}}},
      {"quote inside an unquoted field; reading goes on at the next line",
       "ab\"c,d\nok\n",
       {{{}, 1, true}, {{"ok"}, 2, false}}},
      {"text after a closing quote", "\"a\"b,c\nok\n", {{{}, 1, true}, {{"ok"}, 2, false}}},
      {"a quote never closed", "ok\n\"open,\nmore\n", {{{"ok"}, 1, false}, {{}, 2, true}}},
      {"CRLF cut short at the end", "a,b\r", {{{"a", "b"}, 1, false}}},
  };
  // One row object is reused for the whole text, as an import of many rows would do, so anything
  // left over from an earlier row would show in a later one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tb::CsvReader reader(c.text);
    tb::CsvRow row;
    std::vector<Want> got;
    while (reader.Next(row)) {
      Want w{{}, row.line, !row.error.empty()};
      // Only the first row.size elements belong to the current row, so the rest of row.fields must
      // not be copied. The fields of a bad row are not compared, which is why they stay empty
      // here.
      if (!w.bad) w.fields.assign(row.fields.begin(), row.fields.begin() + long(row.size));
      got.push_back(w);
    }
    // Stops the test on a wrong row count, since the loop below indexes both lists by the same
    // number.
    ASSERT_EQ(got.size(), c.rows.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].bad, c.rows[i].bad) << "row " << i;
      EXPECT_EQ(got[i].line, c.rows[i].line) << "row " << i;
      EXPECT_EQ(got[i].fields, c.rows[i].fields) << "row " << i;
    }
  }
}

// ---------------------------------------------------------------------------
// The round trip

// Entries holding what a CSV file must carry: glyphs of codes below 32 and
// above 127, quotes, commas, line breaks (codes 10 and 13), full-width
// fields, deleted entries and a record whose mark was taken away (status 0,
// left out of the export).
std::vector<EntrySeed> RoundTripEntries() {
  // Bytes of code page 437, as the catalog stores them. The export has to turn them into text and
  // the import has to turn them back into the same bytes.
  const std::string glyphs = "\x01\x81\xB2\xE1\xFE";  // smiley, u-umlaut, shade, sharp s, square
  return {
      {.title = std::string(40, 'T'),
       .artist = "SAY \"HI\", THEN GO",
       .note = "TWO\nLINES\r\nHERE",
       .value = "12.50",
       .number = "A-1",
       .more = {{slot::kLabel, "L, ONE"},
                {slot::kYearEndChart, "7"},
                {slot::kLocation, "SHELF 2"}}},
      {.title = "GONE " + glyphs,
       .number = "B-2",
       .status = storage::status::kDeleted,
       .more = {{slot::kWriter, "W"}}},
      {.title = "UNMARKED", .status = storage::status::kNone},
      {.title = glyphs + " AND \"" + glyphs + "\"",
       .artist = "ARTIST",
       .more = {{slot::kRotation, "HEAVY,LIGHT"}, {slot::kPressingNumber, "P\"1"}}},
      {.number = "E-5", .status = storage::status::kDeleted, .more = {{slot::kOther, "A,B\nC"}}},
  };
}

// Two exports that agree show that nothing was lost on the way in, but not that the first was
// right, so the counts, status values and keys are checked on their own as well.
TEST(CsvImport, AnExportWithDeletedEntriesImportedIntoAnEmptyCatalogExportsAgainByteForByte) {
  for (int level : {1, 3, 5}) {
    SCOPED_TRACE(level);
    Rig source(level, false, RoundTripEntries());
    const std::string first = source.Export();
    // Makes sure the line breaks really travel inside quotes, LF and CRLF each as stored. Without
    // this the byte comparison below could pass with both exports lacking them.
    ASSERT_NE(first.find("\"TWO\nLINES\r\nHERE\""), std::string::npos) << first;

    // Indexing is on here though it is off in the source, so the import has to make the keys
    // itself; none can come from the CSV text.
    Rig target(level, true);
    tb::ImportReport r = target.Import(first);
    EXPECT_EQ(r.refused, 0u);
    // Five entries were seeded, and the one without a mark is not in the export. Of the four
    // written, entries 2 and 5 are deleted.
    EXPECT_EQ(r.written, 4u);
    EXPECT_EQ(r.deleted, 2u);
    // The file gives the numbers 1, 2, 4 and 5, which ascend and lie above the last entry of an
    // empty catalog, so they can be used as they are.
    EXPECT_TRUE(r.numbersKept);
    EXPECT_TRUE(r.skippedColumns.empty());
    EXPECT_EQ(target.Export(), first);
    // Entry numbers and status kept; the gap holds nothing; the count names
    // the last entry.
    EXPECT_EQ(target.Status(2), storage::status::kDeleted);
    EXPECT_EQ(target.Status(3), storage::status::kNone);
    EXPECT_EQ(target.Status(5), storage::status::kDeleted);
    EXPECT_EQ(target.Count(), 5);
    // Deleted entries keep their keys, as after a save and a deletion.
    EXPECT_EQ(target.Keys("MUSICX01.NDX"), (IndexKeys{{"A-1", 1}, {"B-2", 2}, {"E-5", 5}}));
  }
}

TEST(CsvImport, TheRoundTripHoldsThroughTheCommandLine) {
  Rig source(5, false, RoundTripEntries());
  Rig target(5);
  // The file lies in the source's own directory, so it is removed together with that catalog.
  const std::string file = (source.dir.path / "OUT.CSV").string();
  ASSERT_EQ(
      RunTool({kUtility, "--dir", source.dir.path.string(), "--export-csv", file, "--deleted"})
          .status,
      0);
  ToolResult in = RunTool({kUtility, "--dir", target.dir.path.string(), "--import-csv", file});
  EXPECT_EQ(in.status, 0);
  EXPECT_EQ(in.output, "");  // messages go to standard error
  const std::string again = (target.dir.path / "AGAIN.CSV").string();
  ASSERT_EQ(
      RunTool({kUtility, "--dir", target.dir.path.string(), "--export-csv", again, "--deleted"})
          .status,
      0);
  // Compared inside EXPECT_TRUE so that a failure does not print both files byte by byte.
  EXPECT_TRUE(ReadBytes(file) == ReadBytes(again));
}

// ---------------------------------------------------------------------------
// A Discogs collection export

struct DiscogsRow {
  std::string catalogNumber, artist, title, label, format, released, notes;
};

// Quotes a field only when it holds a comma, a quote or a line feed, and doubles the quotes inside
// it: SIGNED "COPY", NO. 5 becomes "SIGNED ""COPY"", NO. 5". A plain field stays unquoted, so the
// import meets both kinds.
std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char ch : s) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return out + "\"";
}

// A few hundred rows with quoted commas, disambiguation numbers and rows of
// several labels; row 7's title is too long for its field; rows 10, 50 and 120 (entries 10, 50,
// 120) share the title prefix ZEPHYR, which no other title holds.
std::vector<DiscogsRow> DiscogsRows() {
  // A fixed seed gives the same rows on each run and platform, because the standard fixes the
  // output of mt19937. Three numbers are drawn per row, for artist, label and format in that
  // order; one more or one fewer would change the rows after it.
  std::mt19937 rng(7);
  const char* artists[] = {"PRINCE (2)", "THE NATIONAL (3)", "AIR", "CAN (12)", "JOHN, PAUL & CO"};
  const char* labels[] = {"WARNER BROS.", "4AD, BEGGARS BANQUET", "MUTE",
                          "SPOON, UNITED ARTISTS, LIBERTY"};
  const char* formats[] = {"VINYL, LP, ALBUM", "CD", "CASSETTE"};
  std::vector<DiscogsRow> rows;
  for (int i = 1; i <= 300; ++i) {
    DiscogsRow r;
    char number[16];
    // Seven characters, which fit the 8-character key whole, and the zero padding makes key order
    // the same as entry order.
    std::snprintf(number, sizeof number, "DG-%04d", i);
    r.catalogNumber = number;
    r.artist = artists[rng() % 5];
    // Row 1 gives RECORD 1001, VOL. 1. That is 19 characters, so the running number survives in
    // the 20-character title key, and the comma forces quoting.
    r.title = "RECORD " + std::to_string(1000 + i) + ", VOL. " + std::to_string(i % 4);
    if (i == 7) r.title = "A TITLE THAT GOES ON, AND ON, PAST ITS FORTY CHARACTERS";
    if (i == 10) r.title = "ZEPHYR A";
    // Exactly 20 characters, so this title fills its index key to the last byte.
    if (i == 50) r.title = "ZEPHYR B, REMASTERED";
    if (i == 120) r.title = "ZEPHYR C";
    r.label = labels[rng() % 4];
    r.format = formats[rng() % 3];
    // Rows whose number divides by 3 carry a full date and the others a bare year: row 3 gets
    // 1963-05-01, of which the catalog must keep 1963.
    r.released = i % 3 ? std::to_string(1960 + i % 50) : std::to_string(1960 + i % 50) + "-05-01";
    r.notes = i % 5 ? "" : "SIGNED \"COPY\", NO. " + std::to_string(i);
    rows.push_back(r);
  }
  return rows;
}

std::string DiscogsCsv(const std::vector<DiscogsRow>& rows) {
  std::string out =
      "Catalog#,Artist,Title,Label,Format,Rating,Released,release_id,CollectionFolder,"
      "Date Added,Collection Media Condition,Collection Sleeve Condition,Collection Notes\r\n";
  // The ids only fill the release_id column, which the import skips, so it does no harm that they
  // start again at 100 in each file.
  int id = 100;
  for (const DiscogsRow& r : rows)
    out += CsvField(r.catalogNumber) + "," + CsvField(r.artist) + "," + CsvField(r.title) + "," +
           CsvField(r.label) + "," + CsvField(r.format) + ",4," + r.released + "," +
           std::to_string(id++) +
           ",Uncategorized,2021-03-04 10:11:12,Very Good Plus (VG+),"
           "Near Mint (NM or M-)," +
           CsvField(r.notes) + "\r\n";
  return out;
}

// The artist as stored: the disambiguation number gone.
std::string StoredArtist(const std::string& a) {
  // Cuts at the first blank followed by an opening bracket: THE NATIONAL (3) becomes THE NATIONAL.
  // A name without one is returned whole.
  size_t at = a.find(" (");
  return at == std::string::npos ? a : a.substr(0, at);
}

// The keys an index must hold after the rows are saved as entries 1 on.
IndexKeys ExpectedKeys(const std::vector<DiscogsRow>& rows, std::string DiscogsRow::*field,
                       size_t keyLength, bool artist = false) {
  // Builds the expected index from the rows alone, without the import's code. Text is cut to the
  // key length, then loses its trailing blanks, then is sorted: the title of row 7 gives the key A
  // TITLE THAT GOES ON with entry 7.
  IndexKeys keys;
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string k = artist ? StoredArtist(rows[i].*field) : rows[i].*field;
    k = k.substr(0, keyLength);
    while (!k.empty() && k.back() == ' ') k.pop_back();
    keys.push_back({k, int(i + 1)});
  }
  // Many rows share an artist, so equal keys are common; they must come in entry order.
  std::stable_sort(keys.begin(), keys.end());
  return keys;
}

// The entries a search shows, F1 after each, until the index has no more
// (an indexed search) or the scan has ended.
std::vector<int> Found(Harness& h) {
  // The entry on show is noted before F1 asks for the next one, so a search that finds nothing
  // gives an empty list.
  std::vector<int> shown;
  auto indexEnd = [&] { return h.Text(20, 48, 26) == "NO OTHER MATCHES IN INDEX."; };
  // The index message, the end of the scan and a return to the search screen each end the loop.
  // The limit of 50 keeps a search that never ends from hanging the test; the wrong list then
  // fails the comparison.
  while (!indexEnd() && !SearchEnded(h) && !OnSearchScreen(h) && shown.size() < 50) {
    shown.push_back(int(h.session().shell.currentEntry));
    h.Type("{F1}");
  }
  return shown;
}

// Level 1 has no field for Label and Format while level 3 has, so the same file tests both skipped
// and filled columns.
TEST(CsvImport, DiscogsExportIntoCollectorAndAdvancedCatalogsIsFoundByBothSearches) {
  const std::vector<DiscogsRow> rows = DiscogsRows();
  for (int level : {1, 3}) {
    SCOPED_TRACE(level);
    Rig rig(level, true);
    tb::ImportReport r = rig.Import(DiscogsCsv(rows));
    EXPECT_EQ(r.rows, 300u);
    EXPECT_EQ(r.refused, 0u);
    EXPECT_EQ(r.written, 300u);
    EXPECT_EQ(r.keys, tb::ImportKeys::Added);
    EXPECT_EQ(rig.Count(), 300);
    // Columns without a field at the level are named.
    auto skipped = [&](const std::string& header) {
      return std::any_of(r.skippedColumns.begin(), r.skippedColumns.end(),
                         [&](const std::string& s) { return s.rfind(header + ":", 0) == 0; });
    };
    for (const char* h : {"Rating", "release_id", "CollectionFolder", "Date Added",
                          "Collection Media Condition", "Collection Sleeve Condition"})
      EXPECT_TRUE(skipped(h)) << h;
    // At level 3 these two columns have fields, which the loop over the entries checks.
    EXPECT_EQ(skipped("Label"), level == 1);
    EXPECT_EQ(skipped("Format"), level == 1);
    // Formats and some titles are wider than their fields: cut, with a
    // warning naming the line and the column.
    auto warned = [&](const std::string& m) {
      return std::find(r.messages.begin(), r.messages.end(), m) != r.messages.end();
    };
    EXPECT_TRUE(warned("LINE 8: Title CUT TO 40 CHARACTERS"));
    const std::string longFormat = "LINE 2: Format CUT TO 15 CHARACTERS";
    EXPECT_EQ(warned(longFormat), level == 3 && rows[0].format.size() > 15);
    // No row is refused in this file, so the messages must be the warnings about cut fields and
    // nothing else.
    EXPECT_EQ(r.cut, r.messages.size());

    // Compares entry n with row n - 1 after the changes the import makes: title cut to 40, year to
    // its first four characters, note to 35.
    for (size_t i = 0; i < rows.size(); ++i) {
      const DiscogsRow& d = rows[i];
      const uint32_t n = uint32_t(i + 1);
      SCOPED_TRACE(n);
      EXPECT_EQ(rig.Field(n, slot::kCatalogNumber), d.catalogNumber);
      EXPECT_EQ(rig.Field(n, slot::kTitle), d.title.substr(0, 40));
      EXPECT_EQ(rig.Field(n, slot::kArtist), StoredArtist(d.artist));
      EXPECT_EQ(rig.Field(n, slot::kYearReleased), d.released.substr(0, 4));
      EXPECT_EQ(rig.Field(n, slot::kNote), d.notes.substr(0, 35));
      if (level == 3) {
        // Only the first of several labels is kept: 4AD, BEGGARS BANQUET is stored as 4AD. MUTE
        // has no comma, so find returns npos and substr keeps it whole.
        EXPECT_EQ(rig.Field(n, slot::kLabel), d.label.substr(0, d.label.find(',')));
        EXPECT_EQ(rig.Field(n, slot::kType), d.format.substr(0, 15));
      }
      // Stops after the first entry with a failure, so that one fault does not print up to 300
      // reports.
      if (HasFailure()) break;
    }

    // The keys, through the kit's walk and through an independent reader.
    EXPECT_EQ(rig.Keys("MUSICX01.NDX"), ExpectedKeys(rows, &DiscogsRow::catalogNumber, 8));
    EXPECT_EQ(rig.Keys("MUSICX02.NDX"), ExpectedKeys(rows, &DiscogsRow::title, 20));
    EXPECT_EQ(rig.Keys("MUSICX03.NDX"), ExpectedKeys(rows, &DiscogsRow::artist, 20, true));
    // A missing Perl module fails the test rather than skipping it, so the independent check
    // cannot drop out unnoticed.
    ASSERT_EQ(std::system("perl -MXBase::Index -e 1 >/dev/null 2>&1"), 0)
        << "Perl module XBase::Index not found: install libdbd-xbase-perl";
    ToolResult perl = RunTool({"perl", VELLORA_SOURCE_DIR "/tests/storage/ndx_dump.pl",
                               (rig.dir.path / "MUSICX02.NDX").string()});
    ASSERT_EQ(perl.status, 0) << perl.output;
    std::string want;
    // Builds the text the script should print: the key in hex, a blank, the entry number and a
    // line feed.
    for (const auto& [key, entry] : ExpectedKeys(rows, &DiscogsRow::title, 20)) {
      std::string padded = key;
      // ExpectedKeys drops trailing blanks, but the script shows the full 20-byte key, so they are
      // put back.
      padded.resize(20, ' ');
      static const char* hex = "0123456789abcdef";
      // Each byte becomes two hex digits, so R, which is 0x52, gives 52. The loop variable is
      // unsigned to keep bytes above 127 from giving a negative index into the digits.
      for (unsigned char ch : padded) want += std::string{hex[ch >> 4], hex[ch & 15]};
      want += " " + std::to_string(entry) + "\n";
    }
    EXPECT_EQ(perl.output, want);

    // The program finds the entries by its indexed and its sequential search.
    for (const char* start : {"{F6}", "{F8}"}) {
      SCOPED_TRACE(start);
      HarnessOptions options;
      options.dir = rig.dir.path.string();
      Harness h(options);
      h.Type("3");
      h.Type(Page1Keys({{slot::kTitle, "ZEPHYR"}}));
      h.Type(start);
      // ZEPHYR A, B and C are entries 10, 50 and 120, so key order and entry order agree and one
      // list serves for both searches.
      EXPECT_EQ(Found(h), (std::vector<int>{10, 50, 120})) << h.Dump();
    }
  }
}

// Runs the same two imports on two equal catalogs and lets only the way of making keys differ in
// the second one. The 40 entries of the first import give the later keys an index that is already
// filled.
TEST(CsvImport, KeysRebuiltInBulkAreTheKeysAddedEntryByEntry) {
  const std::vector<DiscogsRow> rows = DiscogsRows();
  const std::string first = DiscogsCsv({rows.begin(), rows.begin() + 40});
  const std::string more = DiscogsCsv({rows.begin() + 40, rows.end()});
  Rig byEntry(3, true), inBulk(3, true);
  for (Rig* rig : {&byEntry, &inBulk}) ASSERT_EQ(rig->Import(first).written, 40u);
  tb::ImportOptions bulk;
  // Sets the bulk limit so low that the 260 entries of the second import make it rebuild the
  // indexes. The default limit leaves the same import adding key by key.
  bulk.bulkKeyEntries = 1;
  EXPECT_EQ(byEntry.Import(more).keys, tb::ImportKeys::Added);
  EXPECT_EQ(inBulk.Import(more, bulk).keys, tb::ImportKeys::Rebuilt);
  for (const char* f : {"MUSICX01.NDX", "MUSICX02.NDX", "MUSICX03.NDX"}) {
    EXPECT_EQ(inBulk.Keys(f), byEntry.Keys(f)) << f;
    // Equal lists could both be short, so the size is checked too: 40 + 260 entries, and no row
    // lacks a number, title or artist.
    EXPECT_EQ(inBulk.Keys(f).size(), 300u) << f;
  }
  // The data files are the same too, whichever way the keys were made.
  EXPECT_TRUE(inBulk.Snapshot()["MUSIC.DAT"] == byEntry.Snapshot()["MUSIC.DAT"]);
}

// ---------------------------------------------------------------------------
// Checking rows

TEST(CsvImport, ARefusedRowLeavesTheCatalogByteForByteAndNamesItsLine) {
  const std::string header = "catalog_number,title,artist\n";
  struct Case {
    std::string name, row, message;
  } cases[] = {
      {"a quote inside a field", "X,OP\"EN,Y",
       "LINE 3: A QUOTE INSIDE A FIELD THAT DOES NOT BEGIN WITH ONE"},
      {"text after a closing quote", "X,\"OPEN\"ED,Y",
       "LINE 3: TEXT AFTER THE CLOSING QUOTE OF A FIELD"},
      {"no title and no catalog number", ",  ,ARTIST", "LINE 3: NO TITLE AND NO CATALOG NUMBER"},
      {"a character without a code page 437 form", "X,\xF0\x9F\x98\x80 5,Y",
       "LINE 3: title: CHARACTER U+1F600 HAS NO CODE PAGE 437 FORM"},
      {"not UTF-8", "X,CAF\xE9,Y", "LINE 3: title: NOT UTF-8 TEXT"},
      {"too many fields", "X,Y,Z,W", "LINE 3: 4 FIELDS WHERE THE HEADER HAS 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(3, true, {{.title = "OLD", .number = "OLD-1"}});
    const Files before = rig.Snapshot();
    // Good rows stand on both sides of the bad one, so the test shows that neither an earlier nor
    // a later row gets written when the import is held.
    const std::string csv = header + "A-1,GOOD,ONE\n" + c.row + "\nA-3,GOOD TOO,TWO\n";
    tb::ImportReport r = rig.Import(csv);
    EXPECT_EQ(r.refused, 1u);
    // One refused row holds back the whole import unless skipBad is set.
    EXPECT_TRUE(r.held());
    EXPECT_EQ(r.messages, std::vector<std::string>{c.message});
    EXPECT_TRUE(rig.Snapshot() == before);

    // With --skip-bad the others are written, after the existing entry.
    tb::ImportOptions skip;
    skip.skipBad = true;
    // The same catalog can be used again because the refused import changed no byte of it.
    r = rig.Import(csv, skip);
    EXPECT_EQ(r.written, 2u);
    // The refused row leaves no gap: the two good rows become entries 2 and 3 after the existing
    // entry 1.
    EXPECT_EQ(rig.Field(2, slot::kTitle), "GOOD");
    EXPECT_EQ(rig.Field(3, slot::kTitle), "GOOD TOO");
    EXPECT_EQ(rig.Count(), 3);
    EXPECT_EQ(rig.Keys("MUSICX02.NDX"), (IndexKeys{{"GOOD", 2}, {"GOOD TOO", 3}, {"OLD", 1}}));
  }
}

TEST(CsvImport, ADryRunWritesNothingAndSaysWhatWouldBeWritten) {
  Rig rig(1, true, {{.title = "OLD"}});
  const Files before = rig.Snapshot();
  tb::ImportOptions dry;
  dry.dryRun = true;
  tb::ImportReport r = rig.Import("title,note\nNEW ONE,N\nNEW TWO,N\n", dry);
  // Accepted counts the rows that passed the checks and written counts those stored, so a dry run
  // has the first without the second. The entry numbers are worked out all the same: one entry
  // exists, so two rows would take 2 and 3.
  EXPECT_EQ(r.accepted, 2u);
  EXPECT_EQ(r.written, 0u);
  EXPECT_EQ(r.firstEntry, 2);
  EXPECT_EQ(r.lastEntry, 3);
  EXPECT_TRUE(rig.Snapshot() == before);
  EXPECT_EQ(tb::ImportSummary(r)[1],
            "DRY RUN, NOTHING WRITTEN: 2 ENTRIES WOULD BE WRITTEN AS ENTRIES 2 TO 3.");
}

TEST(CsvImport, TextsAreCutAndLettersPlainedAsTheFormTakesThem) {
  // Some literals are split in two because B and D are hex digits: "\xC3\xBC" followed directly by
  // BER would be read as one longer escape.
  struct Case {
    std::string value;   // UTF-8, in the title column
    std::string stored;  // code page 437
    bool cut;
  } cases[] = {
      {"\xC3\xBC"
       "BER",
       "\x81"
       "BER",
       false},  // u-umlaut has a code
      {"\xC5\x81\xC3\xB3"
       "D\xC5\xB9",
       "L\xA2"
       "DZ",
       false},  // o-acute has; L-stroke, Z-acute plain
      {"TAB\tHERE", "TAB HERE", false},
      {"CAFE\xCC\x81", "CAF\x90", false},  // E and a combining acute compose to É
      {std::string(45, 'X'), std::string(40, 'X'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Rig rig(1);
    tb::ImportReport r = rig.Import("title\n" + c.value + "\n");
    ASSERT_EQ(r.written, 1u);
    EXPECT_EQ(rig.Field(1, slot::kTitle), c.stored);
    // Replacing a letter by its plain form, or a tab by a blank, is not counted as a cut; only
    // lost length is.
    EXPECT_EQ(r.cut, c.cut ? 1u : 0u);
    if (c.cut) {
      EXPECT_EQ(r.messages, std::vector<std::string>{"LINE 2: title CUT TO 40 CHARACTERS"});
    }
  }
}

TEST(CsvImport, EntryNumbersAreKeptOnlyAboveTheCatalogsLastEntry) {
  // The numbers are kept or dropped for the file as a whole. In the second case 9 would be free,
  // but 1 is not above the last entry, 2, so both rows are numbered on from 3.
  struct Case {
    std::string name, rows;
    bool kept;
    std::vector<uint32_t> entries;  // where the titles A, B land
  } cases[] = {
      {"above the last entry", "7,in use,A\n9,deleted,B\n", true, {7, 9}},
      {"not above it", "1,in use,A\n9,in use,B\n", false, {3, 4}},
      {"not ascending", "9,in use,A\n8,in use,B\n", false, {3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(1, false, {{.title = "ONE"}, {.title = "TWO"}});
    tb::ImportReport r = rig.Import("entry,status,title\n" + c.rows);
    EXPECT_EQ(r.numbersKept, c.kept);
    EXPECT_EQ(rig.Field(c.entries[0], slot::kTitle), "A");
    EXPECT_EQ(rig.Field(c.entries[1], slot::kTitle), "B");
    // In the kept case the count is 9 though only four entries exist, because it follows the
    // highest number.
    EXPECT_EQ(rig.Count(), c.entries[1]);
    // An existing entry must never be overwritten by a number from the file.
    EXPECT_EQ(rig.Field(2, slot::kTitle), "TWO");
  }
}

TEST(CsvImport, HeadersThatCannotBeImportedWriteNothing) {
  // The last two cases also show that header names match whatever their case: Title and title fill
  // the same field.
  struct Case {
    std::string csv, message;
  } cases[] = {
      {"", "THE FILE IS EMPTY"},
      {"artist,note\nA,B\n", "THE HEADER HAS NO TITLE OR CATALOG NUMBER COLUMN"},
      {"Title,title\nA,B\n", "TWO COLUMNS OF THE HEADER FILL THE TITLE FIELD"},
      {"entry,title,Entry\n1,A,2\n", "TWO COLUMNS OF THE HEADER GIVE THE ENTRY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.csv);
    Rig rig(1);
    const Files before = rig.Snapshot();
    try {
      rig.Import(c.csv);
      // Reached only if the import did not throw, which would otherwise pass without a message to
      // compare.
      ADD_FAILURE() << "imported";
    } catch (const tb::CatalogProblem& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_TRUE(rig.Snapshot() == before);
  }
}

TEST(CsvImport, KeysFollowTheIndexFeatureAndADamagedIndexStopsTheImportFirst) {
  struct Case {
    std::string name;
    bool indexing;
    std::string damage;  // an index file replaced by junk, or removed
    bool removed;
    tb::ImportKeys keys;
    std::string problem;  // the import is refused with this, writing nothing
  } cases[] = {
      {"feature off", false, "", false, tb::ImportKeys::None, ""},
      {"feature on", true, "", false, tb::ImportKeys::Added, ""},
      {"an index file missing", true, "MUSICX03.NDX", true, tb::ImportKeys::IndexOff, ""},
      {"an index file damaged", true, "MUSICX02.NDX", false, tb::ImportKeys::Added,
       "CANNOT USE THE INDEX FILE MUSICX02.NDX (INDEXING ERROR CODE 210); NOTHING WRITTEN. "
       "REBUILD THE INDEXES FIRST."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built with indexing on in every case, so that the index files exist before they are removed,
    // damaged or left unused.
    Rig rig(1, true);
    if (!c.indexing) {
      // Only the settings file is taken from this catalog. The index files stay in place, which
      // lets the test see that an import with the feature off puts no key into them.
      Rig plain(1);  // the same catalog with the feature off
      fs::copy_file(plain.dir.path / "QUIRAN.FRC", rig.dir.path / "QUIRAN.FRC",
                    fs::copy_options::overwrite_existing);
    }
    if (c.removed)
      fs::remove(rig.dir.path / c.damage);
    else if (!c.damage.empty())
      WriteBytes(rig.dir.path / c.damage, Bytes(700, 'x'));
    // Taken after the damage, so the comparison below asks whether the import changed anything and
    // not whether the damage is there.
    const Files before = rig.Snapshot();
    try {
      tb::ImportReport r = rig.Import("title,artist\nT,A\n");
      // Fails when an import that should have been refused goes through. In the handler, an
      // unexpected refusal fails in turn, because its text is compared with an empty one.
      EXPECT_EQ(c.problem, "");
      EXPECT_EQ(r.keys, c.keys);
      EXPECT_EQ(r.written, 1u);
      if (c.keys == tb::ImportKeys::Added) {
        EXPECT_EQ(rig.Keys("MUSICX02.NDX"), (IndexKeys{{"T", 1}}));
      } else if (!c.removed) {
        // Feature off: the index file is there and still holds no keys. With an index file
        // missing, the keys are not looked at.
        EXPECT_EQ(rig.Keys("MUSICX02.NDX"), IndexKeys{});
      }
    } catch (const tb::CatalogProblem& e) {
      EXPECT_EQ(std::string(e.what()), c.problem);
      EXPECT_TRUE(rig.Snapshot() == before);
    }
  }
}

// ---------------------------------------------------------------------------
// The command line

TEST(CsvImport, CommandLineExitStatusAndMessages) {
  // The cases share this catalog and run in order. The dry run must leave entry 1 free, the import
  // with a backup then fills it, and the last import therefore reports entry 2.
  Rig rig(1);
  const std::string dir = rig.dir.path.string();
  const std::string good = (rig.dir.path / "GOOD.CSV").string();
  const std::string bad = (rig.dir.path / "BAD.CSV").string();
  WriteBytes(good, Bytes{'t', 'i', 't', 'l', 'e', '\n', 'A', '\n'});
  WriteBytes(bad, Bytes{'t', 'i', 't', 'l', 'e', '\n', '"', 'A', '\n'});
  // The status is 2 for a command line that makes no sense, 1 for an import that was refused and 0
  // for success or help. A --help after an option that wants a file is taken as a call for help,
  // not as the file's name.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string inOutput;  // standard error (and output) holds this
  } cases[] = {
      {{"--import-csv"}, 2, "--import-csv needs a"},
      {{"--dry-run"}, 2, "--dry-run goes with --import or --import-csv"},
      {{"--import-csv", good, "--rebuild"}, 2, "--import-csv runs on its own"},
      {{"--import-csv=-", "--help"}, 0, "Usage: vellora-utility [--dir DIR] --import-csv FILE"},
      {{"--import-csv", "--help"}, 0, "Usage: vellora-utility [--dir DIR] --import-csv FILE"},
      {{"--import", "--help"}, 0, "Usage: vellora-utility [--dir DIR] --import FILE"},
      {{"--import-csv", bad}, 1, "LINE 2: A QUOTE IS NEVER CLOSED"},
      {{"--import-csv", good, "--dry-run"}, 0, "WOULD BE WRITTEN AS ENTRY 1"},
      {{"--import-csv", good, "--backup-first"}, 0, "SNAPSHOT WRITTEN: "},
      {{"--import-csv", good}, 0, "WROTE 1 ENTRY AS ENTRY 2."},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {kUtility, "--dir", dir};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(args.back());
    // The second argument adds standard error to the output, where the messages go.
    ToolResult t = RunTool(args, true);
    EXPECT_EQ(t.status, c.status) << t.output;
    EXPECT_NE(t.output.find(c.inOutput), std::string::npos) << t.output;
  }
  EXPECT_EQ(rig.Field(1, slot::kTitle), "A");
  EXPECT_EQ(rig.Field(2, slot::kTitle), "A");
  EXPECT_EQ(rig.Count(), 2);
}

TEST(EndToEnd, ImportScreenInATerminal) {
  ASSERT_TRUE(OnPath("tmux")) << "tmux is not installed";
  Rig rig(3, true, {{.title = "OLD"}});
  WriteBytes(rig.dir.path / "MUSIC.CSV", [] {
    std::string csv = DiscogsCsv(DiscogsRows()) + "\"NEVER CLOSED,\r\n";
    return Bytes(csv.begin(), csv.end());
  }());
  // The process id in the session name keeps test runs at the same time from sharing a terminal.
  TmuxSession tmux("vellora-import-" + std::to_string(::getpid()), "im");
  std::string pane;
  // Waits for a text and keeps the screen in pane, so the checks after a call look at the screen
  // that call found. A text that does not come fails the test but does not stop it.
  auto shows = [&](const std::string& text) {
    pane = tmux.WaitFor(text);
    EXPECT_NE(pane.find(text), std::string::npos) << pane;
  };
  ASSERT_TRUE(
      tmux.Start(rig.dir.path, kUtility + " --dir " + rig.dir.path.string() + "; sleep 30"));
  shows(" LIBRARY UTILITIES ");
  // Taken once the screen holds the catalog's lock (its lock file is made).
  const Files before = rig.Snapshot();
  tmux.Keys("I");
  shows("FILE NAME:       MUSIC.CSV");
  // The check reports and writes nothing; F5 asks before leaving the
  // refused row out, and N leaves the catalog as it was.
  tmux.Keys("F4");
  shows("SOME ROWS ARE REFUSED");
  // 301 rows are read, the unclosed one included, and the 300 good ones would follow the existing
  // entry as 2 to 301.
  EXPECT_NE(pane.find("READ 301 ROWS: 300 PASSED, 1 REFUSED (CSV, COMMAS)."), std::string::npos)
      << pane;
  EXPECT_NE(pane.find("WOULD BE WRITTEN AS ENTRIES 2 TO 301."), std::string::npos) << pane;
  tmux.Keys("F5");
  shows("IMPORT THE 300 THAT PASSED? (Y/N)");
  tmux.Keys("n");
  shows("NOTHING IMPORTED.");
  // Covers both the check with F4 and the import declined with N.
  EXPECT_TRUE(rig.Snapshot() == before);
  // PgDn pages through the warnings to the refusal, at the end.
  for (int i = 0; i < 30 && pane.find("LINE 302: A QUOTE IS NEVER CLOSED") == std::string::npos;
       ++i) {
    tmux.Keys("PgDn");
    // Waits only a second, since a page may hold nothing but warnings about cut fields; the loop
    // then turns to the next one, 30 times at the most.
    pane = tmux.WaitFor("LINE 302", std::chrono::seconds(1));
  }
  EXPECT_NE(pane.find("LINE 302: A QUOTE IS NEVER CLOSED"), std::string::npos) << pane;
  tmux.Keys("F5");
  shows("(Y/N)");
  tmux.Keys("y");
  // A snapshot is offered before anything is written.
  shows("TAKE A BACKUP OF THE CATALOG FIRST? (Y/N)");
  tmux.Keys("y");
  shows("IMPORT DONE.");
  EXPECT_TRUE(std::filesystem::exists(rig.dir.path / "BACKUP"));
  EXPECT_NE(pane.find("WROTE 300 ENTRIES AS ENTRIES 2 TO 301."), std::string::npos) << pane;
  // The old entry and the 300 imported ones. The refused row took no number, so entry 301 is the
  // 300th row, DG-0300.
  EXPECT_EQ(rig.Count(), 301);
  EXPECT_EQ(rig.Field(301, slot::kCatalogNumber), "DG-0300");
  // F5 again asks first, and N appends nothing.
  tmux.Keys("F5");
  shows("MUSIC.CSV HAS BEEN IMPORTED. IMPORT IT AGAIN? (Y/N)");
  tmux.Keys("n");
  shows("NOTHING IMPORTED.");
  // A second import would have brought the count to 601.
  EXPECT_EQ(rig.Count(), 301);
  tmux.Keys("Escape");
  shows("Select a function");
  // The result of the import must still be readable on the menu after the screen is closed.
  EXPECT_NE(pane.find("WROTE 300 ENTRIES AS ENTRIES 2 TO 301."), std::string::npos) << pane;
}

}  // namespace
}  // namespace vellora::test
