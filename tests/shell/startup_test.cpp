// The start-up pass: the first start in an empty directory, the screening
// of stored colours and names, level codes, counters and custom labels, and
// the display without pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/catalog_seed.h"
#include "harness/harness.h"
#include "session/session.h"
#include "shell/shell_fixture.h"
#include "storage/codec.h"
#include "storage/layout.h"

namespace vellora::test {
namespace {

// A control file of `records` records, zero bytes but for what `patches`
// put there and, when it has a record 5, the newest entry.
CatalogSeed ControlOnly(int records, std::vector<Patch> patches = {}) {
  // Counters and level are left for the test to set: the level starts at code 0, and a caller that
  // wants another code assigns it after this returns, before ControlFile() builds the bytes.
  CatalogSeed c;
  c.level = 0;
  c.controlRecords = records;
  c.controlPatches = std::move(patches);
  return c;
}

TEST(FirstStart, AnEmptyDirectoryGetsTheDefaultCatalog) {
  Harness h;
  const ShellState& sh = h.session().shell;
  EXPECT_EQ(h.FileBytes("QUIRAN.FRC"), std::vector<uint8_t>(44, 0));  // two records
  EXPECT_TRUE(h.FileExists("MUSIC.DAT"));
  EXPECT_TRUE(h.FileExists("MUSIC.FRC"));
  EXPECT_TRUE(h.FileBytes("MUSIC.DAT").empty());
  EXPECT_TRUE(h.FileBytes("MUSIC.FRC").empty());
  EXPECT_FALSE(h.FileExists("MUSIC.DA2"));
  EXPECT_FALSE(h.FileExists("MUSIC.DA3"));

  EXPECT_EQ(sh.names.catalogFileName, "MUSIC.DAT");
  EXPECT_EQ(sh.names.catalogName, "MUSIC");
  EXPECT_EQ(sh.levelName, "COLLECTOR");
  EXPECT_EQ(sh.entryCount, 0);
  EXPECT_EQ(sh.currentEntry, 1);
  EXPECT_EQ(sh.newestEntry, 1);
  // The settings file just created holds only zeros, yet the screen is 7 on 0: a stored pair of 0
  // on 0 is replaced in memory when the pass screens the colours.
  EXPECT_EQ(sh.foreground, 7);
  EXPECT_EQ(sh.background, 0);
  EXPECT_FALSE(sh.indexingOn);
  EXPECT_FALSE(sh.singlePageMode);
  EXPECT_EQ(sh.fieldLabels, DefaultFieldLabels());
  EXPECT_EQ(h.session().files.NameOf(1), "MUSIC.DAT");
  EXPECT_EQ(h.session().files.NameOf(3), "MUSIC.FRC");
  // Handle 2 belongs to the .DA2 file, which is opened only from level code 3 upwards, so it stays
  // closed here.
  EXPECT_FALSE(h.session().files.IsOpen(2));

  // The menu on page 1, the print/search frame prepared on page 0.
  EXPECT_EQ(h.console().visiblePage(), 1);
  EXPECT_EQ(h.Text(13, 28, 29), " <5> File Name [ MUSIC     ] ");
  EXPECT_EQ(h.Text(15, 28, 28), " <6> Level [ COLLECTOR    ] ");
  // RowText takes the page as its first argument, so page 0 can be checked while page 1 is the one
  // displayed.
  const Console& c = h.console();
  EXPECT_EQ(c.RowText(0, 1),
            Padded(std::string(18, '\xB2') + " PRINT / SEARCH SCREEN " + std::string(20, '\xB2')));
  EXPECT_EQ(c.RowText(0, 2), Padded(""));
  // The frame is 79 columns wide, a corner, 77 line characters and a corner. Padded() supplies the
  // blank in column 80.
  EXPECT_EQ(c.RowText(0, 3), Padded("\xDA" + std::string(77, '\xC4') + "\xBF"));
  for (int r = 4; r <= 13; ++r)
    EXPECT_EQ(c.RowText(0, r), Padded("\xB3" + std::string(77, ' ') + "\xB3")) << r;
  EXPECT_EQ(c.RowText(0, 14), Padded("\xC0" + std::string(77, '\xC4') + "\xD9"));
  for (int p = 2; p <= 3; ++p)
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(c.RowText(p, r), Padded("")) << p << "," << r;
}

// What the user sees while the first pass runs: the program's name first,
// and never the text of a later pass, with or without display pages.
TEST(FirstStart, ShowsTheNameFirstAndNoLoadingText) {
  for (int pages : {4, 1}) {
    SCOPED_TRACE(testing::Message() << pages << " display pages");
    // No keys are typed, so the first key wait throws KeysUsedUp and Run() returns false. The
    // frames recorded up to then are exactly what start-up displayed.
    ShellRun run(pages);
    EXPECT_FALSE(run.Run());
    ASSERT_FALSE(run.recorder.frames.empty());
    const std::string& first = run.recorder.frames.front();
    // Page() writes each row as 80 characters and a newline, so the first 81 characters are row 1
    // and row 2 begins at offset 81. The search from there finds nothing when all other rows are
    // blank.
    EXPECT_EQ(first.substr(0, 81), Padded(" - VELLORA - ") + "\n");
    EXPECT_EQ(first.substr(81).find_first_not_of(" \n"), std::string::npos);
    EXPECT_FALSE(run.EverShown(" - LOADING NEW SETTINGS - "));
    EXPECT_EQ(run.console().cursorStart(), 4);
    EXPECT_EQ(run.console().cursorEnd(), 7);
    EXPECT_EQ(run.session().shell.singlePageMode, pages == 1);
    // Column 2 of the banner tells the two modes apart: B0 (176) in single-page mode, B2 (178)
    // with pages.
    EXPECT_EQ(run.Row(1).substr(0, 2), pages == 1 ? "\xB2\xB0" : "\xB2\xB2");
  }
}

TEST(LaterPasses, ARestartShowsTheLoadingTextAReloadDoesNot) {
  struct Case {
    const char* keys;
    bool loading;
  } cases[] = {
      {"6{F3}", true},  // level chosen: pass from step 1
      {"{F1}", false},  // colour toggle: pass from step 6
      {"6x", false},    // level screen left: pass from step 6
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    ShellRun run;
    // The keys can be queued together because the recorder's PollKey() reports nothing waiting.
    // Code that discards typed-ahead keys therefore cannot swallow the second key of a pair such
    // as "6x".
    run.Type(c.keys);
    EXPECT_FALSE(run.Run());
    EXPECT_EQ(run.EverShown(" - LOADING NEW SETTINGS - "), c.loading);
    // Being back at the menu shows that the pass ran to its end, so a missing loading text is not
    // just the result of stopping early.
    EXPECT_EQ(run.Row(1).substr(18, 15), " V E L L O R A ");
  }
}

TEST(StoredColours, AreScreenedBeforeUse) {
  // The cases pin the limits: 30 is kept but 31 is replaced, by 7 as foreground and by 0 as
  // background. A foreground of 0 also becomes 7, and so does one equal to the background, as 4 on
  // 4 gives 7 on 4. In these cases the bracket colour equals the screened foreground, except that
  // 15 gives 14.
  struct Case {
    int fg, bg;
    int wantFg, wantBg, wantBracket;
  } cases[] = {
      {15, 1, 15, 1, 14}, {4, 4, 7, 4, 7},      {31, 0, 7, 0, 7},
      {7, 31, 7, 0, 7},   {31, 31, 7, 0, 7},    {0, 1, 7, 1, 7},
      {30, 2, 30, 2, 30}, {14, 30, 14, 30, 14}, {0, 0, 7, 0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "stored " << c.fg << " on " << c.bg);
    Harness h(NotStarted());
    SettingsSeed{.foreground = c.fg, .background = c.bg, .catalogFileName = std::nullopt}.WriteTo(
        h.dir());
    // The settings must be on disk before this call, because the start-up pass reads the colours
    // from the file.
    h.Start();
    const ShellState& sh = h.session().shell;
    EXPECT_EQ(sh.foreground, c.wantFg);
    EXPECT_EQ(sh.background, c.wantBg);
    EXPECT_EQ(sh.bracketColour, c.wantBracket);
    // The menu is drawn in them: the banner in the normal colours, the
    // highlighted option in the reverse ones.
    EXPECT_EQ(h.CellAt(1, 20).fg, c.wantFg);
    EXPECT_EQ(h.CellAt(1, 20).bg, c.wantBg);
    EXPECT_EQ(h.CellAt(5, 30).fg, c.wantBg);
    EXPECT_EQ(h.CellAt(5, 30).bg, c.wantFg);
    // Screening does not rewrite the settings.
    EXPECT_EQ(h.Record("QUIRAN.FRC", 22, 1)[0], c.fg);
  }
}

TEST(StoredNames, ANameBeginningBelowZeroOpensTheDefaultCatalogButStaysStored) {
  struct Case {
    // A hex escape in these strings runs on for as long as hex digits follow. The present ones end
    // at "." or "T"; a new case with a letter from A to F straight after the escape would need the
    // literal split in two.
    const char* stored;
    const char* catalogName;
    const char* dataFile;
  } cases[] = {
      {".HIDDEN.DAT", "MUSIC", "MUSIC.DAT"},   {" JAZZ.DAT", "MUSIC", "MUSIC.DAT"},
      {"-ROCK.DAT", "MUSIC", "MUSIC.DAT"},     {"/ETC.DAT", "MUSIC", "MUSIC.DAT"},
      {"0ROCK.DAT", "0ROCK", "0ROCK.DAT"},      // "0" itself is not below "0"
      {"JAZ\x82.DAT", "MUSIC", "MUSIC.DAT"},    // a character above 126
      {"ROCK0\x1B.DAT", "MUSIC", "MUSIC.DAT"},  // a control character
      {"ROCK0.D\x01T", "MUSIC", "MUSIC.DAT"},   // also after the "."

  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    Harness h(NotStarted());
    std::vector<uint8_t> settings = SettingsSeed{.catalogFileName = c.stored}.File();
    h.WriteFile("QUIRAN.FRC", settings);
    h.Start();
    EXPECT_EQ(h.session().shell.names.catalogName, c.catalogName);
    EXPECT_EQ(h.session().shell.names.catalogFileName, c.dataFile);
    EXPECT_TRUE(h.FileExists(c.dataFile));
    // The menu shows the name in a nine-column field starting at column 45, so a shorter name is
    // filled up with blanks: "0ROCK" is followed by four.
    EXPECT_EQ(h.Text(13, 45, 9), (std::string(c.catalogName) + "         ").substr(0, 9));
    // The whole first record is compared, so falling back to MUSIC must not write that name over
    // the stored one.
    EXPECT_EQ(h.Record("QUIRAN.FRC", 22, 1),
              std::vector<uint8_t>(settings.begin(), settings.begin() + 22));
  }
}

// The name and the files change at different codes. Code 2 is already ADVANCED but .DA2 appears
// only at 3; code 4 is already PROFESSIONAL but .DA3 appears only at 5. Codes below 2, negative
// ones included, give COLLECTOR, while 7 has no name yet still opens both files.
TEST(StoredLevel, NamesTheLevelAndOpensTheFilesItCallsFor) {
  struct Case {
    int code;
    const char* name;
    bool advanced, professional;
  } cases[] = {
      {0, "COLLECTOR", false, false},  {-4, "COLLECTOR", false, false},
      {1, "COLLECTOR", false, false},  {2, "ADVANCED", false, false},
      {3, "ADVANCED", true, false},    {4, "PROFESSIONAL", true, false},
      {5, "PROFESSIONAL", true, true}, {7, "NOT SET", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Harness h(NotStarted());
    CatalogSeed control = ControlOnly(1);
    control.level = c.code;
    h.WriteFile("MUSIC.FRC", control.ControlFile());
    h.Start();
    EXPECT_EQ(h.session().shell.levelName, c.name);
    EXPECT_EQ(h.Text(15, 28, 28),
              " <6> Level [ " + (c.name + std::string(12, ' ')).substr(0, 12) + " ] ");
    EXPECT_EQ(h.FileExists("MUSIC.DA2"), c.advanced);
    EXPECT_EQ(h.FileExists("MUSIC.DA3"), c.professional);
    Files& f = h.session().files;
    EXPECT_EQ(f.IsOpen(2), c.advanced);
    // Handle 3 is shared: it ends the pass on the control file at lower levels and on .DA3 from
    // code 5, so its number alone does not tell which file it refers to.
    EXPECT_EQ(f.NameOf(3), c.professional ? "MUSIC.DA3" : "MUSIC.FRC");
  }
}

// The next entry is the stored count plus one, so 12 gives 13. The newest entry is raised to 1
// when the stored value is lower, as with 0 and -2, and is otherwise taken as it is.
TEST(StoredCounters, GiveTheNextEntryAndTheNewestAtLeastOne) {
  struct Case {
    double count, newest;
    double wantCurrent, wantNewest;
  } cases[] = {
      {12, 7, 13, 7},
      {0, 0, 1, 1},
      {3, -2, 4, 1},
      {1000, 1000, 1001, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " entries, newest " << c.newest);
    Harness h(NotStarted());
    // Five records are needed because the newest entry is held in record 5; a shorter control file
    // would have no place for it.
    CatalogSeed control = ControlOnly(5);
    control.count = c.count;
    control.newest = c.newest;
    h.WriteFile("MUSIC.FRC", control.ControlFile());
    h.Start();
    EXPECT_EQ(h.session().shell.entryCount, c.count);
    EXPECT_EQ(h.session().shell.currentEntry, c.wantCurrent);
    EXPECT_EQ(h.session().shell.newestEntry, c.wantNewest);
  }
}

TEST(StoredLabels, CustomLabelsAreCutToTheirWidthsAndUnwrittenOnesDefault) {
  Harness h(NotStarted());
  const CatalogSeed control = ControlOnly(
      15, {
              Patch::Text(2, storage::control::kNoteLabel, "MOOD"),
              Patch::Text(3, storage::control::kLocationLabel, "SHELF 12"),
              Patch::Text(7, storage::control::kLabelText, "COMPOSER"),  // cut to 6
              Patch::Text(8, storage::control::kLabelText, "ENGINEER"),  // exactly 8
              Patch::Text(9, storage::control::kLabelText, ""),          // all blanks: custom
              Patch::Byte(10, 0, 31),                                    // below 32: default
              Patch::Text(11, storage::control::kLabelText, "HIGHEST POSITION"),  // cut to 13
              // Record 12 never written: zero bytes, default.
              Patch::Text(13, storage::control::kLabelText, " IMPRINT"),  // leading blank kept
              Patch::Text(14, storage::control::kLabelText, "ABCDEFGHIJKLMN"),  // 14 and a blank
              Patch::Text(15, storage::control::kLabelText, "MATRIX NUMBER"),   // cut to 10
          });
  h.WriteFile("MUSIC.FRC", control.ControlFile());
  h.Start();
  // The order is that of the label indexes, not of the records. Index 0 comes from record 2 and
  // the last one, 10, from record 3; indexes 1 to 9 come from records 7 to 15, so index 4 is
  // record 10, whose first byte of 31 yields the default "TYPE".
  const std::array<std::string, label::kCount> expected = {
      "MOOD",           "COMPOS", "ENGINEER",        "     ",      "TYPE",    "HIGHEST POSIT",
      "YEAR END CHART", " IMPR",  "ABCDEFGHIJKLMN ", "MATRIX NUM", "SHELF 12"};
  const auto& got = h.session().shell.fieldLabels;
  for (int i = 0; i < label::kCount; ++i) EXPECT_EQ(got[i], expected[i]) << "label " << i;
}

// The two bytes tested are 0 and 13, so the rule is a limit of 32 and not merely a check for an
// unwritten zero byte.
TEST(StoredLabels, FirstByteBelow32InTheNoteAndLocationAreasMeansDefault) {
  Harness h(NotStarted());
  // Text elsewhere in the record does not count; only the label area does.
  const CatalogSeed control =
      ControlOnly(3, {Patch::Text(2, storage::Field{0, 10}, "NOT A NOTE"), Patch::Byte(2, 10, 0),
                      Patch::Text(3, storage::Field{10, 4}, "XXXX"), Patch::Byte(3, 2, 13)});
  h.WriteFile("MUSIC.FRC", control.ControlFile());
  h.Start();
  EXPECT_EQ(h.session().shell.fieldLabels[label::kNote], "NOTE");
  EXPECT_EQ(h.session().shell.fieldLabels[label::kLocation], "LOCATION");
}

// The stored flag must equal 1 exactly; 2 and -1 count as off. The setting and the working state
// are separate: with flag 1 indexingSetting is true, while indexingOn stays false for want of
// index files.
TEST(StoredIndexingFlag, OnlyOneTurnsTheSettingOnAndMissingIndexesShowOff) {
  for (int flag : {1, 2, -1, 0}) {
    SCOPED_TRACE(flag);
    Harness h(NotStarted());
    SettingsSeed{.catalogFileName = std::nullopt, .indexingFlag = flag}.WriteTo(h.dir());
    h.Start();
    EXPECT_EQ(h.session().shell.indexingSetting, flag == 1);
    // No index files exist in a fresh directory.
    EXPECT_FALSE(h.session().shell.indexingOn);
    // The key line shows the working state, not the stored setting, so it reads OFF even for flag
    // 1.
    EXPECT_EQ(h.Text(25, 42, 3), "OFF");
  }
}

}  // namespace
}  // namespace vellora::test
