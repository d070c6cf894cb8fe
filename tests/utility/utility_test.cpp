// The utilities program: the index rebuild and the index feature switch
// without a screen, the catalog it works on, its start from the catalog's
// main menu, and a round trip through its screen in a terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness/catalog_seed.h"
#include "harness/harness.h"
#include "harness/index_walk.h"
#include "harness/processes.h"
#include "session/session.h"
#include "storage/catalog_files.h"
#include "storage/codec.h"
#include "storage/index_table.h"
#include "storage/journal.h"
#include "storage/layout.h"
#include "storage/ndx.h"
#include "storage/records.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
namespace cat = storage::catalog;
using Bytes = std::vector<uint8_t>;
using Keys = std::vector<std::pair<std::string, int>>;

const std::string kUtility = VELLORA_BUILD_DIR "/utility";

ToolResult Utility(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {kUtility, "--dir", dir.string()});
  return RunTool(args, true);
}

// Settings whose bytes no field names hold a pattern, so that any byte
// written by mistake shows.
SettingsSeed Patterned(SettingsSeed s) {
  namespace set = storage::settings;
  s.patches = FillAround(2, set::kRecordLength,
                         {{set::kColoursRecord, set::kForeground},
                          {set::kColoursRecord, set::kBackground},
                          {set::kColoursRecord, set::kCatalogFileName},
                          {set::kFlagsRecord, set::kIndexingFlag},
                          {set::kFlagsRecord, set::kLaunchMarker}},
                         [](size_t i) { return uint8_t(0x41 + i); });
  return s;
}

SettingsSeed Patterned(const std::string& catalogFile, int flag = 0) {
  return Patterned(SettingsSeed{.catalogFileName = catalogFile, .indexingFlag = flag});
}

// A catalog of one entry in use, keys K1, T1 and A1.
const CatalogSeed kOneEntry = [] {
  CatalogSeed c;
  c.entries = {{.title = "T1", .artist = "A1", .number = "K1"}};
  return c;
}();

// Checks an index file's structure and walks it from its first key; keys
// without their trailing blanks.
Keys WalkIndex(const fs::path& path) {
  IndexKeys keys = WalkIndexFile(path);
  return Keys(keys.begin(), keys.end());
}

int KeyLengthOf(const fs::path& path) {
  int16_t result = 0;
  ndx::IndexStats stats;
  ndx::VerifyIndex(path.string(), result, &stats);
  return result == 0 ? stats.keyLength : -1;
}

// ===========================================================================

// The rebuild indexes the whole data file, entries in use and deleted ones
// alike, past a stale count, without blank keys; each file is replaced.
TEST(Rebuild, IndexesEntriesInUseAndDeleted) {
  TempDir d;
  const std::string title40 = std::string(20, 'L') + std::string(20, 'M');
  const std::string artist35 = std::string(20, 'R') + std::string(15, 'S');
  CatalogSeed c;
  c.entries = {
      {.title = "TITLE 1", .artist = "ARTIST 1", .number = "N1"},
      {.title = "NEVER SAVED",
       .artist = "NOBODY",
       .number = "N2",
       .status = storage::status::kNone},
      {.title = "DELETED",
       .artist = "ARTIST 3",
       .number = "N3",
       .status = storage::status::kDeleted},
      {},  // in use, every key blank
      {.title = "STATUS ONE", .artist = "ARTIST 5", .number = "N5", .status = 1},
      {.title = title40, .artist = artist35, .number = "N6      "},  // above the stored count
      {.title = "STATUS TWELVE", .artist = "ARTIST 7", .number = "N7", .status = 12},
      {.title = "TITLE 1", .artist = "ARTIST 1", .number = "N1"},  // equal to entry 1
      {.title = "NO NUMBER"},
  };
  c.count = 3;
  c.newest = 3;
  c.WriteTo(d.path);
  // Marked deleted without ever being written: its fields are zero bytes,
  // which hold nothing, as blanks do.
  Bytes data = c.DataFile();
  data.resize(data.size() + cat::kRecordLength, 0);
  ApplyPatches(data, cat::kRecordLength,
               {Patch::Int16(10, cat::kStatus, storage::status::kDeleted)});
  WriteBytes(d.path / "MUSIC.DAT", data);
  WriteBytes(d.path / "MUSICX01.NDX", Bytes(10, 'j'));  // an old, damaged file
  ToolResult r = Utility(d.path, {"--rebuild"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("INDEXES REBUILT FROM 7 ENTRIES."), std::string::npos) << r.output;
  // The time it took, as people write it ("0.006 s", "1.2 s", "2 min 5 s").
  EXPECT_TRUE(std::regex_search(
      r.output, std::regex(R"(ENTRIES\. \((\d\.\d{3} s|\d+\.\d s|(\d+ h )?\d+ min \d+ s)\)\n)")))
      << r.output;
  EXPECT_EQ(KeyLengthOf(d.path / "MUSICX01.NDX"), 8);
  EXPECT_EQ(KeyLengthOf(d.path / "MUSICX02.NDX"), 20);
  EXPECT_EQ(KeyLengthOf(d.path / "MUSICX03.NDX"), 20);
  EXPECT_EQ(WalkIndex(d.path / "MUSICX01.NDX"), (Keys{{"N1", 1}, {"N1", 8}, {"N3", 3}, {"N6", 6}}));
  EXPECT_EQ(WalkIndex(d.path / "MUSICX02.NDX"), (Keys{{"DELETED", 3},
                                                      {std::string(20, 'L'), 6},
                                                      {"NO NUMBER", 9},
                                                      {"TITLE 1", 1},
                                                      {"TITLE 1", 8}}));
  EXPECT_EQ(WalkIndex(d.path / "MUSICX03.NDX"),
            (Keys{{"ARTIST 1", 1}, {"ARTIST 1", 8}, {"ARTIST 3", 3}, {std::string(20, 'R'), 6}}));
  // The data file is only read.
  EXPECT_EQ(ReadBytes(d.path / "MUSIC.FRC"), c.ControlFile());
}

// An empty catalog gives three empty, valid indexes.
TEST(Rebuild, EmptyCatalogGivesEmptyIndexes) {
  TempDir d;
  CatalogSeed{.control = false}.WriteTo(d.path);
  ToolResult r = Utility(d.path, {"--rebuild"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("INDEXES REBUILT FROM 0 ENTRIES."), std::string::npos) << r.output;
  for (const char* f : {"MUSICX01.NDX", "MUSICX02.NDX", "MUSICX03.NDX"})
    EXPECT_EQ(WalkIndex(d.path / f), Keys{}) << f;
}

// A catalog whose data file is not there is reported, and nothing is
// written: no index files, no settings file.
TEST(Rebuild, RefusedWhenTheCatalogDoesNotExist) {
  struct Case {
    const char* label;
    bool settings;  // a settings file naming JAZZ.DAT
  } cases[] = {{"no settings file: the default catalog", false},
               {"the catalog the settings name", true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    TempDir d;
    if (k.settings) Patterned("JAZZ.DAT").WriteTo(d.path);
    ToolResult r = Utility(d.path, {"--rebuild"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(k.settings ? "the catalog JAZZ does not exist"
                                       : "the catalog MUSIC does not exist"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("REBUILT"), std::string::npos) << r.output;
    // The message is on standard error: standard output stays empty.
    EXPECT_EQ(RunTool({kUtility, "--dir", d.path.string(), "--rebuild"}).output, "");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(d.path)) left.push_back(e.path().filename());
    EXPECT_EQ(left,
              k.settings ? std::vector<std::string>{"QUIRAN.FRC"} : std::vector<std::string>{});
  }
}

// The utility works on the catalog the settings name, under the same index
// names the catalog program opens.
TEST(Rebuild, CatalogNamedInTheSettings) {
  struct Case {
    const char* stored;  // settings catalog name; "" is blank: the default
    const char* data;    // the data file, relative to the directory
    const char* index;   // the stem of the index files, relative too
    bool driveA;         // --drive A=DIR/a
  } cases[] = {
      {"", "MUSIC.DAT", "MUSICX0", false},
      {"JAZZ.DAT", "JAZZ.DAT", "JAZZXX0", false},
      {"jazz.dat", "jazz.dat", "JAZZXX0", false},
      {"OLDIESLP.DAT", "OLDIESLP.DAT", "OLDIES0", false},
      {"MUSIC0.DAT", "MUSIC0.DAT", "MUSIC00", false},
      {"A:TAPES.DAT", "a/TAPES.DAT", "a/TAPESX0", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.stored);
    TempDir d;
    fs::create_directory(d.path / "a");
    Patterned(k.stored).WriteTo(d.path);
    WriteBytes(d.path / k.data, kOneEntry.DataFile());
    std::vector<std::string> args;
    if (k.driveA) args = {"--drive", "A=" + (d.path / "a").string()};
    args.push_back("--rebuild");
    ToolResult r = Utility(d.path, args);
    ASSERT_EQ(r.status, 0) << r.output;
    const Keys want[3] = {{{"K1", 1}}, {{"T1", 1}}, {{"A1", 1}}};
    for (int i = 0; i < 3; ++i) {
      fs::path index = d.path / (std::string(k.index) + char('1' + i) + ".NDX");
      EXPECT_EQ(WalkIndex(index), want[i]) << index;
    }
    args.back() = "--index";
    args.push_back("on");
    r = Utility(d.path, args);
    ASSERT_EQ(r.status, 0) << r.output;
    if (k.driveA) continue;  // the harness maps no drives
    // The catalog program finds what the utility built.
    Harness h(HarnessOptions{.pageCount = 4, .dir = d.path.string(), .start = true});
    EXPECT_TRUE(h.session().shell.indexingOn);
    EXPECT_EQ(h.Text(25, 42, 3), "ON ");
  }
}

// A name that cannot give index names, or a drive without a mapping, is
// refused without writing anything.
TEST(Rebuild, RefusedWhenTheNamesCannotBeMade) {
  for (const char* stored : {"MUSIC2.DAT", "A:TAPES.DAT"}) {
    SCOPED_TRACE(stored);
    TempDir d;
    Patterned(stored).WriteTo(d.path);
    ToolResult r = Utility(d.path, {"--rebuild"});
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(r.output.empty());
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(d.path)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"QUIRAN.FRC"});
    EXPECT_EQ(ReadBytes(d.path / "QUIRAN.FRC"), Patterned(stored).File());
  }
}

// The feature goes on only when all three files exist; switching writes
// the flag alone.
TEST(IndexSwitch, OnNeedsTheFilesAndOnlyTheFlagIsWritten) {
  TempDir d;
  WriteBytes(d.path / "MUSIC.DAT", kOneEntry.DataFile());
  Patterned("MUSIC.DAT").WriteTo(d.path);
  auto expectFlag = [&](int flag) {
    EXPECT_EQ(ReadBytes(d.path / "QUIRAN.FRC"), Patterned("MUSIC.DAT", flag).File());
  };

  ToolResult r = Utility(d.path, {"--index", "on"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("--rebuild"), std::string::npos) << r.output;
  expectFlag(0);

  ASSERT_EQ(Utility(d.path, {"--rebuild"}).status, 0);
  expectFlag(0);
  fs::remove(d.path / "MUSICX03.NDX");
  r = Utility(d.path, {"--index", "on"});
  EXPECT_NE(r.status, 0) << r.output;
  expectFlag(0);

  r = Utility(d.path, {"--rebuild", "--index", "on"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("INDEX FEATURE ON"), std::string::npos) << r.output;
  expectFlag(1);

  r = Utility(d.path, {"--index=off"});
  ASSERT_EQ(r.status, 0) << r.output;
  expectFlag(0);
  // Off needs no index files.
  for (const char* f : {"MUSICX01.NDX", "MUSICX02.NDX"}) fs::remove(d.path / f);
  ASSERT_EQ(Utility(d.path, {"--index", "off"}).status, 0);
  expectFlag(0);
}

TEST(IndexSwitch, ArgumentsThatMakeNoSense) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"--index"}, {"--index", "maybe"}, {"--index=1"}, {"--rebuilt"}}) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    TempDir d;
    ToolResult r = Utility(d.path, args);
    EXPECT_EQ(r.status, 2);
    // The short usage and where to read more, each on a line of its own.
    EXPECT_NE(r.output.find("\nUsage: vellora-utility [OPTION]... [COMMAND]\n"
                            "Try 'vellora-utility --help' for more information.\n"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(fs::is_empty(d.path));
  }
}

// Main menu option 4 writes the launch marker, closes the indexes and hands
// over to the utility; the next start-up pass writes the marker back to 0.
TEST(Launch, MenuOption4HandsOverAndTheNextPassClearsTheMarker) {
  TempDir d;
  CatalogSeed c = kOneEntry;
  c.settings = Patterned("MUSIC.DAT");
  c.WriteTo(d.path);
  ASSERT_EQ(Utility(d.path, {"--rebuild", "--index", "on"}).status, 0);
  const Bytes settings = Patterned("MUSIC.DAT", 1).File();
  ASSERT_EQ(ReadBytes(d.path / "QUIRAN.FRC"), settings);
  {
    Harness h(HarnessOptions{.pageCount = 4, .dir = d.path.string(), .start = true});
    const IndexState& ix = h.session().index;
    ASSERT_TRUE(ix.catalogNumberIndex && ix.titleIndex && ix.artistIndex);
    h.Type("4");
    EXPECT_TRUE(h.finished());
    EXPECT_EQ(h.session().execProgram, kUtility);
    EXPECT_EQ(ix.catalogNumberIndex | ix.titleIndex | ix.artistIndex, 0);
    EXPECT_EQ(
        ReadBytes(d.path / "QUIRAN.FRC"),
        Patterned(SettingsSeed{.indexingFlag = 1, .launchMarker = storage::kLaunchValue}).File());
  }
  Harness again(HarnessOptions{.pageCount = 4, .dir = d.path.string(), .start = true});
  EXPECT_EQ(ReadBytes(d.path / "QUIRAN.FRC"), settings);
  EXPECT_TRUE(again.session().shell.indexingOn);
  // Leaving the program closes the indexes as well.
  const IndexState& ix = again.session().index;
  ASSERT_NE(ix.catalogNumberIndex, 0);
  again.Type("{Esc}");
  EXPECT_TRUE(again.finished());
  EXPECT_EQ(ix.catalogNumberIndex | ix.titleIndex | ix.artistIndex, 0);
  EXPECT_TRUE(again.session().execProgram.empty());
}

// ---------------------------------------------------------------------------
// In a terminal: the catalog starts the utility, which rebuilds, switches
// the feature on and starts the catalog again.

TEST(EndToEnd, UtilitiesRoundTripInATerminal) {
  ASSERT_TRUE(OnPath("tmux")) << "tmux is not installed";
  const std::string catalog = VELLORA_BUILD_DIR "/vellora";
  ASSERT_TRUE(fs::exists(catalog) && fs::exists(kUtility));
  TempDir d;
  CatalogSeed c;
  c.entries = NumberedEntries(25);
  for (size_t i = 4; i < c.entries.size(); i += 5) c.entries[i].status = storage::status::kDeleted;
  c.settings = SettingsSeed{};
  c.WriteTo(d.path);
  {
    TmuxSession tmux("vellora-utility-" + std::to_string(::getpid()), "cat");
    ASSERT_TRUE(tmux.Start(d.path, catalog + "; sleep 30"));
    std::string pane = tmux.WaitFor(" INDEX [ OFF ]");
    ASSERT_NE(pane.find(" <4> Library Utilities"), std::string::npos) << pane;
    tmux.Keys("4");
    pane = tmux.WaitFor(" LIBRARY UTILITIES ");
    ASSERT_NE(pane.find("INDEX FILES:    MISSING"), std::string::npos) << pane;
    tmux.Keys("2");  // refused: nothing to switch on yet
    pane = tmux.WaitFor("BUILD THE INDEXES FIRST (OPTION 1).");
    EXPECT_NE(pane.find("INDEX FEATURE:  OFF"), std::string::npos) << pane;
    tmux.Keys("1");
    pane = tmux.WaitFor("INDEXES REBUILT FROM 25 ENTRIES.");
    EXPECT_NE(pane.find("INDEXES REBUILT FROM 25 ENTRIES."), std::string::npos) << pane;
    EXPECT_NE(pane.find("INDEX FILES:    PRESENT"), std::string::npos) << pane;
    tmux.Keys("2");
    pane = tmux.WaitFor("THE INDEX FEATURE IS NOW ON.");
    EXPECT_NE(pane.find("INDEX FEATURE:  ON"), std::string::npos) << pane;
    tmux.Keys("3");
    pane = tmux.WaitFor(" INDEX [ ON  ]");
    EXPECT_NE(pane.find(" INDEX [ ON  ]"), std::string::npos) << pane;
    EXPECT_NE(pane.find(" <1> Make New Entries"), std::string::npos) << pane;
    tmux.Keys("F10");
    pane = tmux.WaitFor("V E L L O R A   Finished");
    EXPECT_NE(pane.find("V E L L O R A   Finished"), std::string::npos) << pane;
  }
  Bytes settings = ReadBytes(d.path / "QUIRAN.FRC");
  ASSERT_EQ(settings.size(), 44u);
  const storage::FlagsRecord flags = storage::FlagsRecord::Decode(
      std::span<const uint8_t>(settings).subspan(storage::settings::kRecordLength));
  EXPECT_EQ(flags.indexingFlag, 1);
  EXPECT_EQ(flags.launchMarker, 0);
  EXPECT_EQ(WalkIndex(d.path / "MUSICX01.NDX").size(), 25u);
}

}  // namespace
}  // namespace vellora::test

namespace vellora::test {
namespace {

// What a stopped program left is finished by the utilities program before
// it does anything else: a key journal and a marked switch of the index set
// (here both, over the rebuilt set's files).
TEST(Recovery, TheUtilityFinishesAJournalAndASwitchFirst) {
  TempDir d;
  CatalogSeed c;
  c.entries = {{.title = "TITLE 1", .artist = "ARTIST 1", .number = "N1"}};
  c.settings = Patterned("MUSIC.DAT", 1);
  c.WriteTo(d.path);
  ASSERT_EQ(Utility(d.path, {"--rebuild"}).status, 0);
  // A new entry 2 whose record was written and whose keys were not.
  c.entries.push_back({.title = "TITLE 2", .artist = "ARTIST 2", .number = "N2"});
  WriteBytes(d.path / "MUSIC.DAT", c.DataFile());
  PathResolver paths(d.path.string());
  const auto names = storage::DeriveFileNames("MUSIC.DAT");
  storage::KeyIntent intent;
  intent.entry = 2;
  intent.newKeys = {storage::KeyOf(storage::kCatalogIndexes[0], "N2"),
                    storage::KeyOf(storage::kCatalogIndexes[1], "TITLE 2"),
                    storage::KeyOf(storage::kCatalogIndexes[2], "ARTIST 2")};
  storage::AppendIntent(paths, names, intent);
  ToolResult r = Utility(d.path, {"--index", "on"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_FALSE(fs::exists(d.path / "MUSIC.JNL"));
  EXPECT_EQ(WalkIndex(d.path / "MUSICX02.NDX"), (Keys{{"TITLE 1", 1}, {"TITLE 2", 2}}));

  // A switch stopped after its marker: the new title index is taken.
  ASSERT_EQ(Utility(d.path, {"--rebuild"}).status, 0);  // the same keys, one file kept aside
  fs::rename(d.path / "MUSICX02.NDX", d.path / "MUSICX02.NEW");
  WriteBytes(d.path / "MUSICX02.NDX", Bytes(10, 'o'));
  WriteBytes(d.path / "MUSIC.SET", {'M'});
  ASSERT_EQ(Utility(d.path, {"--index", "on"}).status, 0);
  EXPECT_FALSE(fs::exists(d.path / "MUSIC.SET"));
  EXPECT_FALSE(fs::exists(d.path / "MUSICX02.NEW"));
  EXPECT_EQ(WalkIndex(d.path / "MUSICX02.NDX"), (Keys{{"TITLE 1", 1}, {"TITLE 2", 2}}));
}

}  // namespace
}  // namespace vellora::test
