// The import's reading side: CSV dialects, the rules that keep numbers,
// a realistic Discogs export, catalogs the import creates, the other
// programs' formats (their real exports, when ../shared/fixtures/peers is
// there, and small files of our own), the round trip through a
// spreadsheet's re-save, stray entry numbers and bounded memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "harness/catalog_seed.h"
#include "harness/harness.h"
#include "harness/processes.h"
#include "storage/layout.h"
#include "toolbox/check.h"
#include "toolbox/csv_reader.h"
#include "toolbox/export.h"
#include "toolbox/import.h"
#include "toolbox/loans.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
namespace tb = toolbox;

const std::string kUtility = VELLORA_BUILD_DIR "/utility";
const fs::path kPeers = fs::path(VELLORA_SOURCE_DIR) / ".." / "shared" / "fixtures" / "peers";

// A catalog directory: empty (the import creates the catalog), or a
// catalog of the generator's seed at a level.
struct Dir {
  TempDir dir{"vellora-import-formats"};
  PathResolver paths{dir.path.string()};

  Dir() = default;
  explicit Dir(int level, std::vector<EntrySeed> entries = {}) {
    for (EntrySeed& e : entries)
      if (!e.pageStatus) e.pageStatus = e.status ? storage::status::kInUse : storage::status::kNone;
    CatalogSeed c;
    c.level = level;
    c.entries = std::move(entries);
    c.WriteTo(dir.path);
  }
  tb::ImportReport Import(const std::string& text, tb::ImportOptions o = {}) const {
    return tb::ImportText(paths, text, o);
  }
  tb::ImportReport ImportFile(const fs::path& file, tb::ImportOptions o = {}) const {
    return tb::ImportFile(paths, file.string(), o);
  }
  std::string Field(uint32_t n, int slot) const {
    tb::Catalog c = tb::OpenCurrentCatalog(paths);
    tb::EntryReader reader(c);
    const FieldDef& f = *FieldForSlot(slot);
    return std::string(tb::StoredText(reader.At(n).Of(f.file), f.record));
  }
  uint64_t Entries() const { return uint64_t(tb::OpenCurrentCatalog(paths).entryCount); }
  // What the check reports; empty when it finds nothing.
  std::vector<std::string> Findings() const {
    tb::CheckReport r = tb::CheckCatalog(tb::OpenCurrentCatalog(paths));
    std::vector<std::string> out;
    if (!r.checked) out.push_back(r.error);
    for (const tb::Finding& f : r.findings) out.push_back(tb::FindingText(f));
    return out;
  }
  std::string Export() const {
    std::string out;
    tb::ExportCsv(tb::OpenCurrentCatalog(paths), true, [&](std::string_view p) { out += p; });
    return out;
  }
};

bool Has(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// ---------------------------------------------------------------------------
// CSV dialects

TEST(CsvDialect, LineEndsSeparatorsAndShortRows) {
  struct Case {
    std::string name, text;
    char delimiter;                              // found
    std::vector<std::vector<std::string>> rows;  // after the header
  } cases[] = {
      {"CR line ends", "a,b\rc,d\re,f", ',', {{"c", "d"}, {"e", "f"}}},
      {"CRLF", "a,b\r\nc,d\r\n", ',', {{"c", "d"}}},
      {"semicolons, a comma in a field", "a;b\nc,1;d\n", ';', {{"c,1", "d"}}},
      {"tabs", "a\tb\tc\nx\ty\tz\n", '\t', {{"x", "y", "z"}}},
      {"the header decides: commas in quotes do not count",
       "\"a,b,c\";d\n1;2\n",
       ';',
       {{"1", "2"}}},
      {"a CR inside quotes is kept", "a\n\"x\ry\"\n", ',', {{"x\ry"}}},
      {"byte order mark", "\xEF\xBB\xBFh1,h2\nv,w\n", ',', {{"v", "w"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tb::CsvReader reader(c.text);
    EXPECT_EQ(reader.delimiter(), c.delimiter);
    tb::CsvRow row;
    ASSERT_TRUE(reader.Next(row));  // the header
    std::vector<std::vector<std::string>> got;
    while (reader.Next(row)) {
      EXPECT_EQ(row.error, "");
      got.emplace_back(row.fields.begin(), row.fields.begin() + long(row.size));
    }
    EXPECT_EQ(got, c.rows);
  }
}

// Rows short of their trailing empty fields read as empty; --delimiter
// overrides what the header suggests.
TEST(CsvDialect, ShortRowsImportAndTheDelimiterCanBeGiven) {
  Dir d;
  tb::ImportReport r = d.Import("title;artist;note\r\nONE;A\r\nTWO\r\n");
  EXPECT_EQ(r.refused, 0u);
  EXPECT_EQ(r.written, 2u);
  EXPECT_EQ(d.Field(2, slot::kTitle), "TWO");
  EXPECT_EQ(d.Field(1, slot::kArtist), "A");

  // The header holds one semicolon: told the separator is a comma, the
  // import finds one column, "title;note", and no title in it.
  Dir e;
  EXPECT_EQ(e.Import("title;note\nA;B\n").written, 1u);
  tb::ImportOptions o;
  o.delimiter = ',';
  EXPECT_THROW(e.Import("title;note\nA;B\n", o), tb::CatalogProblem);
  EXPECT_EQ(e.Entries(), 1u);
}

TEST(CsvDialect, ByteOrderMarksOtherThanOneAtTheStartStopTheImport) {
  struct Case {
    std::string text, message;
  } cases[] = {
      {"\xEF\xBB\xBF\xEF\xBB\xBFtitle\nA\n", "LINE 1: THE HEADER HOLDS A SECOND BYTE ORDER MARK"},
      {"title,\xEF\xBB\xBFnote\nA,B\n", "LINE 1: THE HEADER HOLDS A SECOND BYTE ORDER MARK"},
      {"\xFF\xFEt\0i\0", "THE FILE IS UTF-16 TEXT; SAVE IT AS UTF-8"},
  };
  for (const Case& c : cases) {
    Dir d(1);
    try {
      d.Import(c.text);
      ADD_FAILURE() << "imported";
    } catch (const tb::CatalogProblem& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(d.Entries(), 0u);
  }
}

// ---------------------------------------------------------------------------
// Numbers are never changed

// Each VALUE, YEAR and chart position is stored as the catalog reads a
// number, or refused with its line; whatever passes without a warning the
// check then finds nothing wrong with.
TEST(ImportNumbers, AreMadePlainOrRefusedAndTheCheckFindsNothing) {
  struct Case {
    std::string header, row;  // the header names value, year or a chart
    int slot;
    std::string stored;  // "" with `refused`
    bool refused;
  } cases[] = {
      {"title,value", "A,$25.00", slot::kValue, "25.00", false},
      {"title,value", "A,25.00 USD", slot::kValue, "25.00", false},
      {"title,value", "A,\"1,234.56\"", slot::kValue, "1234.56", false},
      {"title,value", "A,\xE2\x82\xAC 7.5", slot::kValue, "7.5", false},
      {"title,value", "A,-3", slot::kValue, "-3", false},
      {"title,value", "A,\"25,00\"", slot::kValue, "", true},    // ambiguous with commas
      {"title;value", "A;25,00", slot::kValue, "25.00", false},  // a decimal comma
      {"title;value", "A;\"1.234,56 \xE2\x82\xAC\"", slot::kValue, "1234.56", false},
      {"title,value", "A,1e3", slot::kValue, "", true},
      {"title,value", "A,123456789", slot::kValue, "", true},  // never cut
      {"title,value", "A,1234567.89", slot::kValue, "", true},
      {"title,value", "A,about 5", slot::kValue, "", true},
      {"title,year_released", "A,0", slot::kYearReleased, "", false},
      {"title,year_released", "A,1977-05-00", slot::kYearReleased, "1977", false},
      {"title,year_released", "A,22/09/1977", slot::kYearReleased, "1977", false},
      {"title,year_released", "A,77", slot::kYearReleased, "77", false},
      {"title,year_released", "A,0000-00-00", slot::kYearReleased, "", false},
      {"title,year_released", "A,12345", slot::kYearReleased, "", true},
      {"title,year_released", "A,3000", slot::kYearReleased, "", true},
      {"title,year_released", "A,summer", slot::kYearReleased, "", true},
      {"title,highest_chart", "A,12", slot::kHighestChart, "12", false},
      {"title,highest_chart", "A,123456", slot::kHighestChart, "", true},  // never cut
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header + " / " + c.row);
    Dir d(3);
    tb::ImportReport r = d.Import(c.header + "\n" + c.row + "\n");
    EXPECT_EQ(r.refused, c.refused ? 1u : 0u) << Joined(r.messages);
    if (c.refused) {
      ASSERT_EQ(r.messages.size(), 1u);
      EXPECT_EQ(r.messages[0].rfind("LINE 2: ", 0), 0u) << r.messages[0];
      EXPECT_EQ(d.Entries(), 0u);
      continue;
    }
    EXPECT_TRUE(r.messages.empty()) << Joined(r.messages);
    EXPECT_EQ(d.Field(1, c.slot), c.stored);
    EXPECT_EQ(d.Findings(), std::vector<std::string>{});
  }
}

// ---------------------------------------------------------------------------
// A Discogs export as Discogs writes it

std::string Quoted(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char ch : s) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return out + "\"";
}

struct DiscogsRow {
  std::string catalog, artist, title, label, format, released, notes;
  std::string catalogStored, artistStored, titleStored, labelStored, yearStored;
  bool noForm = false;  // holds a character with no form at all
  bool shortRow = false;
};

// A few hundred rows of a collection: artists in other scripts and with
// Discogs' " (n)", typographic quotes and dashes, label and catalog-number
// lists, "none", Released of 0 and of full dates, rows without their
// trailing empty fields, a few emoji (which have no form).
std::vector<DiscogsRow> RealisticDiscogs() {
  struct Artist {
    std::string name, stored;
  } artists[] = {
      {"R\xC3\xB8yksopp", "Royksopp"},
      {"\xD0\x9A\xD0\xB8\xD0\xBD\xD0\xBE", "Kino"},
      {"Prince (2)", "Prince"},
      {"Sigur R\xC3\xB3s", "Sigur R\xA2s"},
      {"\xE5\x9D\x82\xE6\x9C\xAC\xE9\xBE\x8D\xE4\xB8\x80", "ban ben long yi"},
      {"Mot\xC3\xB6rhead", "Mot\x94rhead"},
      {"Bj\xC3\xB6rk", "Bj\x94rk"},
      {"Crosby, Stills & Nash (2)", "Crosby, Stills & Nash"},
  };
  struct Label {
    std::string name, stored;
  } labels[] = {
      {"Warp Records, Warp Records (2)", "Warp Records"},
      {"4AD (3)", "4AD"},
      {"Mute", "Mute"},
      {"Smekkleysa, XL Recordings", "Smekkleysa"},
  };
  struct Title {
    std::string name, stored;
  } titles[] = {
      {"Don\xE2\x80\x99t Stop \xE2\x80\x94 Live", "Don't Stop - Live"},
      {"\xE2\x80\x9CQuoted\xE2\x80\x9D\xE2\x80\xA6", "\"Quoted\"..."},
      {"Caf\xC3\xA9 \xC2\xBD", "Caf\x82 \xAB"},
      {"Na\xC3\xAFve \xE2\x80\x93 Remix", "Na\x8Bve - Remix"},
  };
  std::mt19937 rng(25);
  std::vector<DiscogsRow> rows;
  for (int i = 1; i <= 300; ++i) {
    DiscogsRow r;
    const Artist& a = artists[rng() % std::size(artists)];
    const Label& l = labels[rng() % std::size(labels)];
    const Title& t = titles[rng() % std::size(titles)];
    r.artist = a.name;
    r.artistStored = a.stored;
    r.label = l.name;
    r.labelStored = l.stored;
    r.title = t.name + " " + std::to_string(i);
    r.titleStored = t.stored + " " + std::to_string(i);
    switch (i % 4) {
      case 0: r.catalog = "none", r.catalogStored = ""; break;
      case 1:
        r.catalog = "WR" + std::to_string(i) + ", ONUDP16",
        r.catalogStored = "WR" + std::to_string(i);
        break;
      case 2: r.catalog = "CAT-" + std::to_string(i), r.catalogStored = r.catalog; break;
      case 3: r.catalog = "AB, CD, EFGH", r.catalogStored = "AB, CD"; break;
    }
    switch (i % 3) {
      case 0: r.released = "0", r.yearStored = ""; break;
      case 1:
        r.released = std::to_string(1960 + i % 60) + "-05-00",
        r.yearStored = std::to_string(1960 + i % 60);
        break;
      case 2: r.released = std::to_string(1960 + i % 60), r.yearStored = r.released; break;
    }
    r.format = "Vinyl, LP";
    r.notes = i % 7 ? ""
                    : "Signed \xE2\x80\x98"
                      "copy\xE2\x80\x99";
    if (i % 50 == 0) {
      r.title = "Party \xF0\x9F\x8E\x89 " + std::to_string(i);
      r.noForm = true;
    }
    r.shortRow = i % 11 == 0 && r.notes.empty();
    rows.push_back(r);
  }
  return rows;
}

std::string DiscogsCollection(const std::vector<DiscogsRow>& rows) {
  std::string out =
      "Catalog#,Artist,Title,Label,Format,Rating,Released,release_id,CollectionFolder,"
      "Date Added,Collection Media Condition,Collection Sleeve Condition,Collection Notes\r\n";
  int id = 1000;
  for (const DiscogsRow& r : rows) {
    out += Quoted(r.catalog) + "," + Quoted(r.artist) + "," + Quoted(r.title) + "," +
           Quoted(r.label) + "," + Quoted(r.format) + ",," + r.released + "," +
           std::to_string(id++) + ",Uncategorized,2023-01-02 03:04:05,Mint (M),Mint (M)";
    out += r.shortRow ? "\r\n" : "," + Quoted(r.notes) + "\r\n";
  }
  return out;
}

TEST(DiscogsImport, ARealisticExportImportsWholeAndTheCheckFindsNothing) {
  const std::vector<DiscogsRow> rows = RealisticDiscogs();
  Dir d(3);
  tb::ImportOptions o;
  o.skipBad = true;
  tb::ImportReport r = d.Import(DiscogsCollection(rows), o);
  EXPECT_EQ(r.rows, rows.size());
  uint64_t noForm = 0;
  for (const DiscogsRow& row : rows) noForm += row.noForm;
  // Only the rows with a character that has no form are refused.
  EXPECT_EQ(r.refused, noForm) << Joined(r.messages);
  for (const std::string& m : r.messages)
    if (m.find("HAS NO CODE PAGE 437 FORM") != std::string::npos) {
      EXPECT_NE(m.find("U+1F389"), std::string::npos) << m;
    }
  EXPECT_EQ(d.Findings(), std::vector<std::string>{});
  uint32_t n = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const DiscogsRow& row = rows[i];
    if (row.noForm) continue;
    ++n;
    SCOPED_TRACE(i + 2);
    EXPECT_EQ(d.Field(n, slot::kCatalogNumber), row.catalogStored);
    EXPECT_EQ(d.Field(n, slot::kArtist), row.artistStored);
    EXPECT_EQ(d.Field(n, slot::kTitle), row.titleStored);
    EXPECT_EQ(d.Field(n, slot::kLabel), row.labelStored);
    EXPECT_EQ(d.Field(n, slot::kYearReleased), row.yearStored);
    if (HasFailure()) break;
  }
  // A number left out of a list is named; the columns dropped are listed,
  // with the way to keep one.
  EXPECT_TRUE(Has(r.messages, "LINE 2: Catalog# ONUDP16 LEFT OUT")) << Joined(r.messages);
  const std::vector<std::string> summary = tb::ImportSummary(r);
  for (const char* column : {"Rating", "release_id", "CollectionFolder", "Date Added",
                             "Collection Media Condition", "Collection Sleeve Condition"})
    EXPECT_TRUE(Has(summary, std::string("COLUMN SKIPPED: ") + column + ": NO FIELD FOR IT"))
        << column;
}

TEST(DiscogsImport, TheWantListAndColumnsMappedOnTheCommandLine) {
  // The want list has Notes in place of the collection's own columns.
  Dir d(3);
  tb::ImportOptions o;
  tb::ColumnMap m;
  std::string error;
  ASSERT_TRUE(tb::ParseColumnMap("release_id=pressing", m, error)) << error;
  o.maps.push_back(m);
  ASSERT_TRUE(tb::ParseColumnMap("Notes=other", m, error)) << error;
  o.maps.push_back(m);
  tb::ImportReport r = d.Import(
      "Catalog#,Artist,Title,Label,Format,Rating,Released,release_id,Notes\r\n"
      "XL1,Adele (3),21,XL Recordings (2),CD,,2011-01-24,2466,want it\r\n",
      o);
  ASSERT_EQ(r.written, 1u) << Joined(r.messages);
  EXPECT_EQ(d.Field(1, slot::kArtist), "Adele");
  EXPECT_EQ(d.Field(1, slot::kLabel), "XL Recordings");
  EXPECT_EQ(d.Field(1, slot::kPressingNumber), "2466");
  EXPECT_EQ(d.Field(1, slot::kOther), "want it");
  EXPECT_EQ(d.Field(1, slot::kNote), "");

  // Wrong --map values are refused on the command line.
  for (const char* bad : {"release_id=nosuch", "x", "a=p"}) {
    tb::ColumnMap ignored;
    EXPECT_FALSE(tb::ParseColumnMap(bad, ignored, error)) << bad;
  }
  ToolResult t = RunTool({kUtility, "--dir", d.dir.path.string(), "--import", "-", "--map",
                          "Title=note", "--map", "Artist=note"},
                         true);
  EXPECT_EQ(t.status, 2) << t.output;
  EXPECT_NE(t.output.find("two columns go to the field note"), std::string::npos) << t.output;
}

// ---------------------------------------------------------------------------
// The import creates the catalog

TEST(ImportCreates, TheCatalogAsTheFirstStartWouldAtTheLevelAsked) {
  // What the catalog program's first start leaves in an empty directory.
  Harness first;
  first.Type("{Esc}");
  const Bytes settings = ReadBytes(first.dir() / "QUIRAN.FRC");
  ASSERT_FALSE(settings.empty());

  struct Case {
    int code;
    const char* level;
    bool da2, da3;
  } cases[] = {{0, "COLLECTOR", false, false},
               {storage::level::kAdvancedCode, "ADVANCED", true, false},
               {storage::level::kProfessionalCode, "PROFESSIONAL", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    Dir d;
    tb::ImportOptions o;
    o.levelCode = c.code;
    tb::ImportReport r = d.Import("title,label,location\nA,L,SHELF\n", o);
    EXPECT_TRUE(r.created);
    EXPECT_EQ(r.written, 1u);
    EXPECT_EQ(ReadBytes(d.dir.path / "QUIRAN.FRC"), settings);
    EXPECT_TRUE(fs::exists(d.dir.path / "MUSIC.FRC"));
    EXPECT_EQ(fs::exists(d.dir.path / "MUSIC.DA2"), c.da2);
    EXPECT_EQ(fs::exists(d.dir.path / "MUSIC.DA3"), c.da3);
    EXPECT_EQ(tb::OpenCurrentCatalog(d.paths).levelName, c.level);
    EXPECT_EQ(d.Findings(), std::vector<std::string>{});
    // Columns a higher level keeps are named with that level.
    const std::vector<std::string> summary = tb::ImportSummary(r);
    EXPECT_EQ(Has(summary, "label: NO LABEL FIELD AT LEVEL COLLECTOR (ADVANCED KEEPS IT)"),
              c.code == 0)
        << Joined(summary);
    EXPECT_EQ(Has(summary, "(PROFESSIONAL KEEPS IT)"), c.code != storage::level::kProfessionalCode);
    // The catalog program opens it at that level and finds the entry.
    HarnessOptions options;
    options.dir = d.dir.path.string();
    Harness h(options);
    EXPECT_NE(h.Dump().find(c.level), std::string::npos) << h.Dump();
  }
  // A dry run creates nothing; --level does not change an existing catalog.
  Dir d;
  tb::ImportOptions dry;
  dry.dryRun = true;
  EXPECT_TRUE(d.Import("title\nA\n", dry).created);
  EXPECT_TRUE(fs::is_empty(d.dir.path));
  Dir existing(1);
  tb::ImportOptions o;
  o.levelCode = storage::level::kProfessionalCode;
  EXPECT_THROW(existing.Import("title\nA\n", o), tb::CatalogProblem);
}

// ---------------------------------------------------------------------------
// The other programs' real exports

struct Album {
  std::string title, artist, year, label;
};
struct PeerFile {
  std::string file;
  std::vector<Album> albums;  // in the file's order
  uint64_t tracks;            // entries with --tracks
  std::string firstTrack;     // the first track's title
  std::vector<std::string> loans;
};

// Read off each file once (its <title>, artist, year and first label
// elements in order), as the code page 437 text the fields hold, cut to
// their widths (title 40, artist 35, label 15) and without the blanks that
// pad them; several artists are joined by "; ". The Japanese artist of
// the Tellico archive is stored as its transliteration. The book
// collection of duplicate_loan.xml has no tracks, so --tracks keeps its
// entries.
const PeerFile kPeerFiles[] = {
    {"moody_blue.xml",
     {{"Moody Blue", "Elvis Presley", "1977", "RCA"}},
     10,
     "Unchained Melody",
     {}},
    {"album-multi-disc.tc",
     {{"Silver Lining Suite", "shang yuanhiromi", "2021", "Concord Records"}},
     9,
     "Silver Lining Suite: Isolation",
     {"ON LOAN: ENTRY 1 TO Robby SINCE 2026-04-04 (loan note)"}},
    {"duplicate_loan.xml",
     {{"book1", "", "", ""}, {"book2", "", "", ""}, {"book3", "", "", ""}, {"book4", "", "", ""}},
     4,
     "book1",
     {"ON LOAN: ENTRY 1 TO Ashley Stephenson SINCE 2012-10-12"}},
    {"test-music.gcs",
     {{"Lifesong", "Casting Crowns", "2005", "Beach Street Re"}},
     11,
     "Lifesong",
     {}},
    {"datacrow_music.xml",
     {{"Love and Thunder", "Andrew Peterson", "2003", "Essential"}},
     2,
     "Canaan Bound",
     {}},
    {"datacrow_music5.xml",
     {{"A Liturgy, A Legacy & A Ragamuffin Band", "Rich Mullins", "1993", ""},
      {"Love and Thunder", "Andrew Peterson", "2003", "Watershed Recor"}},
     22,
     "Here In America",
     {}},
    {"collectorz_music.xml",
     {{"A Quiet Normal Life: The Best Of Warren", "Warren Zevon", "1986", "Elektra"},
      {"Aliens: The Deluxe Edition", "James Horner", "1986", "Varese Saraband"},
      {"Blade Runner", "The New American Orchestra", "1982", ""},
      {"Changes In Latitudes, Changes In Attitud", "Jimmy Buffett", "", ""},
      {"Diva", "Annie Lennox", "1992", ""},
      {"Gladiator - Music from the Motion Pictur", "Hans Zimmer; Lisa Gerrard", "2000", "Decca"},
      {"Great Choral Classics From King's (Disc", "Choir of King's College, Cambridge", "1997",
       "London Records"},
      {"Great Performances: Grieg/Schumann Piano", "The Cleveland Orchestra; Leon Fleis", "2004",
       "Sony Music Ente"},
      {"Jesus Christ Superstar - Disc 1", "Andrew Lloyd Weber; Various Artists", "1973", "MCA"},
      {"Little Criminals", "Randy Newman", "1977", ""},
      {"Mortality Fight", "Auralnauts", "2019", "Auralnauts"},
      {"Paris Las Vegas", "Various Artists", "1999", ""},
      {"Sonny Solo", "Sonny Chillingworth", "1994", ""},
      {"The Buddy Holly Story", "Gary Busey; Charles Martin Smith; D", "1978", ""},
      {"The Taiko - All About Japanese Drums", "Hono Daiko", "1996", ""},
      {"Wings Greatest", "Paul McCartney & Wings", "1978", ""}},
     176,
     "Werewolves Of London",
     {}},
};

TEST(PeerImport, EveryRealFileImportsWithItsAlbumsInTheRightFields) {
  if (!fs::is_directory(kPeers)) GTEST_SKIP() << kPeers << " is absent";
  for (const PeerFile& p : kPeerFiles) {
    for (bool tracks : {false, true}) {
      SCOPED_TRACE(p.file + (tracks ? " --tracks" : ""));
      Dir d;
      tb::ImportOptions o;
      o.levelCode = storage::level::kProfessionalCode;
      o.tracks = tracks;
      tb::ImportReport r = d.ImportFile(kPeers / p.file, o);
      EXPECT_EQ(r.refused, 0u) << Joined(r.messages);
      EXPECT_EQ(r.rows, p.albums.size());
      EXPECT_EQ(d.Findings(), std::vector<std::string>{});
      const std::vector<std::string> summary = tb::ImportSummary(r);
      for (const std::string& loan : p.loans)
        if (!tracks) {
          EXPECT_TRUE(Has(summary, loan)) << Joined(summary);
        }
      // The loans are recorded in the catalog's loans file, one for each
      // entry written from a lent album.
      const tb::LoanBook book = tb::LoanBook::Read(tb::OpenCurrentCatalog(d.paths));
      const bool hasTracks = p.tracks != p.albums.size();
      EXPECT_EQ(book.open().size(), p.loans.empty() ? 0 : tracks && hasTracks ? p.tracks : 1u);
      if (!tracks) {
        ASSERT_EQ(r.written, p.albums.size());
        for (size_t i = 0; i < p.albums.size(); ++i) {
          const uint32_t n = uint32_t(i + 1);
          EXPECT_EQ(d.Field(n, slot::kTitle), p.albums[i].title) << n;
          EXPECT_EQ(d.Field(n, slot::kArtist), p.albums[i].artist) << n;
          EXPECT_EQ(d.Field(n, slot::kYearReleased), p.albums[i].year) << n;
          EXPECT_EQ(d.Field(n, slot::kLabel), p.albums[i].label) << n;
        }
        continue;
      }
      EXPECT_EQ(r.written, p.tracks);
      // The first track: its title, the album's artist, year and label,
      // the album's title as the note.
      EXPECT_EQ(d.Field(1, slot::kTitle), p.firstTrack);
      const Album& a = p.albums[0];
      EXPECT_EQ(d.Field(1, slot::kYearReleased), a.year);
      EXPECT_EQ(d.Field(1, slot::kLabel), a.label);
      if (p.tracks == p.albums.size()) continue;  // no tracks: the albums stay
      std::string note = a.title.substr(0, 35);
      while (!note.empty() && note.back() == ' ') note.pop_back();
      EXPECT_EQ(d.Field(1, slot::kNote), note);
      EXPECT_FALSE(d.Field(1, slot::kTime).empty());
    }
  }
}

// ---------------------------------------------------------------------------
// Small files of our own, one for each thing each format does

TEST(FormatImport, EachFormatsFieldsListsTracksAndLoans) {
  struct Case {
    std::string name, file;
    std::vector<std::pair<int, std::string>> album;  // slot, stored text of entry 1
    size_t tracks;
    std::vector<std::pair<int, std::string>> lastTrack;  // with --tracks
    std::string loan;                                    // a summary line
  } cases[] = {
      {"Tellico: lists, a table of tracks, a date, a price, a loan",
       R"(<?xml version="1.0" encoding="UTF-8"?>
<tellico xmlns="http://periapsis.org/tellico/" syntaxVersion="11">
 <collection title="M" type="4">
  <fields>
   <field name="track" type="8"><prop name="column1">Artist</prop><prop name="column2">Title</prop><prop name="column3">Length</prop></field>
  </fields>
  <entry id="7">
   <title>Blue Train</title>
   <artists><artist>John Coltrane</artist><artist>Lee Morgan</artist></artists>
   <labels><label>Blue Note</label><label>Capitol</label></labels>
   <year>1958</year>
   <medium>Vinyl</medium>
   <pur_price>$12.50</pur_price>
   <comments>Mono &amp; mint</comments>
   <tracks>
    <track><column>John Coltrane</column><column>Blue Train</column><column>10:43</column></track>
    <track><column></column><column>Locomotion</column><column>7:14</column></track>
   </tracks>
   <cdate><year>2020</year><month>1</month><day>2</day></cdate>
  </entry>
 </collection>
 <borrowers><borrower name="Ann"><loan loanDate="2024-01-02" dueDate="2024-02-01" entryRef="7" uid="u1"/></borrower></borrowers>
</tellico>)",
       {{slot::kTitle, "Blue Train"},
        {slot::kArtist, "John Coltrane; Lee Morgan"},
        {slot::kLabel, "Blue Note"},
        {slot::kYearReleased, "1958"},
        {slot::kType, "Vinyl"},
        {slot::kValue, "12.50"},
        {slot::kNote, "Mono & mint"}},
       2,
       {{slot::kTitle, "Locomotion"},
        {slot::kArtist, "John Coltrane; Lee Morgan"},
        {slot::kTime, "7:14"},
        {slot::kNote, "Blue Train"}},
       "ON LOAN: ENTRY 1 TO Ann SINCE 2024-01-02, DUE 2024-02-01"},
      {"GCstar: attributes, elements, tracks, a borrower",
       R"(<?xml version="1.0" encoding="UTF-8"?>
<collection type="GCmusics" items="1" version="1.8.0">
 <item title="Kind of Blue" artist="Miles Davis" release="17/08/1959" label="Columbia"
  format="Vinyl" running="45:44" composer="Miles Davis" producer="Teo Macero"
  borrower="Bob" lendDate="03/04/2024">
  <comments>First pressing</comments>
  <tracks><line><col>1</col><col>So What</col><col>9:22</col></line>
   <line><col>2</col><col>Freddie Freeloader</col><col>9:46</col></line></tracks>
 </item>
</collection>)",
       {{slot::kTitle, "Kind of Blue"},
        {slot::kYearReleased, "1959"},
        {slot::kTime, "45:44"},
        {slot::kWriter, "Miles Davis"},
        {slot::kProducer, "Teo Macero"},
        {slot::kNote, "First pressing"}},
       2,
       {{slot::kTitle, "Freddie Freeloader"},
        {slot::kArtist, "Miles Davis"},
        {slot::kTime, "9:46"}},
       "ON LOAN: ENTRY 1 TO Bob SINCE 2024-04-03"},
      {"CLZ Music: display names, the current value before the price, discs of tracks",
       R"(<?xml version="1.0" encoding="UTF-8"?>
<musicinfo><musiclist><music>
 <title>Rumours</title>
 <releasedate><year><displayname>1977</displayname></year><date>2/4/1977</date></releasedate>
 <artists><artist><displayname>Fleetwood Mac</displayname></artist></artists>
 <label><displayname>Warner</displayname></label>
 <labelnumber>BSK 3010</labelnumber>
 <format><displayname>LP</displayname></format>
 <purchaseprice>$3.00</purchaseprice>
 <currentvalue>$30.00</currentvalue>
 <location><displayname>Shelf 9</displayname></location>
 <length>39:43</length>
 <details><detail type="disc"><details>
  <detail type="track"><title>Second Hand News</title><length>02:43</length></detail>
  <detail type="track"><title>Dreams</title><artists><artist><displayname>Stevie Nicks</displayname></artist></artists><length>04:14</length></detail>
 </details></detail></details>
</music></musiclist></musicinfo>)",
       {{slot::kTitle, "Rumours"},
        {slot::kCatalogNumber, "BSK 3010"},
        {slot::kValue, "30.00"},
        {slot::kLocation, "Shelf 9"},
        {slot::kType, "LP"},
        {slot::kYearReleased, "1977"}},
       2,
       {{slot::kTitle, "Dreams"}, {slot::kArtist, "Stevie Nicks"}, {slot::kTime, "04:14"}},
       ""},
      {"Data Crow: lists, a play length in seconds, a loan not yet back",
       R"(<?xml version="1.0" encoding="UTF-8"?>
<data-crow-objects><music-album-items><music-album>
 <title>Ten</title><year>1991</year>
 <artists-items-list>Pearl Jam</artists-items-list>
 <record-label-items-list>Epic</record-label-items-list>
 <storage-medium-items-list>Audio CD</storage-medium-items-list>
 <container-items-list>Box 2</container-items-list>
 <item-value>9,99</item-value>
 <lend-by>Cleo</lend-by><loan-start-date>2025-05-06</loan-start-date><loan-end-date/>
 <music-track-children>
  <music-track><title>Once</title><playlength>231</playlength></music-track>
  <music-track><title>Alive</title><playlength>0:05:41</playlength></music-track>
 </music-track-children>
</music-album></music-album-items></data-crow-objects>)",
       {{slot::kTitle, "Ten"},
        {slot::kArtist, "Pearl Jam"},
        {slot::kLabel, "Epic"},
        {slot::kType, "Audio CD"},
        {slot::kLocation, "Box 2"},
        {slot::kValue, "9.99"}},
       2,
       {{slot::kTitle, "Alive"}, {slot::kTime, "5:41"}, {slot::kLocation, "Box 2"}},
       "ON LOAN: ENTRY 1 TO Cleo SINCE 2025-05-06"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool tracks : {false, true}) {
      Dir d(5);
      tb::ImportOptions o;
      o.tracks = tracks;
      tb::ImportReport r = d.Import(c.file, o);
      ASSERT_EQ(r.refused, 0u) << Joined(r.messages);
      ASSERT_EQ(r.written, tracks ? c.tracks : 1u);
      for (const auto& [s, text] : tracks ? c.lastTrack : c.album)
        EXPECT_EQ(d.Field(uint32_t(r.written), s), text) << FieldForSlot(s)->name;
      if (!c.loan.empty()) {
        EXPECT_TRUE(Has(tb::ImportSummary(r), c.loan)) << Joined(tb::ImportSummary(r));
        const tb::LoanBook book = tb::LoanBook::Read(tb::OpenCurrentCatalog(d.paths));
        ASSERT_EQ(book.open().size(), r.written);
        EXPECT_EQ(std::string(book.open().back()->borrower()),
                  c.loan.substr(c.loan.find(" TO ") + 4,
                                c.loan.find(" SINCE") - c.loan.find(" TO ") - 4));
      }
      EXPECT_EQ(d.Findings(), std::vector<std::string>{});
    }
  }
}

// A file that is not well-formed stops the import with its line, writing
// nothing; nothing outside the file is read (no entity is declared, so an
// external one is no more than a reference to nothing: the file is not
// well-formed either).
TEST(FormatImport, BrokenOrHostileXmlWritesNothingAndReadsNothingElse) {
  TempDir secret;
  WriteBytes(secret.path / "secret.txt", Bytes{'S', 'E', 'C', 'R', 'E', 'T'});
  struct Case {
    std::string name, file, message;
  } cases[] = {
      {"not well-formed", "<tellico>\n<collection>\n<entry><title>A</entry>\n",
       "LINE 3: THE TELLICO FILE IS NOT WELL-FORMED XML"},
      {"an external entity",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE tellico [<!ENTITY x SYSTEM \"file://" +
           (secret.path / "secret.txt").string() +
           "\">]>\n<tellico><collection><entry><title>A&x;</title></entry></collection></tellico>",
       "LINE 3: THE TELLICO FILE IS NOT WELL-FORMED XML (Entity 'x' not defined)"},
      {"no format the import knows", "<?xml version=\"1.0\"?><playlist/>",
       "AN XML FILE OF NO FORMAT THE IMPORT KNOWS (ITS ROOT ELEMENT IS playlist)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dir d(1);
    try {
      d.Import(c.file);
      ADD_FAILURE() << "imported: " << d.Field(1, slot::kTitle);
    } catch (const tb::CatalogProblem& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
    EXPECT_EQ(d.Entries(), 0u);
  }
}

// ---------------------------------------------------------------------------
// A spreadsheet's re-save

// A spreadsheet in a decimal-comma locale saves with semicolons, CRLF and
// decimal commas; importing that gives the same entries back.
TEST(SpreadsheetRoundTrip, ASemicolonCrlfDecimalCommaReSaveImportsTheSameEntries) {
  std::vector<EntrySeed> entries = {
      {.title = "Kind of Blue",
       .artist = "Miles Davis",
       .year = "1959",
       .note = "Mono; mint",
       .value = "12.50",
       .number = "LP1"},
      {.title = "Say \"Hi\"",
       .artist = "A, B",
       .value = "7",
       .number = "LP2",
       .status = storage::status::kDeleted},
      {.title = "Caf\x82",
       .note = "TWO\r\nLINES",
       .value = "1234.5",
       .number = "LP3",
       .more = {{slot::kLabel, "Blue Note"}, {slot::kHighestChart, "3"}}},
  };
  for (int level : {1, 3, 5}) {
    SCOPED_TRACE(level);
    Dir source(level, entries);
    const std::string exported = source.Export();
    // The re-save: every field again, separated by semicolons, quoted
    // where it must be, amounts with a decimal comma, CRLF line ends.
    std::string resaved;
    tb::CsvReader reader(exported);
    tb::CsvRow row;
    int valueColumn = -1;
    bool header = true;
    while (reader.Next(row)) {
      for (size_t i = 0; i < row.size; ++i) {
        std::string f = row.fields[i];
        if (header && f == "value") valueColumn = int(i);
        if (!header && int(i) == valueColumn) std::replace(f.begin(), f.end(), '.', ',');
        if (f.find_first_of(";\"\r\n") != std::string::npos) {
          std::string q = "\"";
          for (char ch : f) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
          f = q + "\"";
        }
        resaved += (i ? ";" : "") + f;
      }
      resaved += "\r\n";
      header = false;
    }
    ASSERT_NE(resaved.find("12,50"), std::string::npos);
    Dir target(level);
    tb::ImportReport r = target.Import(resaved);
    EXPECT_EQ(r.refused, 0u) << Joined(r.messages);
    EXPECT_EQ(r.delimiter, ';');
    EXPECT_EQ(target.Export(), exported);
  }
}

// For a spreadsheet, cells that begin like a formula get an apostrophe,
// which the import takes off again; either export imports back as stored.
TEST(SpreadsheetRoundTrip, FormulaLikeCellsAreGuardedAndReadBackAsStored) {
  const std::vector<std::string> titles = {"=SUM(A1)", "-80s HITS", "@HOME",     "+1",
                                           "'=QUOTED", "''@TWO",    "IT'S PLAIN"};
  std::vector<EntrySeed> entries;
  for (const std::string& t : titles) entries.push_back({.title = t, .value = "-5"});
  Dir source(1, entries);
  std::string plain, guarded;
  tb::Catalog c = tb::OpenCurrentCatalog(source.paths);
  tb::ExportCsv(c, true, [&](std::string_view p) { plain += p; });
  tb::ExportCsv(
      c, true, [&](std::string_view p) { guarded += p; }, nullptr, true);
  EXPECT_NE(plain.find(",=SUM(A1),"), std::string::npos) << plain;
  EXPECT_NE(plain.find(",''=QUOTED,"), std::string::npos) << plain;
  for (const char* cell : {",'=SUM(A1),", ",'-80s HITS,", ",'@HOME,", ",'+1,", ",''=QUOTED,",
                           ",'''@TWO,", ",IT'S PLAIN,", ",'-5\n"})
    EXPECT_NE(guarded.find(cell), std::string::npos) << cell << "\n" << guarded;
  for (const std::string* file : {&plain, &guarded}) {
    Dir target(1);
    tb::ImportReport r = target.Import(*file);
    EXPECT_EQ(r.refused, 0u) << Joined(r.messages);
    EXPECT_EQ(target.Export(), plain);
  }
}

// ---------------------------------------------------------------------------
// Stray entry numbers

TEST(ImportNumbering, AStrayNumberIsNumberedOnAndOneThatFillsTheCatalogIsRefused) {
  const std::string rows = "entry,title\n1,A\n2,B\n100000,C\n100001,D\n";
  Dir d(1);
  tb::ImportReport r = d.Import(rows);
  EXPECT_TRUE(r.numbersKept);
  EXPECT_EQ(r.renumbered, 2u);
  EXPECT_TRUE(Has(r.messages, "LINE 4: ENTRY NUMBER 100000 LEAVES A GAP")) << Joined(r.messages);
  EXPECT_EQ(d.Entries(), 4u);
  EXPECT_EQ(d.Field(3, slot::kTitle), "C");
  EXPECT_EQ(d.Field(4, slot::kTitle), "D");

  Dir insist(1);
  tb::ImportOptions o;
  o.keepNumbers = true;
  r = insist.Import(rows, o);
  EXPECT_EQ(r.renumbered, 0u);
  EXPECT_EQ(insist.Entries(), 100001u);
  EXPECT_EQ(insist.Field(100000, slot::kTitle), "C");

  // The last entry number would fill the catalog: refused with its line.
  Dir full(1);
  r = full.Import("entry,title\n16777215,A\n16777216,B\n", o);
  EXPECT_EQ(r.refused, 1u);
  EXPECT_TRUE(Has(r.messages,
                  "LINE 3: THIS ROW AND THE 0 AFTER IT WOULD MAKE THE CATALOG FULL"
                  " (ENTRY 16777216); REFUSED"))
      << Joined(r.messages);
  EXPECT_EQ(r.written, 0u);
  // No entry number lies beyond the last.
  Dir beyond(1);
  r = beyond.Import("entry,title\n16777217,A\n", o);
  EXPECT_EQ(r.refused, 1u);
  EXPECT_TRUE(Has(r.messages, "ENTRY NUMBER 16777217 IS NOT A WHOLE NUMBER FROM 1 TO 16777216"))
      << Joined(r.messages);
}

// ---------------------------------------------------------------------------
// Memory bounded by the row

// The peak memory of a child process, in bytes, after it has ended.
uint64_t ChildPeakBytes(const std::vector<std::string>& args, int& status) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int raw = 0;
  struct rusage usage {};
  ::wait4(pid, &raw, 0, &usage);
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return uint64_t(usage.ru_maxrss) * 1024;
}

TEST(ImportMemory, AHundredMegabyteLineOfCommasTakesLessThanTwoHundredMegabytes) {
  Dir d(1);
  const fs::path file = d.dir.path / "COMMAS.CSV";
  {
    std::ofstream out(file, std::ios::binary);
    out << "title,note\n";
    const std::string block(1 << 20, ',');
    for (int i = 0; i < 100; ++i) out << block;
    out << "\nGOOD,ONE\n";
  }
  int status = -1;
  uint64_t peak = ChildPeakBytes(
      {kUtility, "--dir", d.dir.path.string(), "--import", file.string(), "--skip-bad"}, status);
  EXPECT_EQ(status, 1);  // the long row refused, the good one written
  EXPECT_LT(peak, uint64_t{200} << 20);
  EXPECT_EQ(d.Entries(), 1u);
  EXPECT_EQ(d.Field(1, slot::kTitle), "GOOD");
}

// An XML export with a hundred megabytes of images outside its entries and
// an entry whose comments alone are 150: the entry is refused unstored, the
// other imports, and memory stays below the size of either text.
TEST(ImportMemory, AnXmlFileOfHugeTextsTakesLessThanAHundredMegabytes) {
  Dir d(1);
  const fs::path file = d.dir.path / "HUGE.XML";
  {
    std::ofstream out(file, std::ios::binary);
    out << "<?xml version=\"1.0\"?>\n<tellico><collection>\n"
           "<entry id=\"1\"><title>FIRST</title><comments>";
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 150; ++i) out << block;
    out << "</comments></entry>\n<entry id=\"2\"><title>SECOND</title></entry>\n"
           "</collection><images><image id=\"a\">";
    for (int i = 0; i < 100; ++i) out << block;
    out << "</image></images></tellico>\n";
  }
  int status = -1;
  uint64_t peak = ChildPeakBytes(
      {kUtility, "--dir", d.dir.path.string(), "--import", file.string(), "--skip-bad"}, status);
  EXPECT_EQ(status, 1);  // the long entry refused, the other written
  EXPECT_LT(peak, uint64_t{100} << 20);
  EXPECT_EQ(d.Entries(), 1u);
  EXPECT_EQ(d.Field(1, slot::kTitle), "SECOND");
}

// The screen reads another program's file, recognised from its content,
// makes one entry of each track and creates the catalog at the level set.
TEST(EndToEnd, ImportScreenTakesAnXmlFileWithTracksIntoANewCatalog) {
  ASSERT_TRUE(OnPath("tmux")) << "tmux is not installed";
  TempDir dir("vellora-import-screen");
  const std::string gcstar = R"(<?xml version="1.0" encoding="UTF-8"?>
<collection type="GCmusics" items="1" version="1.8.0">
 <item title="Kind of Blue" artist="Miles Davis" release="1959" label="Columbia">
  <tracks><line><col>1</col><col>So What</col><col>9:22</col></line>
   <line><col>2</col><col>Blue in Green</col><col>5:37</col></line></tracks>
 </item>
</collection>
)";
  WriteBytes(dir.path / "BLUE.GCS", Bytes(gcstar.begin(), gcstar.end()));
  TmuxSession tmux("vellora-import-xml-" + std::to_string(::getpid()), "im");
  std::string pane;
  auto shows = [&](const std::string& text) {
    pane = tmux.WaitFor(text);
    EXPECT_NE(pane.find(text), std::string::npos) << pane;
  };
  ASSERT_TRUE(tmux.Start(dir.path, kUtility + " --dir " + dir.path.string() + "; sleep 30"));
  shows(" LIBRARY UTILITIES ");
  tmux.Keys("I");
  shows("IMPORT FROM A FILE");
  tmux.Keys("F3");
  tmux.KeysWith({"-l", "BLUE.GCS"});
  tmux.Keys("Enter");
  shows("FILE NAME:       BLUE.GCS");
  tmux.Keys("F6");
  shows("TRACKS: ONE ENTRY EACH");
  tmux.Keys("F7");
  shows("NEW CATALOG AT LEVEL: ADVANCED");
  tmux.Keys("F4");
  shows("THE FILE CAN BE IMPORTED.");
  EXPECT_NE(pane.find("READ 1 RECORD: 1 PASSED (GCSTAR)."), std::string::npos) << pane;
  EXPECT_NE(pane.find("2 ENTRIES WOULD BE WRITTEN AS ENTRIES 1 TO 2."), std::string::npos) << pane;
  tmux.Keys("F5");
  shows("TAKE A BACKUP OF THE CATALOG FIRST? (Y/N)");
  tmux.Keys("n");
  shows("IMPORT DONE.");
  EXPECT_NE(pane.find("CREATED THE CATALOG AT LEVEL ADVANCED."), std::string::npos) << pane;
  const PathResolver paths(dir.path.string());
  tb::Catalog c = tb::OpenCurrentCatalog(paths);
  EXPECT_EQ(c.levelName, "ADVANCED");
  EXPECT_EQ(c.entryCount, 2);
  tb::EntryReader reader(c);
  const FieldDef& title = *FieldForSlot(slot::kTitle);
  const FieldDef& label = *FieldForSlot(slot::kLabel);
  EXPECT_EQ(tb::StoredText(reader.At(2).Of(title.file), title.record), "Blue in Green");
  EXPECT_EQ(tb::StoredText(reader.At(2).Of(label.file), label.record), "Columbia");
  tmux.Keys("Escape");
  shows("Select a function");
}

}  // namespace
}  // namespace vellora::test
