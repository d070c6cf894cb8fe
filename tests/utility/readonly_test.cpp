// The read-only functions of the utilities program: CSV export, duplicates
// and statistics, each on a catalog built here with known answers, through
// the library, the command line and the screen in a terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/catalog_seed.h"
#include "harness/harness.h"
#include "harness/processes.h"
#include "session/fields.h"
#include "storage/catalog_lock.h"
#include "storage/codec.h"
#include "storage/layout.h"
#include "toolbox/duplicates.h"
#include "toolbox/export.h"
#include "toolbox/stats.h"
#include "utility/screens/screens.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const std::string kUtility = VELLORA_BUILD_DIR "/utility";

void Append(const fs::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary | std::ios::app)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A catalog JAZZ at a level, named by the settings file, with custom labels
// for the note (record 2) and label (record 13) fields and any other control
// bytes `control` puts there. The files of pages 2 and 3 are written at every
// level, so that a level without a page shows it does not read them. A
// record of status 0 without a title was never saved: all zero bytes.
struct Fixture {
  TempDir dir;
  PathResolver paths{dir.path.string()};

  Fixture(int level, std::vector<EntrySeed> entries, std::vector<Patch> control = {}) {
    CatalogSeed c;
    c.catalogFile = "JAZZ.DAT";
    c.level = level;
    c.entries = std::move(entries);
    c.controlRecords = 15;
    c.controlPatches = {Patch::Text(2, storage::control::kNoteLabel, "MEMO"),
                        Patch::Text(13, storage::control::kLabelText, "BRAND")};
    c.controlPatches.insert(c.controlPatches.end(), control.begin(), control.end());
    c.companions = false;
    c.settings = SettingsSeed{.catalogFileName = "JAZZ.DAT"};
    c.WriteTo(dir.path);
    Bytes data = c.DataFile();
    for (size_t i = 0; i < c.entries.size(); ++i)
      if (c.entries[i].status == storage::status::kNone && c.entries[i].title.empty())
        std::fill_n(data.begin() + std::ptrdiff_t(i * storage::catalog::kRecordLength),
                    storage::catalog::kRecordLength, 0);
    WriteBytes(dir.path / "JAZZ.DAT", data);
    WriteBytes(dir.path / "JAZZ.DA2", c.AdvancedFile());
    WriteBytes(dir.path / "JAZZ.DA3", c.ProfessionalFile());
  }
  toolbox::Catalog Open() const { return toolbox::OpenCurrentCatalog(paths); }
  std::string Export(bool withDeleted, toolbox::ExportReport* report = nullptr) const {
    std::string out;
    toolbox::ExportReport r =
        toolbox::ExportCsv(Open(), withDeleted, [&](std::string_view p) { out.append(p); });
    if (report) *report = r;
    return out;
  }
  ToolResult Run(std::vector<std::string> args, bool withErrors = true) const {
    args.insert(args.begin(), {kUtility, "--dir", dir.path.string()});
    return RunTool(args, withErrors);
  }
};

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ===========================================================================
// Export

TEST(ExportCsv, HeaderNamesAreStableAtEveryLevel) {
  const struct {
    int level;
    std::string header;
  } cases[] = {
      {1, "entry,status,catalog_number,title,artist,year_released,note,value"},
      {3,
       "entry,status,catalog_number,title,artist,year_released,note,value,writer,producer,"
       "other,type,highest_chart,year_end_chart,label,manufacturers_catalog_number,"
       "pressing_number"},
      {5,
       "entry,status,catalog_number,title,artist,year_released,note,value,writer,producer,"
       "other,type,highest_chart,year_end_chart,label,manufacturers_catalog_number,"
       "pressing_number,time,intro,outro,rotation,last_played,location"},
  };
  for (const auto& c : cases) {
    Fixture f(c.level, {});
    EXPECT_EQ(f.Export(true), c.header + "\n") << "level " << c.level;
  }
}

// Quotes, commas and line breaks are quoted as RFC 4180 has it; code page
// 437 glyphs come out as UTF-8; trailing blanks and zero bytes are dropped;
// status 0 records never appear, deleted ones only when asked, and a record
// of another status is left out and named.
TEST(ExportCsv, RowsQuotedConvertedAndChosenByStatus) {
  Fixture f(3, {
                   {.title = "SAY \"HI\", THEN",
                    .artist = "CAF\x82 \xAB",
                    .year = "1967",
                    .note = "LINE\nTWO",
                    .value = "12.50",
                    .number = "A1",
                    .more = {{slot::kLabel, "BLUE NOTE"}, {slot::kType, "LP"}}},
                   {.status = storage::status::kNone},  // never saved
                   {.title = "GONE", .artist = "NOBODY", .number = "D3", .status = 9},  // deleted
                   {.title = "ODD", .artist = "STATUS", .number = "X4", .status = 1},
                   {.title = "CR\rHERE", .artist = "\x01", .number = "  B5"},
               });
  toolbox::ExportReport r;
  const std::string header =
      "entry,status,catalog_number,title,artist,year_released,note,value,writer,producer,"
      "other,type,highest_chart,year_end_chart,label,manufacturers_catalog_number,"
      "pressing_number\n";
  const std::string row1 =
      "1,in use,A1,\"SAY \"\"HI\"\", THEN\",CAF\xC3\xA9 \xC2\xBD,1967,\"LINE\nTWO\",12.50,,,,LP,,,"
      "BLUE NOTE,,\n";
  const std::string row3 = "3,deleted,D3,GONE,NOBODY,,,,,,,,,,,,\n";
  const std::string row5 = "5,in use,  B5,\"CR\rHERE\",\xE2\x98\xBA,,,,,,,,,,,,\n";
  EXPECT_EQ(f.Export(false, &r), header + row1 + row5);
  EXPECT_EQ(r.rows, 2u);
  EXPECT_EQ(r.otherStatus, 1u);
  EXPECT_EQ(r.firstOther, 4u);
  EXPECT_EQ(f.Export(true, &r), header + row1 + row3 + row5);
  EXPECT_EQ(r.deleted, 1u);
}

// The command line writes the same bytes, to a file or to standard output,
// says what it left out, and a failure leaves an earlier file whole.
TEST(ExportCsv, CommandLine) {
  Fixture f(1, {{.title = "ONE", .artist = "A", .year = "1999", .value = "5", .number = "N1"},
                {.title = "TWO", .artist = "B", .number = "N2", .status = 9}});
  const std::string expected = f.Export(true);
  ToolResult r = f.Run({"--export-csv", (f.dir.path / "OUT.CSV").string(), "--deleted"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(ReadText(f.dir.path / "OUT.CSV"), expected);
  EXPECT_NE(r.output.find("EXPORTED 2 ENTRIES (1 DELETED)"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find(" OF 2 ENTRIES"), std::string::npos) << r.output;  // not a terminal
  r = f.Run({"--export-csv", "-"}, false);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, f.Export(false));
  // A record of status 1 is a catalog problem: the file is written, the
  // status says so.
  Append(f.dir.path / "JAZZ.DAT", [] {
    Bytes rec(storage::catalog::kRecordLength, ' ');
    storage::PutInt16(rec, storage::catalog::kStatus, 1);
    return rec;
  }());
  r = f.Run({"--export-csv", (f.dir.path / "OUT.CSV").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("(FIRST: ENTRY 3)"), std::string::npos) << r.output;
  // So is a data file that ends in part of a record.
  Append(f.dir.path / "JAZZ.DAT", Bytes(10, ' '));
  r = f.Run({"--export-csv", "-"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("PARTIAL RECORD OF 10 BYTES"), std::string::npos) << r.output;
}

TEST(ExportCsv, WrongUseAndUnreadableCatalog) {
  Fixture f(1, {{.title = "ONE", .artist = "A", .year = "1999", .value = "5", .number = "N1"}});
  fs::create_directory(f.dir.path / "SUB");
  std::ofstream(f.dir.path / "SUB" / "KEEP.CSV") << "old";
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"--export-csv"}, 2},
      {{"--deleted"}, 2},
      {{"--csv"}, 2},
      {{"--stats", "--duplicates"}, 2},
      {{"--export-csv", "-", "--rebuild"}, 2},
      {{"--export-csv", (f.dir.path / "NO" / "X.CSV").string()}, 1},
      {{"--export-csv", "--help"}, 0},
      {{"--stats", "--help"}, 0},
  };
  for (const auto& c : cases) {
    ToolResult r = f.Run(c.args);
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    EXPECT_EQ(r.status, c.status) << shown << "\n" << r.output;
  }
  // "--help" in place of the file asks for the help rather than naming
  // the file to write.
  ToolResult help = f.Run({"--export-csv", "--help"});
  EXPECT_NE(help.output.find("Usage: vellora-utility [--dir DIR] --export-csv"), std::string::npos)
      << help.output;
  EXPECT_EQ(help.output.find("EXPORTED"), std::string::npos) << help.output;
  EXPECT_FALSE(fs::exists("--help"));
  // A directory in place of the file: nothing replaced, nothing left over.
  fs::create_directory(f.dir.path / "SUB" / "DIR.CSV");
  EXPECT_EQ(f.Run({"--export-csv", (f.dir.path / "SUB" / "DIR.CSV").string()}).status, 1);
  EXPECT_EQ(ReadText(f.dir.path / "SUB" / "KEEP.CSV"), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(f.dir.path / "SUB"), fs::directory_iterator()), 2);
  // The catalog's own files are never replaced by an output.
  const std::string data = ReadText(f.dir.path / "JAZZ.DAT");
  const std::string control = ReadText(f.dir.path / "JAZZ.FRC");
  EXPECT_EQ(f.Run({"--export-csv", (f.dir.path / "JAZZ.DAT").string()}).status, 1);
  EXPECT_EQ(f.Run({"--duplicates=" + (f.dir.path / "JAZZ.FRC").string()}).status, 1);
  EXPECT_EQ(ReadText(f.dir.path / "JAZZ.DAT"), data);
  EXPECT_EQ(ReadText(f.dir.path / "JAZZ.FRC"), control);
  // A catalog another program has open is not read.
  {
    storage::CatalogLock lock;
    ASSERT_TRUE(lock.Acquire(f.paths, storage::DeriveFileNames("JAZZ.DAT")));
    ToolResult r = f.Run({"--stats"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("THE CATALOG JAZZ IS IN USE BY ANOTHER PROGRAM."), std::string::npos)
        << r.output;
  }
  // No data file: the catalog has problems, and nothing is created.
  fs::remove(f.dir.path / "JAZZ.DAT");
  fs::remove(f.dir.path / "JAZZ.LCK");
  ToolResult r = f.Run({"--export-csv", "-"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("JAZZ.DAT"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(f.dir.path / "JAZZ.DAT"));
  EXPECT_FALSE(fs::exists(f.dir.path / "JAZZ.LCK"));
}

// ===========================================================================
// Duplicates

TEST(Duplicates, GroupsByNumberAndByFoldedTitleAndArtist) {
  Fixture f(3, {
                   {.title = "KIND OF BLUE",
                    .artist = "MILES DAVIS",
                    .year = "1959",
                    .value = "10",
                    .number = "AB1"},                                                       // 1
                   {.title = "Kind of Blue!", .artist = "Miles  Davis", .number = "ab1 "},  // 2
                   {.title = "SOMETHING ELSE", .artist = "CANNONBALL", .number = " AB1"},   // 3
                   {.title = "KIND OF BLUE",
                    .artist = "MILES DAVIS",
                    .number = "AB1",
                    .status = 9},                                                  // 4 deleted
                   {},                                                             // 5 blank
                   {},                                                             // 6 blank
                   {.title = "BLUE TRAIN", .artist = "COLTRANE", .number = "C7"},  // 7
                   {.title = "BLUE-TRAIN",
                    .artist = "COLTRANE",
                    .number = "C8",
                    .more = {{slot::kLabel, "IMPULSE"}}},                               // 8
                   {.title = "BLUE TRAIN", .artist = "COLTRANE JOHN", .number = "C9"},  // 9
               });
  toolbox::Catalog cat = f.Open();
  toolbox::DuplicatesReport r = toolbox::FindDuplicates(cat);
  EXPECT_EQ(r.inUse, 8u);
  ASSERT_EQ(r.sameNumber.size(), 1u);
  EXPECT_EQ(r.sameNumber[0].entries, (std::vector<uint32_t>{1, 2, 3}));
  ASSERT_EQ(r.sameTitleArtist.size(), 2u);
  EXPECT_EQ(r.sameTitleArtist[0].entries, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(r.sameTitleArtist[1].entries, (std::vector<uint32_t>{7, 8}));
  // The report names each group's entries and shows their fields under the
  // catalog's own labels.
  std::vector<std::string> lines = toolbox::DuplicatesLines(cat, r);
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  EXPECT_NE(text.find("CATALOG NUMBER AB1: ENTRIES 1, 2, 3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"BLUE TRAIN\" BY \"COLTRANE\": ENTRIES 7, 8\n  ENTRY 7\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  ENTRY 8\n    CATALOG NUMBER: C8\n    TITLE: BLUE-TRAIN\n"
                      "    ARTIST: COLTRANE\n    BRAND: IMPULSE\n"),
            std::string::npos)
      << text;
  // The command line writes the same report to its default file.
  ToolResult run = f.Run({"--duplicates"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(ReadText(f.dir.path / "JAZZ-DUPLICATES.DOC"), text);
  run = f.Run({"--duplicates=-"}, false);
  EXPECT_EQ(run.output, text);
}

// Groups enough to be formed in many blocks on several threads: the file
// holds them in the order and with the lines the report gives one by one.
TEST(Duplicates, ManyGroupsComeInOrderWhateverFormsThem) {
  constexpr int kEntries = 6000;
  std::vector<EntrySeed> entries;
  for (int k = 1; k <= kEntries; ++k)
    entries.push_back({.title = "TITLE " + std::to_string((k - 1) % (kEntries / 2)),
                       .artist = "ARTIST",
                       .number = "N" + std::to_string((k - 1) / 3)});
  Fixture f(1, entries);
  toolbox::Catalog cat = f.Open();
  toolbox::DuplicatesReport r = toolbox::FindDuplicates(cat);
  ASSERT_EQ(r.sameNumber.size(), size_t(kEntries / 3));
  for (uint32_t g = 0; g < r.sameNumber.size(); ++g)
    ASSERT_EQ(r.sameNumber[g].entries, (std::vector<uint32_t>{3 * g + 1, 3 * g + 2, 3 * g + 3}));
  ASSERT_EQ(r.sameTitleArtist.size(), size_t(kEntries / 2));
  for (uint32_t g = 0; g < r.sameTitleArtist.size(); ++g)
    ASSERT_EQ(r.sameTitleArtist[g].entries, (std::vector<uint32_t>{g + 1, g + 1 + kEntries / 2}));
  std::string text;
  for (const std::string& l : toolbox::DuplicatesLines(cat, r)) text += l + "\n";
  ToolResult run = f.Run({"--duplicates"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(ReadText(f.dir.path / "JAZZ-DUPLICATES.DOC"), text);
}

// ===========================================================================
// Statistics

TEST(Statistics, CountsTotalsAndBreakdowns) {
  Fixture f(3, {
                   {.title = "A",
                    .artist = "MILES",
                    .year = "1959",
                    .value = "10.50",
                    .number = "1",
                    .more = {{slot::kLabel, "COLUMBIA"}, {slot::kType, "LP"}}},
                   {.title = "B",
                    .artist = "miles ",
                    .year = "1964",
                    .value = "4",
                    .number = "2",
                    .more = {{slot::kLabel, "COLUMBIA"}, {slot::kType, "LP"}}},
                   {.title = "C",
                    .artist = "TRANE",
                    .year = "1957",
                    .value = "x",
                    .number = "3",
                    .more = {{slot::kLabel, "PRESTIGE"}, {slot::kType, "SINGLE"}}},
                   {.title = "D",
                    .artist = "TRANE",
                    .year = "57",
                    .value = "-1",
                    .number = "4",
                    .more = {{slot::kType, "LP"}}},
                   {.title = "E",
                    .artist = "MILES",
                    .year = "1959",
                    .value = "100",
                    .number = "5",
                    .status = 9},  // deleted: counted apart
                   {.status = storage::status::kNone},
                   {.title = "G", .year = "1964", .value = "2.25", .number = "7"},
               });
  toolbox::Catalog cat = f.Open();
  toolbox::Statistics s = toolbox::GatherStatistics(cat);
  EXPECT_EQ(s.records, 7u);
  EXPECT_EQ(s.inUse, 5u);
  EXPECT_EQ(s.deleted, 1u);
  EXPECT_DOUBLE_EQ(s.valueTotal, 10.5 + 4 + 0 - 1 + 2.25);
  EXPECT_DOUBLE_EQ(s.average(), 15.75 / 5);
  auto groups = [&](const std::string& title) {
    std::string out;
    for (const toolbox::Breakdown& b : s.breakdowns)
      if (b.title == title)
        for (const toolbox::Tally& t : b.groups)
          out += t.name + "=" + std::to_string(t.count) + "/" + toolbox::Amount(t.value) + " ";
    return out;
  };
  EXPECT_EQ(groups("BY DECADE"), "1950s=2/10.50 1960s=2/6.25 (NO YEAR)=1/-1.00 ");
  EXPECT_EQ(groups("BY YEAR"), "1957=1/0.00 1959=1/10.50 1964=2/6.25 (NO YEAR)=1/-1.00 ");
  // Artists folded by case, shown as first spelt, largest first.
  EXPECT_EQ(groups("BY ARTIST"), "MILES=2/14.50 TRANE=2/-1.00 (NONE)=1/2.25 ");
  EXPECT_EQ(groups("BY BRAND"), "COLUMBIA=2/14.50 (NONE)=2/1.25 PRESTIGE=1/0.00 ");
  EXPECT_EQ(groups("BY TYPE"), "LP=3/13.50 (NONE)=1/2.25 SINGLE=1/0.00 ");
  EXPECT_EQ(groups("BY LOCATION"), "");  // ADVANCED has no page 3

  ToolResult r = f.Run({"--stats", "--csv"}, false);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output.substr(0, r.output.find("decade,1960s")),
            "section,group,entries,value\n"
            "total,in use,5,15.75\n"
            "total,deleted,1,\n"
            "total,on loan,0,\n"
            "total,overdue,0,\n"
            "decade,1950s,2,10.50\n");
  r = f.Run({"--stats"}, false);
  EXPECT_NE(r.output.find("ENTRIES IN USE" + std::string(20, ' ') + "5\n"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("MILES" + std::string(39, ' ') + "2" + std::string(10, ' ') + "14.50\n"),
            std::string::npos)
      << r.output;
}

// Only the 20 largest named groups are listed; the rest are taken together.
TEST(Statistics, TopTwentyArtistsAndTheRest) {
  std::vector<EntrySeed> entries;
  for (int a = 0; a < 25; ++a)
    for (int n = 0; n <= a; ++n)
      entries.push_back(
          {.title = "T", .artist = "ARTIST " + std::to_string(a), .year = "2001", .value = "1"});
  Fixture f(1, entries);
  toolbox::Statistics s = toolbox::GatherStatistics(f.Open());
  const toolbox::Breakdown& artists = s.breakdowns.back();
  ASSERT_EQ(artists.groups.size(), 20u);
  EXPECT_EQ(artists.groups.front().name, "ARTIST 24");
  EXPECT_EQ(artists.groups.front().count, 25u);
  EXPECT_EQ(artists.groups.back().name, "ARTIST 5");
  EXPECT_EQ(artists.moreGroups, 5u);
  EXPECT_EQ(artists.rest.count, 1u + 2 + 3 + 4 + 5);
}

// ===========================================================================
// The screens in a terminal

// A screen run headless on the screen model: `keys` are typed once it waits
// for a key (keys typed while it works are taken by its display updates),
// and it must have returned by the time it waits again.
Console RunScreen(std::string (*screen)(toolbox::Frame&), const PathResolver& paths,
                  const std::string& keys, std::string& message) {
  ScriptFrontend frontend;
  Console console(kMaxPages);
  console.SetFrontend(&frontend);
  Keyboard keyboard(frontend, console);
  bool waitedAgain = false;
  std::thread run([&] {
    try {
      // In the colours the menu would give it.
      toolbox::Frame frame(console, keyboard, paths);
      const toolbox::Catalog cat = toolbox::OpenCurrentCatalog(paths);
      frame.SetColours(cat.settings.foreground, cat.settings.background);
      message = screen(frame);
    } catch (const ScriptEnd&) {
      waitedAgain = true;
    }
    frontend.MarkFinished();
  });
  if (frontend.WaitIdle(std::chrono::seconds(10)) && !frontend.finished()) {
    frontend.Push(ParseKeys(keys));
    frontend.WaitIdle(std::chrono::seconds(10));
  }
  frontend.Shutdown();
  run.join();
  EXPECT_FALSE(waitedAgain) << "the screen waited for more keys than " << keys;
  console.SetFrontend(nullptr);
  return console;
}

// Text read from the files (a label with a bell code, a catalog name with
// an escape) is shown as glyphs: no bell rings, nothing reaches the
// terminal as a control code, and the menu's line is printable.
TEST(Screens, StoredControlCodesShowAsGlyphs) {
  Fixture f(5,
            {{.title = "ONE",
              .artist = "A\x1B[2J",
              .year = "1999",
              .value = "5",
              .number = "N1",
              .more = {{slot::kLabel, "L"}, {slot::kType, "LP"}, {slot::kLocation, "SHELF"}}}},
            {Patch::Text(3, storage::control::kLocationLabel, "SH\x07LF")});
  std::string message;
  Console c = RunScreen(&toolbox::StatsScreen, f.paths, "{Esc}", message);
  EXPECT_EQ(c.bells(), 0u);
  std::string screen;
  for (int row = 1; row <= 25; ++row) screen += c.RowText(c.activePage(), row) + "\n";
  EXPECT_NE(screen.find(" BY SH\x07LF "), std::string::npos) << screen;
  EXPECT_NE(screen.find("A\x1B[2J"), std::string::npos) << screen;  // the artist, as glyphs
  // A catalog that cannot be read leaves a printable line for the menu.
  fs::remove(f.dir.path / "JAZZ.DAT");
  c = RunScreen(&toolbox::ExportScreen, f.paths, "{Esc}", message);
  EXPECT_NE(message.find("JAZZ.DAT"), std::string::npos) << message;
}

// Waits until the pane shows `text` and fails the test when it never does.
std::string Shown(const TmuxSession& tmux, const std::string& text) {
  std::string pane = tmux.WaitFor(text);
  EXPECT_NE(pane.find(text), std::string::npos) << "never shown: " << text << "\n" << pane;
  return pane;
}

TEST(EndToEnd, ReadOnlyScreensInATerminal) {
  ASSERT_TRUE(OnPath("tmux")) << "tmux is not installed";
  std::vector<EntrySeed> entries;
  for (int i = 1; i <= 30; ++i)
    entries.push_back(
        {.title = "TITLE " + std::to_string(i),
         .artist = "ARTIST " + std::to_string(i % 24),
         .year = std::to_string(1950 + i),
         .note = "SEEN " + std::to_string(i),
         .value = "2",
         .number = "N" + std::to_string(i),
         .more = {{slot::kLabel, "LABEL " + std::to_string(i % 3)}, {slot::kType, "LP"}}});
  entries[1].number = "N1";  // entries 1 and 2 share a number
  Fixture f(3, entries);
  std::string pane;
  {
    TmuxSession tmux("vellora-readonly-" + std::to_string(::getpid()), "ro");
    ASSERT_TRUE(tmux.Start(f.dir.path, kUtility + " --dir " + f.dir.path.string() + "; sleep 30"));
    pane = Shown(tmux, " LIBRARY UTILITIES ");

    // Export: the preview shows the catalog's own labels; F5 writes the file.
    tmux.Keys("8");
    pane = Shown(tmux, "PREVIEW OF ENTRY 1 (IN USE)");
    EXPECT_NE(pane.find("MEMO            SEEN 1"), std::string::npos) << pane;
    EXPECT_NE(pane.find("BRAND           LABEL 1"), std::string::npos) << pane;
    tmux.Keys("PgDn");
    pane = Shown(tmux, "PREVIEW OF ENTRY 2 (IN USE)");
    tmux.Keys("F5");
    pane = Shown(tmux, "EXPORTED 30 ENTRIES TO JAZZ.CSV.");
    EXPECT_EQ(ReadText(f.dir.path / "JAZZ.CSV"), f.Export(false));
    tmux.Keys("Escape");
    pane = Shown(tmux, "Select a function");

    // Statistics: bar charts paged with PgDn and PgUp.
    tmux.Keys("0");
    pane = Shown(tmux, "PAGE 1 OF ");
    EXPECT_NE(pane.find(" BY DECADE "), std::string::npos) << pane;
    EXPECT_NE(pane.find("1950s                     9 \u2588"), std::string::npos) << pane;
    EXPECT_NE(pane.find("\u2591"), std::string::npos) << pane;  // the shaded track
    tmux.Keys("PgDn");
    pane = Shown(tmux, "PAGE 2 OF ");
    EXPECT_NE(pane.find(" BY YEAR (MORE) "), std::string::npos) << pane;
    tmux.Keys("PgDn");
    tmux.Keys("PgDn");
    pane = Shown(tmux, "PAGE 4 OF ");
    EXPECT_NE(pane.find(" BY BRAND "), std::string::npos) << pane;
    tmux.Keys("PgUp");
    pane = Shown(tmux, "PAGE 3 OF ");
    tmux.Keys("Escape");
    pane = Shown(tmux, "Select a function");

    // Duplicates: shown on the screen and written to the default report.
    tmux.Keys("9");
    pane = Shown(tmux, "CATALOG NUMBER N1: ENTRIES 1, 2");
    EXPECT_NE(pane.find("REPORT WRITTEN TO JAZZ-DUPLICATES.DOC."), std::string::npos) << pane;
    EXPECT_TRUE(fs::exists(f.dir.path / "JAZZ-DUPLICATES.DOC"));
  }  // the screen's program, which holds the catalog's lock, ends here
  for (int i = 0; i < 100; ++i) {  // and lets the lock go as it ends
    storage::CatalogLock lock;
    if (lock.Acquire(f.paths, f.Open().names())) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // On the command line the export's progress goes to standard error when
  // that is a terminal (and only then: the other tests read no such line).
  TmuxSession cli("vellora-readonly-cli-" + std::to_string(::getpid()), "cli");
  ASSERT_TRUE(cli.Start(
      f.dir.path, kUtility + " --dir " + f.dir.path.string() + " --export-csv OUT.CSV; sleep 30"));
  pane = Shown(cli, "utility: EXPORTED 30 ENTRIES TO OUT.CSV.");
  EXPECT_NE(pane.find("30 OF 30 ENTRIES"), std::string::npos) << pane;
}

}  // namespace
}  // namespace vellora::test
