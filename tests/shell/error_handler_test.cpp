// Error recovery: the message for each code and where the program goes on.
#include "shell/error_handler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "harness/catalog_seed.h"
#include "harness/harness.h"
#include "platform/error.h"
#include "session/session.h"
#include "shell/shell_fixture.h"
#include "storage/codec.h"
#include "storage/layout.h"

namespace vellora::test {
namespace {

// The handler entered with `code` on a screen full of 'x', the keys typed
// one by one. `waiting` is set when it still wanted a key after the last.
struct Outcome {
  // Set when HandleError threw KeysUsedUp, that is, when it asked for a key after the typed ones
  // had run out.
  bool waiting = false;
  // Means something only while `waiting` is false; a handler cut off at a key wait leaves this
  // initial value standing.
  Entry next = Entry::ShowMainMenu;
};

// Each test gets its own ShellRun, but all Handle calls within one test share its session. Flags
// and counters set by one call, such as singlePageMode or correctionCount, are therefore still in
// force for the next.
class ErrorHandlerTest : public testing::Test {
 protected:
  ErrorHandlerTest() { run.ProgramKeys(); }
  Outcome Handle(int code, std::string_view keys) {
    Console& c = run.console();
    // The fill tells a cell the handler blanked from one it never touched: the first reads ' ',
    // the second still 'x'.
    for (int r = 1; r <= kScreenRows; ++r) c.PrintAt(r, 1, std::string(kScreenColumns, 'x'));
    c.Locate(12, 40);
    // The keys must be queued before the call, because HandleError returns only once it has its
    // answer or the keys run out.
    run.Type(keys);
    Outcome o;
    try {
      o.next = HandleError(run.session(), code).entry;
    } catch (const KeysUsedUp&) {
      o.waiting = true;
    }
    return o;
  }
  std::string Row(int r) const { return run.Row(r); }

  ShellRun run;
};

TEST_F(ErrorHandlerTest, GeneralPathExplainsAndOffersToStartOver) {
  struct Case {
    int code;
    // Only the first string is compared, so each list needs at least one; {""} demands that row 8
    // be blank.
    std::vector<std::string> row8;  // rows from 8 on, when the code has a message
  } cases[] = {
      {err::kWriteProtected, {"THE DISK IS WRITE PROTECTED.  Please remove write protection."}},
      {err::kMediaError, {"DISK MEDIA ERROR.  You may have a bad disk."}},
      {err::kBadFileMode, {""}},
      {err::kFileAlreadyOpen, {""}},
      {err::kTooManyFiles, {""}},
      {99, {""}},
  };
  struct KeyCase {
    const char* keys;
    Entry next;
  } keys[] = {
      {"y", Entry::RestartShell},
      {"{Down}", Entry::RestartShell},
      {"{Esc}", Entry::Exit},
      {"{F10}", Entry::Exit},  // its Esc comes first
  };
  for (const Case& c : cases) {
    // Six codes times four keys make 24 runs. For kWriteProtected the plain keys give RestartShell
    // because no start-up pass is flagged; with inStartupPass set, the same key would lead to the
    // name prompt.
    for (const KeyCase& k : keys) {
      SCOPED_TRACE(testing::Message() << "code " << c.code << ", key " << k.keys);
      Outcome o = Handle(c.code, k.keys);
      EXPECT_FALSE(o.waiting);
      EXPECT_EQ(o.next, k.next);
      EXPECT_EQ(Row(1), Padded("AN ERROR HAS BEEN DETECTED"));
      EXPECT_EQ(Row(2), Padded(""));
      EXPECT_EQ(Row(3), Padded("ERROR CODE: " + std::to_string(c.code)));
      for (int r = 4; r <= 7; ++r) EXPECT_EQ(Row(r), Padded("")) << r;
      EXPECT_EQ(Row(8), Padded(c.row8[0]));
      EXPECT_EQ(Row(16), Padded("Push any key to start over... "));
      EXPECT_EQ(Row(17), Padded(""));
    }
  }
}

TEST_F(ErrorHandlerTest, ABadFileNumberGetsAThreeLineExplanation) {
  Outcome o = Handle(err::kBadFileNumber, "q");
  EXPECT_EQ(o.next, Entry::RestartShell);
  // The wording is left open here; rows 8 to 10 just have to hold something, and the blank row 11
  // marks the end of the text.
  for (int r = 8; r <= 10; ++r) EXPECT_NE(Row(r), Padded("")) << r;
  EXPECT_EQ(Row(11), Padded(""));
  EXPECT_EQ(Row(16), Padded("Push any key to start over... "));
}

TEST_F(ErrorHandlerTest, AnEndAtOnceClosesTheFiles) {
  // The file is opened before the error so that the handler has something to close. Entry::Exit
  // ends the dispatcher without running another screen, so the closing has to happen before
  // HandleError returns.
  run.session().files.OpenRecord(1, "MUSIC.DAT", 144);
  Outcome o = Handle(err::kWriteProtected, "{Esc}");
  EXPECT_EQ(o.next, Entry::Exit);
  EXPECT_FALSE(run.session().files.IsOpen(1));
  EXPECT_FALSE(run.session().exiting);  // not the exit sequence
}

TEST_F(ErrorHandlerTest, PageFaultSwitchesToSinglePageModeSilentlyOnlyOnce) {
  // With no keys typed, any wait would throw KeysUsedUp, so a false `waiting` shows that the
  // handler asked for nothing.
  Outcome first = Handle(err::kIllegalCall, "");
  EXPECT_FALSE(first.waiting);
  EXPECT_EQ(first.next, Entry::ContinueAtStep4);
  // This flag is what limits the silent recovery to one time: the first fault sets it, and the
  // second finds it set and takes the general path instead of going on at step 4 again.
  EXPECT_TRUE(run.session().shell.singlePageMode);
  EXPECT_EQ(Row(1), std::string(80, 'x'));  // nothing shown
  // Already in single-page mode: the general path.
  Outcome second = Handle(err::kIllegalCall, "k");
  EXPECT_EQ(second.next, Entry::RestartShell);
  EXPECT_EQ(Row(1), Padded("AN ERROR HAS BEEN DETECTED"));
  EXPECT_EQ(Row(3), Padded("ERROR CODE: 5"));
  EXPECT_EQ(Row(16), Padded("Push any key to start over... "));
}

TEST_F(ErrorHandlerTest, DiskFullOverwritesOnlyTheTopSixRows) {
  // Esc is tried as well because on the general path it would end the program; here it must start
  // over like any other key.
  for (const char* key : {"a", "{Esc}"}) {
    SCOPED_TRACE(key);
    Outcome o = Handle(err::kDiskFull, key);
    EXPECT_EQ(o.next, Entry::RestartShell);  // any key at all starts over
    // 79 blanks a row: column 80 keeps what it had.
    auto top = [](std::string s) {
      // Pads the text to 79 columns and adds the surviving fill character: "delete some other
      // files" has 23 characters, so 56 blanks follow and then the 'x' of column 80.
      s.resize(79, ' ');
      return s + "x";
    };
    EXPECT_EQ(Row(1),
              top(" Your disk is full.  If you are using floppies, you should start using"));
    EXPECT_EQ(Row(2), top("another floppy.  If you are using a hard disk, you will need to"));
    EXPECT_EQ(Row(3), top("delete some other files"));
    EXPECT_EQ(Row(4), top(""));
    EXPECT_EQ(Row(5), top("Push any key to start over... "));
    EXPECT_EQ(Row(6), top(""));
    // The message is laid over the current screen without clearing it, so everything below row 6
    // still shows the fill.
    for (int r = 7; r <= 25; ++r) EXPECT_EQ(Row(r), std::string(80, 'x')) << r;
  }
}

TEST_F(ErrorHandlerTest, PrinterFaultExplainsAndStartsOverAfterAnyKey) {
  Outcome o = Handle(err::kPrinterFault, "{Esc}");
  EXPECT_EQ(o.next, Entry::RestartShell);
  const char* lines[] = {
      "PROBLEM ENCOUNTERED.  Error code 25.",
      "",
      "BE SURE YOUR PRINTER IS TURNED ON.",
      "THIS ERROR COULD ALSO BE CAUSED BY NOT HAVING A FILES=20 (or greater) LINE",
      "IN YOUR CONFIG.SYS FILE.",
      "",
      "Push any key to start over... ",
  };
  for (int r = 1; r <= 7; ++r) EXPECT_EQ(Row(r), Padded(lines[r - 1])) << r;
  // Unlike the disk-full message, this one clears the whole screen first, so no fill may remain
  // below the text.
  for (int r = 8; r <= 25; ++r) EXPECT_EQ(Row(r), Padded("")) << r;
}

TEST_F(ErrorHandlerTest, DiskNotReadyWaitsForF1OrEsc) {
  // In the last case the keys end without F1 or Esc, so the handler is still waiting; its `next`
  // is a filler that is not compared. Esc leads to ExitSequence here, not straight to Exit as on
  // the general path.
  struct Case {
    const char* keys;
    bool waiting;
    Entry next;
  } cases[] = {
      {"{F1}", false, Entry::CatalogNamePrompt},
      {"{Esc}", false, Entry::ExitSequence},
      {"a{Enter}{Up}{F2}{F1}", false, Entry::CatalogNamePrompt},
      {"a{Enter}{Up}{F2}", true, Entry::ShowMainMenu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Outcome o = Handle(err::kDiskNotReady, c.keys);
    EXPECT_EQ(o.waiting, c.waiting);
    if (!c.waiting) {
      EXPECT_EQ(o.next, c.next);
    }
    const char* lines[] = {
        "DATA DISK NOT READY.", "", "", "Push F1 to enter a new drive and filename.", "",
        "Push ESC to exit.",    ""};
    // Checked in the waiting case too: keys that are not accepted must leave the message as it
    // was.
    for (int r = 1; r <= 7; ++r) EXPECT_EQ(Row(r), Padded(lines[r - 1])) << r;
  }
}

TEST_F(ErrorHandlerTest, FileOrPathErrorsSendTheUserToTheNamePrompt) {
  for (int code : {err::kBadFileName, err::kPathFileAccess, err::kPathNotFound}) {
    // std::pair deduces const char* for both literals despite their different lengths, which gives
    // the braced list the single element type it needs.
    for (auto [keys, next] :
         {std::pair{"n", Entry::CatalogNamePrompt}, std::pair{"{Esc}", Entry::Exit}}) {
      SCOPED_TRACE(testing::Message() << "code " << code << ", key " << keys);
      Outcome o = Handle(code, keys);
      EXPECT_EQ(o.next, next);
      EXPECT_EQ(Row(3), Padded("ERROR CODE: " + std::to_string(code)));
      EXPECT_EQ(Row(8), Padded("THE SPECIFIED FILE OR DISK DRIVE DOES NOT EXIST."));
      EXPECT_EQ(Row(9), Padded(""));
      EXPECT_EQ(Row(10), Padded("Push any key to change filename... "));
    }
  }
}

TEST_F(ErrorHandlerTest, FileNotFoundCorrectsTheNameTwelveTimesAtMost) {
  Session& s = run.session();
  s.shell.names = storage::DeriveFileNames("JAZZ.DAT");
  // The patched byte is content the correction has no reason to touch. Comparing the file with the
  // same seed afterwards, only the name changed, would expose a correction that rewrote more than
  // the catalog name.
  SettingsSeed settings{.foreground = 15,
                        .background = 1,
                        .catalogFileName = "JAZZ.DAT",
                        .records = 1,
                        .patches = {Patch::Byte(1, 20, 0xAB)}};
  run.WriteFile("QUIRAN.FRC", settings.File());

  Outcome o = Handle(err::kFileNotFound, "z");
  EXPECT_EQ(o.next, Entry::ContinueAtStep2);
  EXPECT_EQ(s.correctionCount, 1);
  EXPECT_EQ(s.shell.names.catalogFileName, "MUSIC.DAT");
  EXPECT_EQ(s.shell.names.controlFileName, "MUSIC.FRC");
  EXPECT_EQ(Row(3), Padded("ERROR CODE: 53"));
  EXPECT_EQ(Row(4), Padded(""));
  EXPECT_EQ(Row(5), Padded("Correcting invalid data filename.  Push any key... "));
  s.files.CloseAll();
  settings.catalogFileName = "MUSIC.DAT";
  EXPECT_EQ(run.FileBytes("QUIRAN.FRC"), settings.File());

  // Jumps ahead instead of running eleven rounds. At 11 one more correction is allowed and raises
  // the count to 12; at 12 it is refused.
  s.correctionCount = 11;
  EXPECT_EQ(Handle(err::kFileNotFound, "z").next, Entry::ContinueAtStep2);
  EXPECT_EQ(s.correctionCount, 12);
  // The thirteenth time only starting over is offered.
  o = Handle(err::kFileNotFound, "z");
  EXPECT_EQ(o.next, Entry::RestartShell);
  EXPECT_EQ(Row(16), Padded("Push any key to start over... "));
  // Row 5 would hold the correcting message, so a blank row shows that no further correction was
  // announced.
  EXPECT_EQ(Row(5), Padded(""));
}

TEST_F(ErrorHandlerTest, TwoPendingKeysAreDiscardedOnEntry) {
  // F10 read for its Esc leaves its Enter pending.
  run.Type("{F10}");
  // Takes the Esc (27) of the F10 pair, so that just its Enter is pending when the handler is
  // entered.
  EXPECT_EQ(run.session().keyboard.WaitChar(), 27);
  // The pending Enter must not answer the start-over prompt; the Esc does.
  Outcome o = Handle(err::kWriteProtected, "{Esc}");
  // An Enter accepted as the answer would have given RestartShell, so Exit proves that it was
  // dropped.
  EXPECT_EQ(o.next, Entry::Exit);
}

// Through the whole program: a control file that cannot be opened (a
// directory stands in its place) leads to the name prompt.
TEST(ErrorRecovery, ACatalogFileThatCannotBeOpenedLeadsToTheNamePrompt) {
  // NotStarted holds the program back until Start, which leaves time to prepare the directory the
  // start-up pass will meet.
  Harness h(NotStarted());
  std::filesystem::create_directory(h.dir() / "MUSIC.FRC");
  h.Start();
  EXPECT_EQ(h.Row(1), Padded("AN ERROR HAS BEEN DETECTED"));
  EXPECT_EQ(h.Row(3), Padded("ERROR CODE: 75"));
  EXPECT_EQ(h.Row(8), Padded("THE SPECIFIED FILE OR DISK DRIVE DOES NOT EXIST."));
  h.Type("n");
  EXPECT_EQ(h.Row(1), Padded("Current Filename: MUSIC"));
  h.Type("JAZZ{Enter}");
  // Text takes row, column and length: 29 characters from column 28 of row 13, the menu line with
  // the name now in use.
  EXPECT_EQ(h.Text(13, 28, 29), " <5> File Name [ JAZZ      ] ");
  EXPECT_TRUE(h.FileExists("JAZZ.DAT"));
  EXPECT_TRUE(h.FileExists("JAZZ.FRC"));
}

// A catalog on a drive that cannot be written fails at every restart: the
// start-over prompt then leads to the name prompt, so another drive can be
// chosen. /sys refuses new files to every user, root included.
TEST(ErrorRecovery, AWriteProtectedCatalogMetAtStartUpLeadsToTheNamePrompt) {
  int probe = ::open("/sys/VELLORA.PRB", O_RDWR | O_CREAT, 0644);
  // The test depends on a refusal with EACCES. Any other outcome, such as EROFS from a read-only
  // mount, is a different situation and skips it.
  if (probe >= 0 || errno != EACCES) {
    if (probe >= 0) ::close(probe);
    GTEST_SKIP() << "/sys takes new files here";
  }
  Harness h(NotStarted());
  // The drive must be mapped before Start, because the settings file written next already names a
  // catalog on A:.
  h.paths().MapDrive('A', "/sys");
  h.WriteFile("QUIRAN.FRC", SettingsSeed{.catalogFileName = "A:JAZZ.DAT"}.File());
  h.Start();
  EXPECT_EQ(h.Row(3), Padded("ERROR CODE: 70"));
  EXPECT_EQ(h.Row(8), Padded("THE DISK IS WRITE PROTECTED.  Please remove write protection."));
  EXPECT_EQ(h.Row(16), Padded("Push any key to start over... "));
  h.Type("x");
  EXPECT_EQ(h.Row(1), Padded("Current Filename: A:JAZZ"));
  // Typed without a drive letter, the name refers to the harness directory, where the new catalog
  // can be created.
  h.Type("JAZZ{Enter}");
  EXPECT_EQ(h.Text(13, 28, 29), " <5> File Name [ JAZZ      ] ");
  EXPECT_TRUE(h.FileExists("JAZZ.DAT"));
}

TEST_F(ErrorHandlerTest, WriteProtectionOutsideTheStartUpPassStartsOverAndEscEnds) {
  struct Case {
    bool duringStartup;
    const char* keys;
    Entry next;
  } cases[] = {
      {true, "x", Entry::CatalogNamePrompt},
      {true, "{Esc}", Entry::Exit},
      {false, "x", Entry::RestartShell},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    // Set by hand in place of a real start-up pass; it alone decides whether "x" leads to the name
    // prompt or to a restart.
    run.session().inStartupPass = c.duringStartup;
    Outcome o = Handle(err::kWriteProtected, c.keys);
    EXPECT_FALSE(o.waiting);
    EXPECT_EQ(o.next, c.next);
    EXPECT_EQ(Row(16), Padded("Push any key to start over... "));
    // The handler clears the flag whichever way it goes on. If it stayed set, a later write error
    // outside start-up would be sent to the name prompt.
    EXPECT_FALSE(run.session().inStartupPass);
  }
}

// A catalog directory that cannot be written: creating the settings file
// fails with a write-protection error.
TEST(ErrorRecovery, AReadOnlyCatalogDirectoryReportsWriteProtection) {
  Harness h(NotStarted());
  namespace fs = std::filesystem;
  // Takes the write right from everyone but keeps read and search rights, so existing files can be
  // reached while creating one fails.
  fs::permissions(h.dir(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read |
                               fs::perms::others_exec);
  // Root can create files despite these permissions, so an actual attempt decides whether the test
  // can run.
  int probe = ::open((h.dir() / "PROBE").c_str(), O_WRONLY | O_CREAT, 0644);
  if (probe >= 0) {
    ::close(probe);
    fs::remove(h.dir() / "PROBE");
    fs::permissions(h.dir(), fs::perms::owner_all);
    GTEST_SKIP() << "running with rights that ignore directory permissions (root)";
  }
  h.Start();
  EXPECT_EQ(h.Row(1), Padded("AN ERROR HAS BEEN DETECTED"));
  EXPECT_EQ(h.Row(3), Padded("ERROR CODE: 70"));
  EXPECT_EQ(h.Row(8), Padded("THE DISK IS WRITE PROTECTED.  Please remove write protection."));
  EXPECT_EQ(h.Row(16), Padded("Push any key to start over... "));
  // Any other key starts over, and fails the same way; Esc ends at once.
  h.Type("x");
  // The same error screen returns here, not the name prompt that follows when the catalog's own
  // drive is write protected.
  EXPECT_EQ(h.Row(3), Padded("ERROR CODE: 70"));
  EXPECT_FALSE(h.finished());
  h.Type("{Esc}");
  EXPECT_TRUE(h.finished());
  // Esc goes straight to the end, so the closing screen is not shown.
  EXPECT_NE(h.Row(1), Padded("V E L L O R A   Finished"));
  // Gives the owner full rights again, since entries in a directory without the write right cannot
  // be removed.
  fs::permissions(h.dir(), fs::perms::owner_all);
}

}  // namespace
}  // namespace vellora::test
