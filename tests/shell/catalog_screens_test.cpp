// The catalog-name prompt and the level screen.
#include <gtest/gtest.h>

#include <filesystem>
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

std::string StoredName(const Harness& h) {
  std::vector<uint8_t> rec = h.Record("QUIRAN.FRC", 22, 1);
  return storage::GetText(rec, storage::settings::kCatalogFileName);
}

// Settings record 1 alone with colours 15 on 1, the catalog file name (none:
// zero bytes) and marked unused bytes, so a rewrite that loses them shows.
std::vector<uint8_t> MarkedSettings(std::optional<std::string> name = std::nullopt) {
  return SettingsSeed{.foreground = 15,
                      .background = 1,
                      .catalogFileName = std::move(name),
                      .records = 1,
                      .patches = {{1, 18, "\xA2\xA3\xA4\xA5"}}}
      .File();
}

TEST(CatalogNamePrompt, AsksForTheNameBelowTheCurrentOne) {
  Harness h;
  h.Type("5");
  EXPECT_EQ(h.Row(1), Padded("Current Filename: MUSIC"));
  EXPECT_EQ(h.Row(2), Padded(""));
  EXPECT_EQ(h.Row(3), Padded("Enter drive and file name to use: "));
  EXPECT_EQ(h.CursorRow(), 3);
  EXPECT_EQ(h.CursorColumn(), 35);
}

TEST(CatalogNamePrompt, AValidNameIsStoredAndTheCatalogOpened) {
  struct Case {
    const char* keys;
    const char* stored;  // the 14-character field
    const char* shown;   // the menu's 9-character field
    const char* dataFile;
  } cases[] = {
      {"JAZZ{Enter}", "JAZZ.DAT      ", "JAZZ     ", "JAZZ.DAT"},
      {"ROCK0{Enter}", "ROCK0.DAT     ", "ROCK0    ", "ROCK0.DAT"},
      {"ABCDEFGH{Enter}", "ABCDEFGH.DAT  ", "ABCDEFGH ", "ABCDEFGH.DAT"},
      {"{Enter}", "MUSIC.DAT     ", "MUSIC    ", "MUSIC.DAT"},
      {"JAZZ{BS}{BS}ZZ{Enter}", "JAZZ.DAT      ", "JAZZ     ", "JAZZ.DAT"},
      // Typed in lower case it is still the one catalog JAZZ.
      {"jazz{Enter}", "JAZZ.DAT      ", "JAZZ     ", "JAZZ.DAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Harness h(NotStarted());
    const std::vector<uint8_t> before = MarkedSettings();
    h.WriteFile("QUIRAN.FRC", before);
    h.Start();
    h.Type(std::string("5") + c.keys);
    EXPECT_EQ(StoredName(h), c.stored);
    // Colours and the bytes the program does not use stay as they were.
    std::vector<uint8_t> rec = h.Record("QUIRAN.FRC", 22, 1);
    EXPECT_EQ(rec, MarkedSettings(c.stored));
    EXPECT_EQ(h.Text(13, 45, 9), c.shown);
    EXPECT_TRUE(h.FileExists(c.dataFile));
    EXPECT_EQ(h.session().shell.names.catalogFileName, c.dataFile);
    EXPECT_EQ(h.Text(1, 19, 15), " V E L L O R A ");
  }
}

TEST(CatalogNamePrompt, ShowsTheLengthAndNameItVerifies) {
  ShellRun run;
  run.Type("5JAZZ{Enter}");
  EXPECT_FALSE(run.Run());
  EXPECT_TRUE(run.EverShown("\nSAVING NEW NAME... LENGTH 4 VERIFY JAZZ  "));
  EXPECT_TRUE(run.FileBytes("JAZZ.FRC").empty());
  EXPECT_EQ(run.session().shell.names.catalogName, "JAZZ");
}

TEST(CatalogNamePrompt, AnInvalidNameIsRefusedAndAskedForAgain) {
  struct Case {
    const char* answer;
    bool tooLong;  // refused before its characters are examined
  } cases[] = {
      {"ABCDEFGHI", true},
      {"AB:CDEFGH", true},  // a colon in third place is no drive
      {"A:ABCDEFGHI", true},
      {"ROCK2", false},
      {"MY.CAT", false},
      {"1", false},
      {"A:ROCK9", false},
      {"RO\x01"
       "CK",
       false},  // a control character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Harness h;
    h.Type(std::string("5") + c.answer + "{Enter}");
    std::string answer = c.answer;
    EXPECT_EQ(h.Row(3), Padded("Enter drive and file name to use: " + answer));
    EXPECT_EQ(h.Row(4), Padded(""));
    EXPECT_EQ(h.Row(5),
              Padded(c.tooLong ? "SAVING NEW NAME... "
                               : "SAVING NEW NAME... LENGTH " + std::to_string(answer.size()) +
                                     " VERIFY " + answer + "  "));
    EXPECT_EQ(h.Row(6), Padded("INVALID FILENAME. ENTER ANOTHER FILENAME."));
    EXPECT_EQ(h.Row(7), Padded(""));
    EXPECT_EQ(h.Row(8), Padded("Current Filename: MUSIC"));
    EXPECT_EQ(h.Row(1), Padded("Current Filename: MUSIC"));  // not cleared
    EXPECT_EQ(h.Row(10), Padded("Enter drive and file name to use: "));
    EXPECT_EQ(h.CursorRow(), 10);
    EXPECT_EQ(h.CursorColumn(), 35);
    EXPECT_EQ(h.FileBytes("QUIRAN.FRC"), std::vector<uint8_t>(44, 0));
    // The second answer is taken as the first would have been.
    h.Type("JAZZ{Enter}");
    EXPECT_EQ(StoredName(h), "JAZZ.DAT      ");
    EXPECT_EQ(h.Text(13, 45, 9), "JAZZ     ");
  }
}

TEST(CatalogNamePrompt, F10ReturnsToTheMenuWithNothingChanged) {
  Harness h(NotStarted());
  const std::vector<uint8_t> settings = MarkedSettings("JAZZ.DAT");
  h.WriteFile("QUIRAN.FRC", settings);
  h.Start();
  h.Type("5{F10}");
  EXPECT_EQ(h.Record("QUIRAN.FRC", 22, 1), settings);
  EXPECT_EQ(h.Text(13, 45, 9), "JAZZ     ");
  EXPECT_EQ(h.Text(1, 19, 15), " V E L L O R A ");
  // Also after a refused answer.
  h.Type("5ROCK2{Enter}{F10}");
  EXPECT_EQ(h.Record("QUIRAN.FRC", 22, 1), settings);
  EXPECT_EQ(h.Text(13, 45, 9), "JAZZ     ");
}

// A catalog written on a system that keeps lower-case names is the one
// chosen: its files are used, and no empty JAZZ.DAT appears beside them.
TEST(CatalogNamePrompt, ACatalogWhoseFilesAreLowerCaseIsOpened) {
  Harness h(NotStarted());
  const CatalogSeed jazz{.entries = {{.title = "KIND OF BLUE"}}};
  h.WriteFile("jazz.dat", jazz.DataFile());
  h.WriteFile("jazz.frc", jazz.ControlFile());
  h.Start();
  h.Type("5jazz{Enter}");
  EXPECT_EQ(h.Text(13, 45, 9), "JAZZ     ");
  EXPECT_EQ(h.session().shell.entryCount, 1);
  EXPECT_FALSE(h.FileExists("JAZZ.DAT"));
  EXPECT_FALSE(h.FileExists("JAZZ.FRC"));
  EXPECT_EQ(h.FileBytes("jazz.dat"), jazz.DataFile());
}

// F10 after typed text gives the text and an Esc: a cancel like F10 alone,
// which neither stores a name nor opens a catalog.
TEST(CatalogNamePrompt, F10AfterTypedTextCancelsToo) {
  for (const char* keys : {"5ROCK0{F10}", "5RO{Esc}CK{Enter}"}) {
    SCOPED_TRACE(keys);
    Harness h(NotStarted());
    const std::vector<uint8_t> settings = MarkedSettings("JAZZ.DAT");
    h.WriteFile("QUIRAN.FRC", settings);
    h.Start();
    h.Type(keys);
    EXPECT_EQ(h.Record("QUIRAN.FRC", 22, 1), settings);
    EXPECT_EQ(h.Text(13, 45, 9), "JAZZ     ");
    EXPECT_EQ(h.Text(1, 19, 15), " V E L L O R A ");
    for (const auto& e : std::filesystem::directory_iterator(h.dir()))
      EXPECT_EQ(e.path().filename().string().rfind("ROCK", 0), std::string::npos) << e.path();
  }
}

// A catalog that never opened (its name cannot give index names, and F10
// left the prompt) runs no function: each leads back to the name prompt.
TEST(CatalogNamePrompt, NoFunctionRunsOnACatalogThatNeverOpened) {
  for (const char* option : {"1", "2", "3", "6", "{Enter}"}) {
    SCOPED_TRACE(option);
    ShellRun run;
    run.WriteFile("QUIRAN.FRC", SettingsSeed{.catalogFileName = "2ROCK.DAT"}.File());
    run.Type("x{F10}");  // past the digit message, then F10 at the prompt
    run.Type(option);
    EXPECT_FALSE(run.Run());
    EXPECT_TRUE(run.started.empty());
    EXPECT_EQ(run.Row(1), Padded("Current Filename: 2ROCK"));
    EXPECT_FALSE(std::filesystem::exists(run.dir() / "2ROCK.FRC"));
  }
}

// A drive letter and eight characters fill the name field exactly; drive A
// is not mapped here, so opening the catalog finds the disk not ready.
TEST(CatalogNamePrompt, TheLongestNameOnAnUnmappedDriveFindsTheDiskNotReady) {
  Harness h;
  h.Type("5A:ABCDEFGH{Enter}");
  EXPECT_EQ(StoredName(h), "A:ABCDEFGH.DAT");
  EXPECT_EQ(h.Row(1), Padded("DATA DISK NOT READY."));
  EXPECT_EQ(h.Row(2), Padded(""));
  EXPECT_EQ(h.Row(3), Padded(""));
  EXPECT_EQ(h.Row(4), Padded("Push F1 to enter a new drive and filename."));
  EXPECT_EQ(h.Row(5), Padded(""));
  EXPECT_EQ(h.Row(6), Padded("Push ESC to exit."));
  // Other keys are ignored; F1 asks for a new name.
  h.Type("x{Enter}{Down}");
  EXPECT_EQ(h.Row(1), Padded("DATA DISK NOT READY."));
  h.Type("{F1}");
  EXPECT_EQ(h.Row(1), Padded("Current Filename: A:ABCDEFGH"));
  h.Type("{Enter}");
  EXPECT_EQ(StoredName(h), "MUSIC.DAT     ");
  EXPECT_EQ(h.Text(13, 28, 29), " <5> File Name [ MUSIC     ] ");
}

TEST(CatalogNamePrompt, EscOnTheDiskNotReadyScreenEndsWithTheFarewell) {
  Harness h;
  h.Type("5A:JAZZ{Enter}");
  EXPECT_EQ(h.Row(1), Padded("DATA DISK NOT READY."));
  h.Type("{Esc}");
  EXPECT_TRUE(h.finished());
  EXPECT_EQ(h.Row(1), Padded("V E L L O R A   Finished"));
}

TEST(LevelScreen, ShowsTheCurrentVersionAndTheChoices) {
  struct Case {
    int stored;
    const char* text;
  } cases[] = {
      {0, " COLLECTOR"},
      {1, " COLLECTOR"},
      {2, " ADVANCED COLLECTOR"},
      {3, " ADVANCED COLLECTOR"},
      {4, " PROFESSIONAL COLLECTOR"},
      {5, " PROFESSIONAL COLLECTOR"},
      {6, " THERE IS AN ERROR - SELECT A VERSION."},
      {7, " THERE IS AN ERROR - SELECT A VERSION."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    Harness h(NotStarted());
    h.WriteFile("MUSIC.FRC", CatalogSeed{.level = c.stored, .controlRecords = 1}.ControlFile());
    h.Start();
    h.Type("6");
    EXPECT_EQ(h.Row(1), Padded("\x11 SELECT VERSION \x10"));
    EXPECT_EQ(h.Row(5), Padded(std::string("Current version is:") + c.text));
    EXPECT_EQ(h.Row(6), Padded(""));
    EXPECT_EQ(h.Row(7), Padded("F1 - Collector"));
    EXPECT_EQ(h.Row(9), Padded("F3 - Advanced"));
    EXPECT_EQ(h.Row(11), Padded("F5 - Professional"));
    EXPECT_EQ(h.Row(15), Padded("Select One: "));
    EXPECT_EQ(h.CursorRow(), 15);
    EXPECT_EQ(h.CursorColumn(), 13);
  }
}

TEST(LevelScreen, AFunctionKeyStoresTheLevelAndRestarts) {
  struct Case {
    int stored;
    const char* key;
    int code;
    const char* menu;
    bool advancedFile, professionalFile;
  } cases[] = {
      {0, "{F3}", 3, "ADVANCED    ", true, false},
      {0, "{F5}", 5, "PROFESSIONAL", true, true},
      {3, "{F1}", 1, "COLLECTOR   ", false, false},
      {7, "{F3}", 3, "ADVANCED    ", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stored << " then " << c.key);
    Harness h(NotStarted());
    h.WriteFile("MUSIC.FRC", CatalogSeed{.level = c.stored, .count = 9, .newest = 0}.ControlFile());
    h.Start();
    h.Type(std::string("6") + c.key);
    std::vector<uint8_t> rec = h.Record("MUSIC.FRC", 14, 1);
    EXPECT_EQ(storage::GetInt16(rec, storage::control::kLevelCode), c.code);
    EXPECT_EQ(storage::GetDouble(rec, storage::control::kEntryCount), 9);
    EXPECT_EQ(h.Text(15, 41, 12), c.menu);
    // A raised level opens its files; a lowered one removes none.
    EXPECT_EQ(h.FileExists("MUSIC.DA2"), c.advancedFile || c.stored > 2);
    EXPECT_EQ(h.FileExists("MUSIC.DA3"), c.professionalFile || c.stored > 4);
    if (c.advancedFile) {
      EXPECT_EQ(h.session().files.NameOf(2), "MUSIC.DA2");
    }
    EXPECT_EQ(h.session().files.NameOf(3), c.professionalFile ? "MUSIC.DA3" : "MUSIC.FRC");
    EXPECT_EQ(h.session().shell.currentEntry, 10);
  }
}

TEST(LevelScreen, AnyOtherKeyLeavesWithoutChange) {
  for (const char* key : {"{Esc}", "{F10}", "x", "{F2}", "{Down}", "{Enter}", "3"}) {
    SCOPED_TRACE(key);
    Harness h;
    h.Type(std::string("6") + key);
    EXPECT_TRUE(h.FileBytes("MUSIC.FRC").empty());
    EXPECT_EQ(h.Text(15, 28, 28), " <6> Level [ COLLECTOR    ] ");
    EXPECT_EQ(h.Text(1, 19, 15), " V E L L O R A ");
    EXPECT_FALSE(h.FileExists("MUSIC.DA2"));
  }
}

TEST(LevelScreen, TheChoiceIsConfirmedAndTheRestartShownOnScreen) {
  ShellRun run;
  run.Type("6{F5}");
  EXPECT_FALSE(run.Run());
  EXPECT_TRUE(run.EverShown("\nSelect One:  VERSION SELECTED"));
  EXPECT_TRUE(run.EverShown(" - LOADING NEW SETTINGS - "));
  EXPECT_EQ(run.session().shell.levelName, "PROFESSIONAL");
}

}  // namespace
}  // namespace vellora::test
