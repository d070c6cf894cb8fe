// The lookup screen on the screen model, driven by keys: matches listed as
// each character is typed, paging and choosing, an entry shown whole under
// its catalog's labels, lending and returning, the loans and the overdue
// ones, the move of a wanted entry, and text from the files shown as glyphs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "session/fields.h"
#include "storage/catalog_lock.h"
#include "toolbox/loans.h"
#include "toolbox/toolbox.h"
#include "utility/collection_fixture.h"
#include "utility/screens/lookup_screen.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
namespace tb = toolbox;

// The lookup screen run on a thread of its own; each Type waits until the
// screen waits for a key again.
class LookupRun {
 public:
  // The thread starts in the body, once every member is built, because its function writes
  // message_ and waitedAgain_, which are declared after thread_. It also holds paths by reference,
  // so the collection must outlive the run; each test declares its Records first.
  explicit LookupRun(const PathResolver& paths) : console_(kMaxPages) {
    console_.SetFrontend(&frontend_);
    thread_ = std::thread([&] {
      // An exception leaving a thread's function ends the whole process through std::terminate.
      // ScriptEnd is caught for that reason, and both ways out then reach MarkFinished.
      try {
        // In the colours the menu would give it.
        tb::Frame frame(console_, keyboard_, paths);
        const tb::Catalog cat = tb::OpenCurrentCatalog(paths);
        frame.SetColours(cat.settings.foreground, cat.settings.background);
        message_ = tb::LookupScreen(frame, "");
      } catch (const ScriptEnd&) {
        waitedAgain_ = true;
      }
      frontend_.MarkFinished();
    });
    // Without this wait a test could read rows before the screen has drawn anything.
    frontend_.WaitIdle(std::chrono::seconds(10));
  }
  ~LookupRun() {
    // The order matters: join would block for good on a lookup still waiting for a key, so
    // Shutdown goes first. The frontend is detached only when no other thread can use the console.
    frontend_.Shutdown();
    thread_.join();
    console_.SetFrontend(nullptr);
  }
  // All keys of one call are pushed together and followed by a single wait, so only the last
  // screen can be checked. To look at a state in between, split the keys over two calls, as "m"
  // and "oon" are below.
  void Type(const std::string& keys) {
    frontend_.Push(ParseKeys(keys));
    EXPECT_TRUE(frontend_.WaitIdle(std::chrono::seconds(10))) << keys;
  }
  // Trailing blanks are dropped, so expected rows need no padding. A row can therefore be shorter
  // than 80 characters, and substr with a start beyond its end throws: Row(5).substr(74) works
  // only while something stands in the loan column.
  std::string Row(int row) const {
    std::string r = console_.RowText(console_.activePage(), row);
    while (!r.empty() && r.back() == ' ') r.pop_back();
    return r;
  }
  // Joins the 25 rows for failure messages and for searches where the row of a text does not
  // matter.
  std::string Screen() const {
    std::string s;
    for (int row = 1; row <= 25; ++row) s += Row(row) + "\n";
    return s;
  }
  bool finished() { return frontend_.finished(); }
  // The screen's thread writes this string when the lookup returns, so read it only once
  // finished() is true.
  const std::string& message() const { return message_; }
  uint64_t bells() const { return console_.bells(); }

 private:
  ScriptFrontend frontend_;
  Console console_;
  // Built from references to frontend_ and console_, so it stays declared after both.
  Keyboard keyboard_{frontend_, console_};
  std::thread thread_;
  std::string message_;
  bool waitedAgain_ = false;
};

// MUSIC (current, PROFESSIONAL, its location labelled SHELF) and WANTS.
struct Records : Collection {
  Records() {
    std::vector<EntrySeed> music;
    // Entry numbers start at 1 and the vector at 0: music[4] below is entry 5 and music[6] entry
    // 7. Replacing these two leaves 38 titles with SONG in them.
    for (int i = 1; i <= 40; ++i)
      music.push_back({.title = "SONG " + std::to_string(i), .number = "S" + std::to_string(i)});
    // The artist holds an escape sequence, which the rows checked below must keep as plain
    // characters, and the location is there to be shown under the SHELF label.
    music[4] = {.title = "MOONGLOW",
                .artist = "ARTIE \x1B[2J SHAW",
                .year = "1938",
                .number = "M5",
                .more = {{slot::kLocation, "BOX 9"}, {slot::kLabel, "BLUEBIRD"}}};
    // Matches "moon" but is deleted, so it is listed only after F2.
    music[6] = {.title = "MOON RIVER", .number = "M7", .status = storage::status::kDeleted};
    CatalogSeed c;
    c.catalogFile = "MUSIC.DAT";
    c.level = 5;
    c.entries = music;
    c.controlRecords = 5;
    c.controlPatches = {Patch::Text(3, storage::control::kLocationLabel, "SHELF")};
    c.settings = SettingsSeed{.catalogFileName = "MUSIC.DAT"};
    c.WriteTo(dir.path);
    Add("WANTS.DAT", 1,
        {{.title = "Moonlight Serenade", .artist = "Glenn Miller", .number = "W1"}});
    // A fixed day makes the overdue checks repeatable: a loan due 2025-04-01 is late on
    // 2025-05-01. The setting outlasts this object unless the destructor takes it back.
    tb::SetTodayForTests(tb::Date{2025, 5, 1});
  }
  ~Records() { tb::SetTodayForTests(std::nullopt); }
};

// One run goes from the first key to the closing of the screen, so each step depends on the text,
// page and F2 setting left by the step before.
TEST(LookupScreen, ListsAsTypedPagesAndShowsAnEntryWhole) {
  Records r;
  LookupRun s(r.paths);
  EXPECT_EQ(s.Row(3).substr(0, 10), "LOOK FOR: ");
  s.Type("m");
  EXPECT_NE(s.Row(3).find(" 2 ENTRIES"), std::string::npos) << s.Screen();
  s.Type("oon");
  // The count ends at column 79: 14 characters of prompt and text, 56 blanks and 9 for "2
  // ENTRIES".
  EXPECT_EQ(s.Row(3), "LOOK FOR: moon" + std::string(56, ' ') + "2 ENTRIES");
  EXPECT_EQ(s.Row(4),
            "CATALOG     ENTRY MARK    CATALOG# TITLE               ARTIST        YEAR LOAN");
  // The artist column holds 13 characters, so the name is cut after "SH", with the escape code
  // counted as one. Row 22 shows the same artist uncut.
  EXPECT_EQ(s.Row(5),
            "MUSIC           5 OWNED   M5       MOONGLOW            ARTIE \x1B[2J SH 1938");
  EXPECT_EQ(s.Row(6), "WANTS           1 WANTED  W1       Moonlight Serenade  Glenn Miller");
  EXPECT_EQ(s.Row(22), "MOONGLOW / ARTIE \x1B[2J SHAW / BOX 9");
  EXPECT_EQ(s.Row(23), "NOT ON LOAN.");
  // F2 brings in the deleted entries. MOON RIVER takes row 6, since the matches of MUSIC come
  // before those of WANTS.
  s.Type("{F2}");
  EXPECT_EQ(s.Row(6), "MUSIC           7 DELETED M7       MOON RIVER");
  s.Type("{F2}{BS}{BS}{BS}{BS}song 3");
  // SONG 3 and SONG 30-39, sixteen to a page.
  EXPECT_NE(s.Row(3).find("11 ENTRIES"), std::string::npos) << s.Screen();
  // Six backspaces clear "song 3", the blank included.
  s.Type("{BS}{BS}{BS}{BS}{BS}{BS}song");
  EXPECT_NE(s.Row(3).find("38 ENTRIES"), std::string::npos) << s.Screen();
  // 38 matches at sixteen a page fill two pages and leave six for the third.
  EXPECT_EQ(s.Row(21).substr(68), "PAGE 1 OF 3");
  s.Type("{PgDn}");
  EXPECT_EQ(s.Row(21).substr(68), "PAGE 2 OF 3");
  // Page 1 holds entries 1-4, 6 and 8-18, sixteen in all, so page 2 opens with 19.
  EXPECT_EQ(s.Row(5).substr(0, 17), "MUSIC          19");  // 5 and 7 hold no SONG
  s.Type("{Down}{Down}");
  // Two steps down from 19 reach 21. The slash stays although the entry has no artist.
  EXPECT_EQ(s.Row(22), "SONG 21 /");
  s.Type("{PgUp}{BS}{BS}{BS}{BS}moonglow{Enter}");
  EXPECT_NE(s.Row(1).find("\xB2 ENTRY 5 OF MUSIC (PROFESSIONAL): OWNED \xB2"), std::string::npos)
      << s.Row(1);
  EXPECT_EQ(s.Row(3), "CATALOG NUMBER  M5");
  EXPECT_EQ(s.Row(4), "TITLE           MOONGLOW");
  EXPECT_EQ(s.Row(5), "ARTIST          ARTIE \x1B[2J SHAW");
  EXPECT_EQ(s.Row(16), "LABEL           BLUEBIRD");
  // The label comes from the catalog's control record, written by the patch in Records.
  EXPECT_NE(s.Screen().find("SHELF           BOX 9"), std::string::npos) << s.Screen();
  EXPECT_EQ(s.Row(25), " F3-LEND  F4-RETURN  ESC/F10-BACK");
  EXPECT_EQ(s.bells(), 0u);
  // The first Esc leaves the entry and the second ends the lookup, which returns an empty message.
  s.Type("{Esc}{Esc}");
  EXPECT_TRUE(s.finished());
  EXPECT_EQ(s.message(), "");
}

// The run has a block of its own so that its thread has ended before MUSIC.LON is read back.
TEST(LookupScreen, LendsReturnsAndListsTheOverdue) {
  Records r;
  {
    LookupRun s(r.paths);
    // F3 asks for the borrower, the day lent, the day due and a note, in that order.
    s.Type("moonglow{F3}Ann Lee{Enter}2025-03-01{Enter}2025-04-01{Enter}blue sleeve{Enter}");
    EXPECT_EQ(s.Row(24), "ENTRY 5 OF MUSIC LENT TO Ann Lee ON 2025-03-01, DUE 2025-04-01.");
    EXPECT_EQ(s.Row(5).substr(74), "LATE");
    EXPECT_EQ(s.Row(23), "ON LOAN TO Ann Lee SINCE 2025-03-01, DUE 2025-04-01 (OVERDUE).");
    // A date the calendar lacks records nothing.
    s.Type("{BS}{BS}{BS}{BS}{BS}{BS}{BS}{BS}song 1{Down}{F3}Bo{Enter}2025-02-30{Enter}");
    EXPECT_EQ(s.Row(24), "NOT A DATE YYYY-MM-DD: 2025-02-30. NOTHING WAS RECORDED.");
    // The choice is still on entry 10: "song 1" lists entry 1 and entries 10 to 19, and Down went
    // to the second. Empty answers give today as the day lent, no due date and no note.
    s.Type("{F3}Bo{Enter}{Enter}{Enter}{Enter}");
    EXPECT_EQ(s.Row(24), "ENTRY 10 OF MUSIC LENT TO Bo ON 2025-05-01.");
    s.Type("{F5}");
    EXPECT_EQ(s.Row(3), "2 ENTRIES ON LOAN ON 2025-05-01");
    EXPECT_EQ(s.Row(5),
              "MUSIC           5 MOONGLOW           Ann Lee        2025-03-01 2025-04-01 LATE");
    // A loan without a due date is not marked LATE, and the overdue list below leaves it out.
    EXPECT_EQ(s.Row(6), "MUSIC          10 SONG 10            Bo             2025-05-01");
    s.Type("{F2}");
    EXPECT_EQ(s.Row(3), "1 ENTRY OVERDUE ON 2025-05-01");
    // A typed day replaces today as the day of return, here one before the fixed today.
    s.Type("{F4}2025-04-20{Enter}");
    EXPECT_EQ(s.Row(24),
              "ENTRY 5 OF MUSIC RETURNED ON 2025-04-20 (LENT TO Ann Lee SINCE 2025-03-01).");
    // The list is built anew after the return; Bo's loan is still open but not overdue.
    EXPECT_EQ(s.Row(3), "0 ENTRIES OVERDUE ON 2025-05-01");
    s.Type("{Esc}{F4}{Esc}");  // Esc at the question leaves the loan as it is
    s.Type("{Esc}");
  }
  // Fields are separated by tabs, and lines stand in the order of recording, not of date: the
  // return of 2025-04-20 follows the loan of 2025-05-01. Neither the refused date nor the
  // cancelled return left a line.
  EXPECT_EQ(r.Text("MUSIC.LON"),
            "2025-03-01\tLEND\t5\tAnn Lee\t2025-04-01\tblue sleeve\n"
            "2025-05-01\tLEND\t10\tBo\t\t\n"
            "2025-04-20\tRETURN\t5\n");
}

TEST(LookupScreen, MovesAWantedEntryIntoACatalog) {
  Records r;
  {
    LookupRun s(r.paths);
    s.Type("serenade{Enter}");
    EXPECT_EQ(s.Row(24), "ON THE WANT LIST: F5 MOVES IT INTO A CATALOG OF YOURS.");
    // F5 is offered here but not in the key line of the MUSIC entry in the first test.
    EXPECT_EQ(s.Row(25), " F3-LEND  F4-RETURN  F5-MOVE  ESC/F10-BACK");
    s.Type("{F5}");
    EXPECT_EQ(s.Row(5), "          MUSIC  (PROFESSIONAL)");
    s.Type("{Enter}");
    EXPECT_EQ(s.Row(4), "INTO MUSIC AS ITS NEXT ENTRY, AT LEVEL PROFESSIONAL;");
    EXPECT_EQ(s.Row(5), "IN WANTS IT IS MARKED DELETED, WITH ALL ITS FIELDS KEPT.");
    s.Type("{Enter}");
    // MUSIC has 40 records, deleted entry 7 among them. Its place is not used again, so the moved
    // entry becomes 41.
    EXPECT_EQ(s.Row(24), "ENTRY 1 OF WANTS MOVED TO MUSIC AS ENTRY 41.");
    EXPECT_EQ(s.Row(5), "MUSIC          41 OWNED   W1       Moonlight Serenade  Glenn Miller");
    // The entry left behind in WANTS is now deleted, so it drops out of the list until F2 shows
    // it.
    EXPECT_EQ(s.Row(6), "");
    s.Type("{F2}");
    EXPECT_EQ(s.Row(6), "WANTS           1 DELETED W1       Moonlight Serenade  Glenn Miller");
    s.Type("{Esc}");
  }
  // Opened again after the run has ended, so the checks are on what reached the file.
  const tb::Catalog music = r.Open("MUSIC.DAT");
  EXPECT_EQ(music.entryCount, 41);
  EXPECT_EQ(tb::EntryReader(music).At(41).status, storage::status::kInUse);
}

}  // namespace
}  // namespace vellora::test

namespace vellora::test {
namespace {

// Returns the pane as it stood when the text was seen. A missing text is recorded as a failure
// with the pane, and the test goes on.
std::string Shown(const TmuxSession& tmux, const std::string& text) {
  std::string pane = tmux.WaitFor(text);
  EXPECT_NE(pane.find(text), std::string::npos) << "never shown: " << text << "\n" << pane;
  return pane;
}

// In a real terminal: "moon" lists the entries of two catalogs, OWNED and
// WANTED; the wanted one is moved and then found by the catalog program's
// own search; an entry is lent, listed overdue and returned, on the screen
// and on the command line.
TEST(EndToEnd, LookupMoveLoansAndTheCatalogsSearchInATerminal) {
  ASSERT_TRUE(OnPath("tmux")) << "tmux is not installed";
  Collection c;
  c.Add("MUSIC.DAT", 1,
        {{.title = "MOONGLOW", .artist = "ARTIE SHAW", .number = "M1"},
         {.title = "IN THE MOOD", .artist = "GLENN MILLER", .number = "M2"}},
        KeyRule::AsKept, true, true);
  c.Add("WANTS.DAT", 1,
        {{.title = "Moonlight Serenade", .artist = "Glenn Miller", .number = "W1"}});
  const std::string utility = VELLORA_BUILD_DIR "/utility";
  {
    // The process number in the session name keeps test programs running at the same time apart.
    TmuxSession tmux("vellora-lookup-" + std::to_string(::getpid()), "lookup");
    // The sleep holds the pane open for a while after the program ends, so its last screen can
    // still be read.
    ASSERT_TRUE(tmux.Start(c.dir.path, utility + " --dir " + c.dir.path.string() + "; sleep 30"));
    Shown(tmux, "<F> Find In Every Catalog");
    tmux.Keys("F");
    Shown(tmux, "LOOK FOR:");
    // With -l tmux sends the text as it is instead of looking it up as the name of a key.
    tmux.KeysWith({"-l", "moon"});
    std::string pane = Shown(tmux, "2 ENTRIES");
    EXPECT_NE(pane.find("MUSIC           1 OWNED   M1       MOONGLOW            ARTIE SHAW"),
              std::string::npos)
        << pane;
    EXPECT_NE(pane.find("WANTS           1 WANTED  W1       Moonlight Serenade  Glenn Miller"),
              std::string::npos)
        << pane;

    // The wanted one, moved into MUSIC.
    tmux.Keys("Down");
    tmux.Keys("Enter");
    Shown(tmux, "ON THE WANT LIST: F5 MOVES IT INTO A CATALOG OF YOURS.");
    tmux.Keys("F5");
    Shown(tmux, "MOVE IT INTO WHICH CATALOG?");
    tmux.Keys("Enter");
    Shown(tmux, "PRESS ENTER TO MOVE IT");
    tmux.Keys("Enter");
    pane = Shown(tmux, "ENTRY 1 OF WANTS MOVED TO MUSIC AS ENTRY 3.");
    EXPECT_NE(pane.find("MUSIC           3 OWNED   W1       Moonlight Serenade"), std::string::npos)
        << pane;
    // The message on screen names WANTS, which does not contain "WANTED", so only a leftover mark
    // could match.
    EXPECT_EQ(pane.find("WANTED"), std::string::npos) << pane;

    // MOONGLOW lent long ago, overdue, and taken back from the loans list.
    tmux.Keys("F3");
    Shown(tmux, "LEND ENTRY 1 OF MUSIC TO:");
    // The program in the pane runs on the real date, so the loan is dated 2000 to be overdue on
    // whatever day the test runs. The last, empty answer is the note.
    for (const char* answer : {"Ann Lee", "2000-01-01", "2000-01-15", ""}) {
      tmux.KeysWith({"-l", answer});
      tmux.Keys("Enter");
    }
    pane = Shown(tmux, "ENTRY 1 OF MUSIC LENT TO Ann Lee ON 2000-01-01, DUE 2000-01-15.");
    EXPECT_NE(pane.find("ARTIE SHAW         LATE"), std::string::npos) << pane;
    tmux.Keys("F5");
    Shown(tmux, " ENTRIES ON LOAN ");
    tmux.Keys("F2");
    pane = Shown(tmux, "1 ENTRY OVERDUE ON ");
    EXPECT_NE(
        pane.find("MUSIC           1 MOONGLOW           Ann Lee        2000-01-01 2000-01-15 LATE"),
        std::string::npos)
        << pane;
    tmux.Keys("F4");
    Shown(tmux, "RETURNED BY Ann Lee ON");
    // Enter alone accepts today as the day of return, which the loans file is compared with
    // further down.
    tmux.Keys("Enter");
    Shown(tmux, "0 ENTRIES OVERDUE");
    tmux.Keys("Escape");
    Shown(tmux, "LOOK FOR: moon");
    tmux.Keys("Escape");
    Shown(tmux, "Select a function:");

    // Back in the catalog program, its indexed search finds the moved entry.
    tmux.Keys("Escape");
    Shown(tmux, " V E L L O R A ");
    tmux.Keys("3");
    Shown(tmux, "PRINT / SEARCH SCREEN");
    tmux.Keys("Down");
    tmux.KeysWith({"-l", "Moonlight"});
    tmux.Keys("F6");
    pane = Shown(tmux, "ENTRY:          3");
    EXPECT_NE(pane.find("Moonlight Serenade"), std::string::npos) << pane;
    EXPECT_NE(pane.find("CATALOG NUMBER \u25c4W1"), std::string::npos) << pane;
  }
  // Tries for about five seconds, 100 times 50 ms. The lock object lives for one pass only, so it
  // is gone before the commands below need the catalog.
  for (int i = 0; i < 100; ++i) {  // the catalog program lets the lock go as it ends
    storage::CatalogLock lock;
    if (lock.Acquire(c.paths, storage::DeriveFileNames("MUSIC.DAT"))) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(c.Text("MUSIC.LON"), "2000-01-01\tLEND\t1\tAnn Lee\t2000-01-15\t\n" +
                                     toolbox::DateText(toolbox::Today()) + "\tRETURN\t1\n");

  // The same on the command line.
  ToolResult r =
      c.Run({"--lend", "3", "--to", "Bo", "--date", "2001-05-01", "--due", "2001-06-01"});
  // Entry 3 of MUSIC is the one moved from WANTS, which is why its title is looked for in the
  // loans.
  EXPECT_EQ(r.status, 0) << r.output;
  r = c.Run({"--loans", "--overdue"}, false);
  EXPECT_NE(r.output.find("Moonlight Serenade"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("OVERDUE  Bo"), std::string::npos) << r.output;
  r = c.Run({"--return", "3"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(c.Run({"--loans", "--overdue"}, false).output.find("Bo"), std::string::npos);
}

}  // namespace
}  // namespace vellora::test
