// The catalog's index procedures: the index file names, opening the indexes
// at start-up with the notices for missing and unusable files, the keys a
// save adds and removes, and what a failing index operation shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/kit_holder.h"
#include "app/program.h"
#include "harness/catalog_seed.h"
#include "harness/golden_screen.h"
#include "harness/harness.h"
#include "harness/index_walk.h"
#include "harness/session_rig.h"
#include "session/catalog_indexes.h"
#include "session/session.h"
#include "shell/run.h"
#include "shell/shell_fixture.h"
#include "storage/catalog_files.h"
#include "storage/codec.h"
#include "storage/index_rebuild.h"
#include "storage/index_table.h"
#include "storage/journal.h"
#include "storage/layout.h"
#include "storage/ndx.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
namespace cat = storage::catalog;
using Bytes = std::vector<uint8_t>;
// Index entries: key text without its trailing blanks, and entry number.
using Keys = std::vector<std::pair<std::string, int>>;

std::string Pad(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}

std::string Trim(std::string s) { return storage::TrimRight(s); }

// ---------------------------------------------------------------------------
// Files of a catalog, written byte by byte.

// An entry in use with the three keyed fields.
EntrySeed Keyed(std::string number, std::string title, std::string artist) {
  return {.title = std::move(title), .artist = std::move(artist), .number = std::move(number)};
}

void WriteEmptyIndex(const fs::path& path, int keyLength) {
  int16_t result = 0;
  ndx::CreateIndex(path.string(), keyLength, "KEY", result);
  ASSERT_EQ(result, 0) << path;
}

const Bytes kJunk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'd', 'x'};

// ---------------------------------------------------------------------------
// Reading the index files back.

// The keys of an index file, checked, in sorted order.
Keys WalkIndex(const fs::path& path) {
  IndexKeys keys = WalkIndexFile(path);
  Keys out(keys.begin(), keys.end());
  std::sort(out.begin(), out.end());
  return out;
}

struct CatalogKeys {
  Keys number, title, artist;
  bool operator==(const CatalogKeys&) const = default;
};

std::ostream& operator<<(std::ostream& os, const CatalogKeys& k) {
  const char* names[3] = {"number", "title", "artist"};
  const Keys* all[3] = {&k.number, &k.title, &k.artist};
  for (int i = 0; i < 3; ++i) {
    os << "\n  " << names[i] << ":";
    for (const auto& [key, entry] : *all[i]) os << " [" << key << "]/" << entry;
  }
  return os;
}

CatalogKeys ReadIndexes(const fs::path& dir) {
  return {WalkIndex(dir / "MUSICX01.NDX"), WalkIndex(dir / "MUSICX02.NDX"),
          WalkIndex(dir / "MUSICX03.NDX")};
}

// The keys the indexes should hold for these entries 1..n: the catalog
// number, the first 20 characters of title and artist, no blank key.
CatalogKeys KeysOf(const std::vector<EntrySeed>& entries) {
  CatalogKeys k;
  for (size_t i = 0; i < entries.size(); ++i) {
    const EntrySeed& e = entries[i];
    const int n = static_cast<int>(i + 1);
    auto add = [&](Keys& to, const std::string& field, size_t length) {
      std::string key = Trim(Pad(field, length).substr(0, length));
      if (!key.empty()) to.emplace_back(key, n);
    };
    add(k.number, e.number, 8);
    add(k.title, e.title, 20);
    add(k.artist, e.artist, 20);
  }
  std::sort(k.number.begin(), k.number.end());
  std::sort(k.title.begin(), k.title.end());
  std::sort(k.artist.begin(), k.artist.end());
  return k;
}

// A started catalog: `indexed` entries are in the indexes built before the
// start, `unindexed` ones follow them in the data file without keys (as if
// saved while indexing was off).
std::unique_ptr<Harness> StartCatalog(const std::vector<EntrySeed>& indexed,
                                      const std::vector<EntrySeed>& unindexed = {}, int flag = 1) {
  CatalogSeed c;
  c.entries = indexed;
  c.entries.insert(c.entries.end(), unindexed.begin(), unindexed.end());
  c.keys = KeyRule::AsKept;
  c.indexedEntries = indexed.size();
  c.settings = SettingsSeed{.indexingFlag = flag};
  return StartOn(c);
}

EntrySeed StoredEntry(Harness& h, int n) {
  Bytes r = h.Record("MUSIC.DAT", cat::kRecordLength, n);
  EntrySeed e =
      Keyed(Trim(storage::GetText(r, cat::kCatalogNumber)), Trim(storage::GetText(r, cat::kTitle)),
            Trim(storage::GetText(r, cat::kArtist)));
  e.status = storage::GetInt16(r, cat::kStatus);
  return e;
}

void ExpectStored(Harness& h, int n, const EntrySeed& want) {
  EntrySeed got = StoredEntry(h, n);
  EXPECT_EQ(got.number, Trim(want.number)) << "entry " << n;
  EXPECT_EQ(got.title, Trim(want.title)) << "entry " << n;
  EXPECT_EQ(got.artist, Trim(want.artist)) << "entry " << n;
  EXPECT_EQ(got.status, want.status) << "entry " << n;
}

void ExpectMenu(Harness& h, const char* index) {
  EXPECT_NE(h.Row(5).find("<1> Make New Entries"), std::string::npos) << h.Dump();
  EXPECT_EQ(h.Text(25, 42, 3), Pad(index, 3));
}

const std::string kEditPrompt = "ENTER ENTRY NUMBER TO EDIT: ";

// ---------------------------------------------------------------------------
// A session of its own for calling the procedures directly, with drives
// that can be mapped.

class IndexRig {
 public:
  IndexRig()
      : rig_(recorder, RigOptions{.pageCount = kMaxPages, .dir = {}, .prefix = "vellora-ndx"}) {}

  const fs::path& dir() const { return rig_.dir(); }
  PathResolver& paths() { return rig_.paths(); }
  Session& session() { return rig_.session(); }
  std::string Row(int r) const { return rig_.console().RowText(rig_.console().visiblePage(), r); }
  const Console& console() const { return rig_.console(); }

  ScreenRecorder recorder;

 private:
  SessionRig rig_;
};

// ===========================================================================

TEST(IndexFileNames, DerivedFromTheCatalogFileName) {
  struct Case {
    const char* catalogFile;
    std::optional<std::array<std::string, 3>> names;
  } cases[] = {
      {"MUSIC.DAT", {{"MUSICX01.NDX", "MUSICX02.NDX", "MUSICX03.NDX"}}},
      {"A:TAPES.DAT", {{"A:TAPESX01.NDX", "A:TAPESX02.NDX", "A:TAPESX03.NDX"}}},
      {"OLDIESLP.DAT", {{"OLDIES01.NDX", "OLDIES02.NDX", "OLDIES03.NDX"}}},
      {"B:OLDIESLP.DAT", {{"B:OLDIES01.NDX", "B:OLDIES02.NDX", "B:OLDIES03.NDX"}}},
      // Typed in lower case: the same files as in upper case.
      {"music.dat", {{"MUSICX01.NDX", "MUSICX02.NDX", "MUSICX03.NDX"}}},
      {"a:Tapes.dat", {{"A:TAPESX01.NDX", "A:TAPESX02.NDX", "A:TAPESX03.NDX"}}},
      // 0 is no digit that stops the names; blanks are dropped.
      {"MUSIC0.DAT", {{"MUSIC001.NDX", "MUSIC002.NDX", "MUSIC003.NDX"}}},
      {"MY SONG.DAT", {{"MYSONG01.NDX", "MYSONG02.NDX", "MYSONG03.NDX"}}},
      // Only the part before the "." is looked at.
      {"JAZZ.D1T", {{"JAZZXX01.NDX", "JAZZXX02.NDX", "JAZZXX03.NDX"}}},
      {"MUSIC2.DAT", std::nullopt},
      {"A:TAPE9.DAT", std::nullopt},
      {"1.DAT", std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.catalogFile);
    EXPECT_EQ(storage::IndexFileNames(k.catalogFile), k.names);
  }
}

// What opening finds decides whether indexing stays on: missing files turn
// it off with a one-line notice, an unusable file shows the full screen and
// leaves it as it was. The indexes after the first failure stay closed.
TEST(OpenCatalogIndexes, OutcomeByFilesFound) {
  enum class Outcome { Open, Off, Unusable };
  struct Case {
    const char* label;
    const char* catalogFile;
    std::vector<std::pair<std::string, bool>> files;  // path, a real index (or junk)
    bool mapDriveA;
    bool startOn;
    Outcome outcome;
    std::array<bool, 3> open;
  } cases[] = {
      {"all three",
       "MUSIC.DAT",
       {{"MUSICX01.NDX", true}, {"MUSICX02.NDX", true}, {"MUSICX03.NDX", true}},
       false,
       true,
       Outcome::Open,
       {true, true, true}},
      {"opened while the feature is off",
       "MUSIC.DAT",
       {{"MUSICX01.NDX", true}, {"MUSICX02.NDX", true}, {"MUSICX03.NDX", true}},
       false,
       false,
       Outcome::Open,
       {true, true, true}},
      {"lower-case catalog name",
       "music.dat",
       {{"MUSICX01.NDX", true}, {"MUSICX02.NDX", true}, {"MUSICX03.NDX", true}},
       false,
       true,
       Outcome::Open,
       {true, true, true}},
      {"none", "MUSIC.DAT", {}, false, true, Outcome::Off, {false, false, false}},
      {"artist index missing",
       "MUSIC.DAT",
       {{"MUSICX01.NDX", true}, {"MUSICX02.NDX", true}},
       false,
       true,
       Outcome::Off,
       {true, true, false}},
      // Found in any case, as on the systems catalogs come from.
      {"lower-case index files only",
       "MUSIC.DAT",
       {{"musicx01.ndx", true}, {"musicx02.ndx", true}, {"musicx03.ndx", true}},
       false,
       true,
       Outcome::Open,
       {true, true, true}},
      {"mapped drive",
       "A:TAPES.DAT",
       {{"a/TAPESX01.NDX", true}, {"a/TAPESX02.NDX", true}, {"a/TAPESX03.NDX", true}},
       true,
       true,
       Outcome::Open,
       {true, true, true}},
      {"unmapped drive",
       "A:TAPES.DAT",
       {{"a/TAPESX01.NDX", true}, {"a/TAPESX02.NDX", true}, {"a/TAPESX03.NDX", true}},
       false,
       true,
       Outcome::Off,
       {false, false, false}},
      {"junk catalog-number index",
       "MUSIC.DAT",
       {{"MUSICX01.NDX", false}, {"MUSICX02.NDX", true}, {"MUSICX03.NDX", true}},
       false,
       true,
       Outcome::Unusable,
       {false, false, false}},
      {"junk title index",
       "MUSIC.DAT",
       {{"MUSICX01.NDX", true}, {"MUSICX02.NDX", false}, {"MUSICX03.NDX", true}},
       false,
       true,
       Outcome::Unusable,
       {true, false, false}},
      {"junk while the feature is off",
       "MUSIC.DAT",
       {{"MUSICX01.NDX", false}, {"MUSICX02.NDX", true}, {"MUSICX03.NDX", true}},
       false,
       false,
       Outcome::Unusable,
       {false, false, false}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    IndexRig rig;
    fs::create_directory(rig.dir() / "a");
    if (k.mapDriveA) rig.paths().MapDrive('A', (rig.dir() / "a").string());
    for (const auto& [path, valid] : k.files) {
      if (valid)
        WriteEmptyIndex(rig.dir() / path, 8);
      else
        WriteBytes(rig.dir() / path, kJunk);
    }
    Session& s = rig.session();
    s.shell.names = storage::DeriveFileNames(k.catalogFile);
    s.shell.indexingOn = k.startOn;
    // Only the unusable-file screen waits for a key; any other wait ends the
    // call with KeysUsedUp.
    if (k.outcome == Outcome::Unusable) rig.recorder.keys.push_back({RawKey::Kind::Char, 'x'});
    ASSERT_TRUE(OpenCatalogIndexes(s));
    EXPECT_TRUE(rig.recorder.keys.empty());
    switch (k.outcome) {
      case Outcome::Open:
        EXPECT_EQ(rig.Row(25), std::string(80, ' '));
        EXPECT_EQ(s.shell.indexingOn, k.startOn);
        EXPECT_EQ(s.index.indexResult, 0);
        break;
      case Outcome::Off:
        EXPECT_EQ(rig.Row(25), Pad(" THE INDEX IS OFF... ", 80));
        EXPECT_FALSE(s.shell.indexingOn);
        EXPECT_EQ(s.index.indexResult, ndx::kFileMissing);
        break;
      case Outcome::Unusable: {
        // Printed from row 22, the screen scrolls up to end on row 25.
        GoldenPage want;
        want.Row(18, "CAN'T USE and/or FIND THE INDEXES");
        want.Row(20, "GO TO THE UTILITIES AND EITHER TURN ON");
        want.Row(22, "THE INDEX FEATURE OR REBUILD YOUR INDEXES.");
        want.Row(25, "Push any key to continue... ");
        EXPECT_TRUE(PageMatches(rig.console(), want));
        EXPECT_EQ(s.shell.indexingOn, k.startOn);
        EXPECT_NE(s.index.indexResult, 0);
        EXPECT_NE(s.index.indexResult, ndx::kFileMissing);
        break;
      }
    }
    const int16_t handles[3] = {s.index.catalogNumberIndex, s.index.titleIndex,
                                s.index.artistIndex};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(handles[i] != 0, k.open[size_t(i)]) << "index " << i;
    if (k.open == std::array<bool, 3>{true, true, true}) {
      EXPECT_NE(handles[0], handles[1]);
      EXPECT_NE(handles[1], handles[2]);
      EXPECT_NE(handles[0], handles[2]);
    }
    CloseCatalogIndexes(s);
    for (int16_t h : {s.index.catalogNumberIndex, s.index.titleIndex, s.index.artistIndex})
      EXPECT_EQ(h, 0);
  }
}

// Every start-up pass opens the indexes again: the notice comes back at the
// settings reload, while the setting read from the file stays on. (The menu
// covers the notice at once, so it is caught as the menu is entered.)
struct MenuVisits {
  static inline std::vector<std::string> row25;
  static inline std::vector<bool> indexingOn, indexingSetting;
};

Next MenuProbe(Session& s, int) {
  MenuVisits::row25.push_back(s.console.RowText(s.console.visiblePage(), 25));
  MenuVisits::indexingOn.push_back(s.shell.indexingOn);
  MenuVisits::indexingSetting.push_back(s.shell.indexingSetting);
  s.console.Blank(25, 1, 80);
  return {MenuVisits::row25.size() < 2 ? Entry::ReloadSettings : Entry::Exit};
}

TEST(OpenCatalogIndexes, MissingFilesNoticeAtEveryStartUpPass) {
  IndexRig rig;
  SettingsSeed{.indexingFlag = 1}.WriteTo(rig.dir());
  MenuVisits::row25.clear();
  MenuVisits::indexingOn.clear();
  MenuVisits::indexingSetting.clear();
  HandlerTable table = BuildHandlerTable();
  Register(table, Entry::ShowMainMenu, MenuProbe);
  RunDispatcher(rig.session(), table, {Entry::ProgramStart});
  ASSERT_EQ(MenuVisits::row25.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(MenuVisits::row25[i], Pad(" THE INDEX IS OFF... ", 80));
    EXPECT_FALSE(MenuVisits::indexingOn[i]);
    EXPECT_TRUE(MenuVisits::indexingSetting[i]);
  }
}

// A digit 1-9 before the "." stops the start-up pass with the digit message
// and leads to the catalog-name prompt; a 0 passes.
TEST(OpenCatalogIndexes, DigitInTheCatalogName) {
  for (const char* name : {"MUSIC2.DAT", "A:TAPE9.DAT", "OLDIES1P.DAT"}) {
    SCOPED_TRACE(name);
    Harness h(NotStarted());
    h.WriteFile("QUIRAN.FRC", SettingsSeed{.catalogFileName = name, .indexingFlag = 1}.File());
    h.Start();
    GoldenPage want;
    want.Row(5, std::string("You are using filename: ") + name);
    want.Row(7, "Numbers may not be used in a filename.");
    want.Row(9, "Push any key for menu... ");
    EXPECT_TRUE(PageMatches(h, want));
    h.Type("x");
    std::string stem(name, std::string(name).find('.'));
    EXPECT_EQ(h.Row(1), Pad("Current Filename: " + stem, 80));
    EXPECT_EQ(h.Text(3, 1, 34), "Enter drive and file name to use: ");
  }
  Harness h(NotStarted());
  h.WriteFile("QUIRAN.FRC",
              SettingsSeed{.catalogFileName = "MUSIC0.DAT", .indexingFlag = 1}.File());
  h.Start();
  EXPECT_EQ(h.Text(13, 28, 29), " <5> File Name [ MUSIC0    ] ");
  EXPECT_TRUE(h.FileExists("MUSIC0.DAT"));
}

// Indexes open from an earlier pass are closed before the name is looked
// at; a name that cannot give index names leaves them all closed.
TEST(OpenCatalogIndexes, DigitMessageLeavesTheIndexesClosed) {
  IndexRig rig;
  WriteEmptyIndex(rig.dir() / "MUSICX01.NDX", 8);
  WriteEmptyIndex(rig.dir() / "MUSICX02.NDX", 20);
  WriteEmptyIndex(rig.dir() / "MUSICX03.NDX", 20);
  Session& s = rig.session();
  s.shell.indexingOn = true;
  s.shell.names = storage::DeriveFileNames("MUSIC.DAT");
  ASSERT_TRUE(OpenCatalogIndexes(s));
  ASSERT_NE(s.index.catalogNumberIndex, 0);
  s.shell.names = storage::DeriveFileNames("MUSIC2.DAT");
  rig.recorder.keys.push_back({RawKey::Kind::Char, 'x'});
  EXPECT_FALSE(OpenCatalogIndexes(s));
  EXPECT_TRUE(rig.recorder.keys.empty());
  EXPECT_EQ(rig.Row(5), Pad("You are using filename: MUSIC2.DAT", 80));
  EXPECT_EQ(s.index.catalogNumberIndex | s.index.titleIndex | s.index.artistIndex, 0);
  // The handles went back to the kit: all of them can be opened again.
  s.shell.names = storage::DeriveFileNames("MUSIC.DAT");
  for (int pass = 0; pass < ndx::kMaxOpenIndexes; ++pass) ASSERT_TRUE(OpenCatalogIndexes(s));
  EXPECT_NE(s.index.artistIndex, 0);
}

// With the setting on, the menu shows what opening left: OFF when the
// files are missing, ON when they opened, and ON after the screen for an
// unusable file; the setting read stays on in every case.
TEST(OpenCatalogIndexes, StartUpWithTheSettingOn) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, bool>> files;  // name, a real index (or junk)
    bool unusable;
    bool on;
  } cases[] = {
      {"no index files", {}, false, false},
      {"all three",
       {{"MUSICX01.NDX", true}, {"MUSICX02.NDX", true}, {"MUSICX03.NDX", true}},
       false,
       true},
      {"junk catalog-number index",
       {{"MUSICX01.NDX", false}, {"MUSICX02.NDX", true}, {"MUSICX03.NDX", true}},
       true,
       true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    Harness h(NotStarted());
    h.WriteFile("QUIRAN.FRC", SettingsSeed{.indexingFlag = 1}.File());
    for (const auto& [name, valid] : k.files) {
      if (valid)
        WriteEmptyIndex(h.dir() / name, name == "MUSICX01.NDX" ? 8 : 20);
      else
        h.WriteFile(name, kJunk);
    }
    h.Start();
    if (k.unusable) {
      EXPECT_EQ(h.Text(18, 1, 33), "CAN'T USE and/or FIND THE INDEXES") << h.Dump();
      EXPECT_EQ(h.Text(25, 1, 28), "Push any key to continue... ");
      h.Type("x");
    }
    ExpectMenu(h, k.on ? "ON" : "OFF");
    EXPECT_EQ(h.session().shell.indexingOn, k.on);
    EXPECT_TRUE(h.session().shell.indexingSetting);
  }
}

// After a save in a running indexed search the walk is put back so that
// its next step reaches the first key not less than the search text,
// wherever it stood before, whether indexing is on or off.
TEST(RestoreSearchPosition, NextStepReachesTheFirstKeyNotLessThanTheText) {
  struct Case {
    const char* text;
    std::optional<std::pair<std::string, int>> next;
  } cases[] = {
      {"B", {{"BRAVO", 2}}}, {"BRAVO", {{"BRAVO", 2}}}, {"BZ", {{"CHARLIE", 4}}},
      {"A", {{"ALPHA", 1}}}, {"", {{"ALPHA", 1}}},      {"Z", std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string("text ") + k.text);
    IndexRig rig;
    int16_t result = 0;
    ndx::BuildIndex((rig.dir() / "MUSICX02.NDX").string(), 20, "TITLE",
                    {{Pad("ALPHA", 20), 1},
                     {Pad("BRAVO", 20), 2},
                     {Pad("BRAVO", 20), 3},
                     {Pad("CHARLIE", 20), 4}},
                    result);
    ASSERT_EQ(result, 0);
    WriteEmptyIndex(rig.dir() / "MUSICX01.NDX", 8);
    WriteEmptyIndex(rig.dir() / "MUSICX03.NDX", 20);
    Session& s = rig.session();
    s.shell.names = storage::DeriveFileNames("MUSIC.DAT");
    ASSERT_TRUE(OpenCatalogIndexes(s));
    ndx::Kit& kit = *s.kit;
    // The walk stood somewhere else: on the last key.
    std::string key;
    int32_t entry = 0;
    kit.SeekKey(s.index.titleIndex, result, key, entry, ndx::kSeekLast);
    ASSERT_EQ(result, 0);
    s.index.searchIndex = s.index.titleIndex;
    s.index.restoreText = k.text;
    s.shell.indexingOn = false;  // a non-indexed search has switched it off
    RestoreSearchPosition(s);
    key.clear();
    entry = 0;
    kit.SeekKey(s.index.titleIndex, result, key, entry, ndx::kSeekNext);
    if (k.next) {
      ASSERT_EQ(result, 0);
      EXPECT_EQ(Trim(key), k.next->first);
      EXPECT_EQ(entry, k.next->second);
    } else {
      EXPECT_EQ(result, ndx::kNoFurtherKey);
    }
  }
}

// Without an indexed search running (no index recorded) nothing is moved.
TEST(RestoreSearchPosition, NoIndexedSearchLeavesTheIndexesAlone) {
  IndexRig rig;
  int16_t result = 0;
  ndx::BuildIndex((rig.dir() / "MUSICX01.NDX").string(), 8, "NUMBER",
                  {{Pad("A1", 8), 1}, {Pad("B2", 8), 2}}, result);
  ASSERT_EQ(result, 0);
  WriteEmptyIndex(rig.dir() / "MUSICX02.NDX", 20);
  WriteEmptyIndex(rig.dir() / "MUSICX03.NDX", 20);
  Session& s = rig.session();
  s.shell.names = storage::DeriveFileNames("MUSIC.DAT");
  ASSERT_TRUE(OpenCatalogIndexes(s));
  std::string key;
  int32_t entry = 0;
  s.kit->SeekKey(s.index.catalogNumberIndex, result, key, entry, ndx::kSeekFirst);
  s.index.searchIndex = 0;
  s.index.restoreText = "A";
  RestoreSearchPosition(s);
  s.kit->SeekKey(s.index.catalogNumberIndex, result, key, entry, ndx::kSeekNext);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(Trim(key), "B2");
}

TEST(IndexRequiredNotice, ShowsTheNoticeAndRestarts) {
  IndexRig rig;
  rig.recorder.keys.push_back({RawKey::Kind::Char, 'x'});
  std::optional<Entry> next;
  try {
    IndexRequiredNotice(rig.session());
  } catch (const Handover& h) {
    next = h.next.entry;
  }
  EXPECT_EQ(next, Entry::RestartShell);
  EXPECT_TRUE(rig.recorder.keys.empty());
  GoldenPage want;
  want.At(5, 10, "INDEXING IS REQUIRED FOR THIS FUNCTION.");
  want.At(7, 10, "THE INDEX IS OFF OR THERE IS NO INDEX FOR THE");
  want.At(9, 10, "SELECTED CATALOG FILE.");
  want.At(10, 12, "Push any key for menu... ");
  EXPECT_TRUE(PageMatches(rig.console(), want));
}

// ---------------------------------------------------------------------------
// Keys kept by saves.

// Each new entry gets the keys of what was written, blank ones left out;
// while indexing is off nothing is added.
TEST(AddEntryKeys, NewEntriesGetTheirKeys) {
  const std::string x20(20, 'X');
  const std::vector<EntrySeed> first = {Keyed("N1", "TITLE 1", "ARTIST 1")};
  const std::vector<EntrySeed> typed = {
      Keyed("N2", "SECOND", "ARTIST 2"),
      Keyed("N3", "", "ARTIST 3"),                          // no title key
      Keyed("N4", x20 + std::string(20, 'A'), "ARTIST 4"),  // keyed by its first 20
      Keyed("N5", x20 + std::string(20, 'B'), "ARTIST 4"),  // equal keys, both kept
      Keyed("", "SIXTH", ""),                               // a title key alone
      Keyed("N7      ", "SEVENTH", std::string(35, 'Y')),   // full-width fields
  };
  for (int flag : {1, 0}) {
    SCOPED_TRACE(flag);
    auto h = StartCatalog(first, {}, flag);
    ExpectMenu(*h, flag ? "ON" : "OFF");
    h->Type("1");
    for (const EntrySeed& e : typed)
      h->Type(e.number + "{Down}" + e.title + "{Down}" + e.artist + "{F5}");
    EXPECT_EQ(h->session().shell.currentEntry, 8);
    h->Stop();
    std::vector<EntrySeed> all = first;
    all.insert(all.end(), typed.begin(), typed.end());
    for (size_t i = 0; i < all.size(); ++i) ExpectStored(*h, int(i + 1), all[i]);
    EXPECT_EQ(ReadIndexes(h->dir()), KeysOf(flag ? all : first));
  }
}

// Saving an edit takes the keys the entry was loaded with out of all three
// indexes, even where one of them holds none (an entry saved while indexing
// was off, or saved with a blank field), and adds the keys of the new text;
// no message is shown and the other entries' keys stay.
TEST(RemoveEntryKeys, SavedEditReplacesTheEntrysKeys) {
  struct Case {
    const char* label;
    EntrySeed before;
    bool indexed;
    const char* keys;  // typed on the loaded entry 2, cursor on the catalog number
    EntrySeed after;
  } cases[] = {
      {"title changed", Keyed("N2", "TITLE 2", "ARTIST 2"), true, "{Down}CHANGED",
       Keyed("N2", "CHANGED", "ARTIST 2")},
      {"all three changed", Keyed("N2", "TITLE 2", "ARTIST 2"), true,
       "M2{Down}CHANGED{Down}PLAYER 2", Keyed("M2", "CHANGED", "PLAYER 2")},
      {"saved while indexing was off", Keyed("N2", "TITLE 2", "ARTIST 2"), false, "{Down}CHANGED",
       Keyed("N2", "CHANGED", "ARTIST 2")},
      {"unchanged, saved while indexing was off", Keyed("N2", "TITLE 2", "ARTIST 2"), false, "",
       Keyed("N2", "TITLE 2", "ARTIST 2")},
      {"blank catalog number given one", Keyed("", "TITLE 2", "ARTIST 2"), true,
       "C2{Down}CHANGED{Down}PLAYER 2", Keyed("C2", "CHANGED", "PLAYER 2")},
      {"blank title given one", Keyed("N2", "", "ARTIST 2"), true, "M2{Down}CHANGED{Down}PLAYER 2",
       Keyed("M2", "CHANGED", "PLAYER 2")},
      {"title blanked", Keyed("N2", "TITLE 2", "ARTIST 2"), true, "{Down}       ",
       Keyed("N2", "", "ARTIST 2")},
      {"same title as entry 1", Keyed("N2", "TITLE 2", "ARTIST 2"), true, "{Down}TITLE 1",
       Keyed("N2", "TITLE 1", "ARTIST 2")},
  };
  const EntrySeed one = Keyed("N1", "TITLE 1", "ARTIST 1");
  const EntrySeed three = Keyed("N3", "TITLE 3", "ARTIST 3");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    auto h =
        k.indexed ? StartCatalog({one, k.before, three}) : StartCatalog({one}, {k.before, three});
    ExpectMenu(*h, "ON");
    h->Type("2");
    h->Type("2{Enter}");
    ASSERT_EQ(h->session().form.formMode, 1) << h->Dump();
    h->Type(std::string(k.keys) + "{F5}");
    // Back at the prompt: nothing waited for a key on the way.
    EXPECT_EQ(h->Text(6, 1, 28), kEditPrompt) << h->Dump();
    h->Stop();
    ExpectStored(*h, 2, k.after);
    std::vector<EntrySeed> want = {one, k.after, three};
    if (!k.indexed) want[2] = {};  // entry 3 never got keys
    EXPECT_EQ(ReadIndexes(h->dir()), KeysOf(want));
  }
}

// Marking an entry deleted and taking the mark off again leave its keys.
TEST(RemoveEntryKeys, DeletingAnEntryLeavesItsKeys) {
  const std::vector<EntrySeed> entries = {Keyed("N1", "TITLE 1", "ARTIST 1"),
                                          Keyed("N2", "TITLE 2", "ARTIST 2"),
                                          Keyed("N3", "TITLE 3", "ARTIST 3")};
  auto h = StartCatalog(entries);
  h->Type("2");
  h->Type("2{Enter}");
  h->Type("{F4}");
  EXPECT_EQ(StoredEntry(*h, 2).status, storage::status::kDeleted);
  EXPECT_EQ(ReadIndexes(h->dir()), KeysOf(entries));
  h->Type("{F4}");
  EXPECT_EQ(StoredEntry(*h, 2).status, storage::status::kNone);
  h->Stop();
  EXPECT_EQ(ReadIndexes(h->dir()), KeysOf(entries));
}

// With an unusable index and indexing on, a new entry is written but its
// keys cannot be added: the 7470 message, then a full restart. An edit
// first reports the failed removal (7270) and completes the save.
TEST(AddEntryKeys, FailuresWithAnUnusableIndex) {
  CatalogSeed c;
  c.entries = {Keyed("N1", "TITLE 1", "ARTIST 1")};
  c.settings = SettingsSeed{.indexingFlag = 1};
  auto h = std::make_unique<Harness>(NotStarted());
  c.WriteTo(h->dir());
  h->WriteFile("MUSICX01.NDX", kJunk);
  h->Start();
  h->Type("x");  // the unusable-index screen
  ExpectMenu(*h, "ON");

  auto expectAddFailure = [&] {
    EXPECT_EQ(h->Row(1),
              Pad("7470 - INDEXING PROBLEM - ENTRY WAS SAVED IN CATALOG, BUT NOT IN INDEX.", 80))
        << h->Dump();
    EXPECT_EQ(h->Row(2), std::string(80, ' '));
    ASSERT_EQ(h->Text(3, 1, 20), "INDEXING ERROR CODE ");
    EXPECT_EQ(Trim(h->Row(3).substr(20)), std::to_string(ndx::kNotOpen)) << h->Row(3);
    EXPECT_EQ(h->Row(5), Pad("Push any key for menu... ", 80));
    h->Type("x");  // restart: the unusable-index screen again
    EXPECT_EQ(h->Text(18, 1, 33), "CAN'T USE and/or FIND THE INDEXES") << h->Dump();
    h->Type("x");
    ExpectMenu(*h, "ON");
  };

  h->Type("1");
  h->Type("N2{Down}SECOND{Down}ARTIST 2{F5}");
  ExpectStored(*h, 2, Keyed("N2", "SECOND", "ARTIST 2"));
  expectAddFailure();

  h->Type("2");
  h->Type("1{Enter}");
  h->Type("{Down}CHANGE1{F5}");
  EXPECT_EQ(h->Text(19, 1, 62), "7270 - INDEXING PROBLEM - CAN NOT DELETE EXISTING INDEX ENTRY.")
      << h->Dump();
  ASSERT_EQ(h->Text(20, 1, 20), "INDEXING ERROR CODE ");
  EXPECT_EQ(Trim(h->Row(20).substr(20)), std::to_string(ndx::kNotOpen)) << h->Row(20);
  EXPECT_EQ(h->Text(22, 1, 44), "Push any key to complete catalog changes... ");
  ExpectStored(*h, 1, Keyed("N1", "CHANGE1", "ARTIST 1"));
  h->Type("x");
  expectAddFailure();
}

// ---------------------------------------------------------------------------
// The key journal of a save.

namespace keyjournal {

storage::EntryKeys KeysOfSeed(const EntrySeed& e) {
  return {storage::KeyOf(storage::kCatalogIndexes[0], e.number),
          storage::KeyOf(storage::kCatalogIndexes[1], e.title),
          storage::KeyOf(storage::kCatalogIndexes[2], e.artist)};
}

// A save's intent is on disk before its first write: when it cannot be
// stored (here a directory holds the journal's name) nothing of the entry
// is written. Without the index feature no journal is written at all, and
// a save that completes leaves none behind.
TEST(KeyJournal, ASaveStoresItsIntentBeforeItWritesTheEntry) {
  struct Case {
    const char* label;
    int flag;
    bool blocked;
    bool written;
  } cases[] = {
      {"indexing on", 1, false, true},
      {"indexing on, journal cannot be written", 1, true, false},
      {"indexing off, journal cannot be written", 0, true, true},
  };
  const EntrySeed one = Keyed("N1", "TITLE 1", "ARTIST 1"), two = Keyed("N2", "SECOND", "ARTIST 2");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    auto h = StartCatalog({one}, {}, k.flag);
    if (k.blocked) fs::create_directory(h->dir() / "MUSIC.JNL");
    const Bytes control = h->FileBytes("MUSIC.FRC");
    h->Type("1");
    h->Type(two.number + "{Down}" + two.title + "{Down}" + two.artist + "{F5}");
    if (k.written) {
      ExpectStored(*h, 2, two);
    } else {
      EXPECT_EQ(h->FileBytes("MUSIC.DAT"), CatalogSeed{.entries = {one}}.DataFile())
          << "no record, no link changed";
      EXPECT_EQ(h->FileBytes("MUSIC.FRC"), control);
    }
    EXPECT_EQ(fs::is_regular_file(h->dir() / "MUSIC.JNL"), false);
    h->Stop();
    EXPECT_EQ(ReadIndexes(h->dir()), KeysOf(k.written && k.flag ? std::vector<EntrySeed>{one, two}
                                                                : std::vector<EntrySeed>{one}));
  }
}

// A save stopped after its record was written and before its keys were
// changed: the next start-up pass finishes the change and removes the
// journal. Without the index files the journal waits for them.
TEST(KeyJournal, TheStartUpPassFinishesAStoppedSave) {
  const EntrySeed one = Keyed("N1", "TITLE 1", "ARTIST 1"),
                  before = Keyed("N2", "TITLE 2", "ARTIST 2"),
                  after = Keyed("M2", "CHANGED", "PLAYER 2");
  for (bool indexes : {true, false}) {
    SCOPED_TRACE(indexes ? "with the index files" : "without them");
    // Entry 2's record is written, the indexes still hold its former keys.
    CatalogSeed c;
    c.entries = {one, after};
    c.keys = indexes ? KeyRule::AsKept : KeyRule::None;
    c.indexedEntries = 1;
    c.extraKeys = {{storage::index_id::kCatalogNumber, before.number, 2},
                   {storage::index_id::kTitle, before.title, 2},
                   {storage::index_id::kArtist, before.artist, 2}};
    c.settings = SettingsSeed{.indexingFlag = 1};
    auto h = std::make_unique<Harness>(NotStarted());
    c.WriteTo(h->dir());
    PathResolver paths(h->dir().string());
    const auto names = storage::DeriveFileNames("MUSIC.DAT");
    storage::KeyIntent intent;
    intent.entry = 2;
    intent.removesOld = true;
    intent.oldKeys = KeysOfSeed(before);
    intent.newKeys = KeysOfSeed(after);
    storage::AppendIntent(paths, names, intent);
    h->Start();
    ExpectMenu(*h, indexes ? "ON" : "OFF");
    EXPECT_EQ(h->FileExists("MUSIC.JNL"), !indexes);
    h->Stop();
    if (indexes) {
      EXPECT_EQ(ReadIndexes(h->dir()), KeysOf({one, after}));
    }
  }
}

}  // namespace keyjournal

}  // namespace
}  // namespace vellora::test
