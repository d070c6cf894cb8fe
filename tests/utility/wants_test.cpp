// Moving a wanted entry into the collection: written at the target's level
// as the form's save writes a new entry, keyed in its indexes and found by
// the catalog program's own searches; marked deleted in the want list; all
// or nothing across a stop; refused without changing a byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "harness/index_walk.h"
#include "search/search_fixture.h"
#include "session/fields.h"
#include "storage/codec.h"
#include "storage/layout.h"
#include "storage/records.h"
#include "toolbox/catalogs.h"
#include "toolbox/loans.h"
#include "toolbox/wants.h"
#include "utility/collection_fixture.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
namespace cat = storage::catalog;
namespace tb = toolbox;

// Looks the slot up in the form's field table and cuts the text out of the file and place the form
// would use, so a value is checked where the form stores it. The result of the lookup is
// dereferenced at once, so the slot must be one the form has. A reader is made for each call,
// which lets a Catalog opened before a move be asked about the entry after it.
std::string FieldOf(const tb::Catalog& c, uint32_t n, int slot) {
  tb::EntryReader reader(c);
  const FieldDef& f = *FieldForSlot(slot);
  return std::string(tb::StoredText(reader.At(n).Of(f.file), f.record));
}
int StatusOf(const tb::Catalog& c, uint32_t n) { return tb::EntryReader(c).At(n).status; }

// Maps each file's name to its bytes, so comparing two of these maps shows a file that was added,
// removed or changed. Lock files are left out, because taking a lock is not a change to a catalog.
// Subdirectories are not entered.
std::map<std::string, std::vector<uint8_t>> FilesOf(const fs::path& dir) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() != ".LCK")
      out[e.path().filename().string()] = ReadBytes(e.path());
  return out;
}

// The want list at PROFESSIONAL, its entry 2 the one bought; MUSIC the
// current catalog, with its indexes and the index feature on.
struct Shop : Collection {
  // MUSIC ends with a deleted entry, so a move has to give number 4 and not take over place 3.
  // WANTS holds an entry 1 that is not moved in the tests, to show that a neighbour is left alone.
  explicit Shop(int musicLevel) {
    // Label and location are the two fields of entry 2 that a target below this level may have no
    // place for; the other five texts fit at each level tried.
    Add("WANTS.DAT", 5,
        {{.title = "SOMETHING ELSE", .number = "W0"},
         {.title = "MOONLIGHT SERENADE",
          .artist = "GLENN MILLER",
          .year = "1939",
          .note = "78 RPM",
          .value = "20.00",
          .number = "BB-10214",
          .more = {{slot::kLabel, "BLUEBIRD"}, {slot::kLocation, "BOX 4"}}}});
    Add("MUSIC.DAT", musicLevel,
        {{.title = "MOONGLOW", .artist = "ARTIE SHAW", .number = "M1"},
         {.title = "IN THE MOOD", .artist = "GLENN MILLER", .number = "M2"},
         {.title = "GONE", .number = "M3", .status = storage::status::kDeleted}},
        KeyRule::AsKept, true, true);
  }
};

TEST(Move, IntoTheCollectionAtItsLevelAndFoundByTheCatalogsSearches) {
  // Level 1 has no place for the label or the location, while level 3 has one for the label, so
  // the two passes give different lists of lost fields.
  for (int level : {1, 3}) {
    SCOPED_TRACE(level);
    Shop s(level);
    const tb::Catalog wants = s.Open("WANTS.DAT"), music = s.Open("MUSIC.DAT");
    // Asked before the move, while entry 2 is still in use; the answer has to agree with what the
    // move itself then reports.
    const std::vector<std::string> notKept = tb::FieldsNotKept(wants, 2, music);
    tb::MoveReport r = tb::MoveEntry(wants, 2, music);
    ASSERT_TRUE(r.done) << r.message;
    EXPECT_EQ(r.message, "ENTRY 2 OF WANTS MOVED TO MUSIC AS ENTRY 4.");
    EXPECT_EQ(r.newEntry, 4u);
    EXPECT_EQ(r.keyProblem, "");
    const std::vector<std::string> lacking =
        level == 1 ? std::vector<std::string>{"LABEL (BLUEBIRD)", "LOCATION (BOX 4)"}
                   : std::vector<std::string>{"LOCATION (BOX 4)"};
    EXPECT_EQ(r.notKept, lacking);
    EXPECT_EQ(notKept, lacking);

    // Written as the form's save writes a new entry: its fields, the chain
    // after the newest entry, the counters.
    const tb::Catalog now = s.Open("MUSIC.DAT");
    // Read from a Catalog opened after the move, because music was opened when there were three
    // entries.
    EXPECT_EQ(now.entryCount, 4);
    for (const auto& [slot, text] :
         std::vector<std::pair<int, std::string>>{{slot::kTitle, "MOONLIGHT SERENADE"},
                                                  {slot::kArtist, "GLENN MILLER"},
                                                  {slot::kYearReleased, "1939"},
                                                  {slot::kNote, "78 RPM"},
                                                  {slot::kValue, "20.00"},
                                                  {slot::kCatalogNumber, "BB-10214"}})
      EXPECT_EQ(FieldOf(now, 4, slot), text) << slot;
    if (level == 3) {
      EXPECT_EQ(FieldOf(now, 4, slot::kLabel), "BLUEBIRD");
    }
    // The location has no field in either target, so the move must not create a further data file
    // just to hold it.
    EXPECT_FALSE(fs::exists(s / "MUSIC.DA3"));
    // Entry n starts at (n - 1) times the record length, so entry 3 starts at two lengths and
    // entry 4 at three.
    const auto third = s.Text("MUSIC.DAT").substr(2 * cat::kRecordLength, cat::kRecordLength);
    const std::vector<uint8_t> rec3(third.begin(), third.end());
    const std::vector<uint8_t> dat = ReadBytes(s / "MUSIC.DAT");
    std::span<const uint8_t> rec4(dat.data() + 3 * cat::kRecordLength, cat::kRecordLength);
    // The chain takes in the deleted entry 3 as well: 3 now points on to 4, and 4 points back to
    // 3. The last entry names itself as its next, which is how the end of the chain is marked.
    EXPECT_EQ(storage::GetSingle(rec3, cat::kNextEntry), 4);
    EXPECT_EQ(storage::GetSingle(rec4, cat::kPreviousEntry), 3);
    EXPECT_EQ(storage::GetSingle(rec4, cat::kNextEntry), 4);
    EXPECT_EQ(storage::GetInt16(rec4, cat::kStatus), storage::status::kInUse);
    // The newest entry's record is the fifth of the control file, so four record lengths are
    // skipped.
    const std::vector<uint8_t> frc = ReadBytes(s / "MUSIC.FRC");
    EXPECT_EQ(storage::NewestRecord::Decode(
                  std::span<const uint8_t>(frc).subspan(4 * storage::control::kRecordLength,
                                                        storage::control::kRecordLength))
                  .newestEntry(),
              4);
    // In the want list it is deleted, every field kept.
    EXPECT_EQ(StatusOf(wants, 2), storage::status::kDeleted);
    EXPECT_EQ(FieldOf(wants, 2, slot::kLocation), "BOX 4");
    EXPECT_EQ(StatusOf(wants, 1), storage::status::kInUse);
    // Its keys are in the indexes, and nothing of the move is left over.
    EXPECT_EQ(
        WalkIndexFile(s / "MUSICX02.NDX"),
        (IndexKeys{{"GONE", 3}, {"IN THE MOOD", 2}, {"MOONGLOW", 1}, {"MOONLIGHT SERENADE", 4}}));
    // Keys come in sorted order, so the new BB-10214 stands first although its entry is the last.
    // M3 stays, since deleted entries keep their keys.
    EXPECT_EQ(WalkIndexFile(s / "MUSICX01.NDX"),
              (IndexKeys{{"BB-10214", 4}, {"M1", 1}, {"M2", 2}, {"M3", 3}}));
    EXPECT_FALSE(fs::exists(s / "MUSIC.JNL"));
    EXPECT_FALSE(fs::exists(s / "WANTS.MOV"));

    // The catalog program's indexed and sequential searches find it.
    for (const char* start : {"{F6}", "{F8}"}) {
      SCOPED_TRACE(start);
      HarnessOptions options;
      options.dir = s.dir.path.string();
      Harness h(options);
      h.Type("3");
      h.Type(Page1Keys({{slot::kTitle, "MOONLIGHT"}}));
      h.Type(start);
      std::vector<int> shown;
      // Each turn notes the entry shown and asks for the next match. The loop ends when the search
      // says it is over, the search screen is back, or the index has no more. The limit of 10
      // makes a search that never ends fail the test instead of hanging it.
      while (!SearchEnded(h) && !OnSearchScreen(h) &&
             h.Text(20, 48, 26) != "NO OTHER MATCHES IN INDEX." && shown.size() < 10) {
        shown.push_back(int(h.session().shell.currentEntry));
        h.Type("{F1}");
      }
      // MOONLIGHT fits the start of MOONLIGHT SERENADE but not MOONGLOW, so entry 4 is the only
      // match.
      EXPECT_EQ(shown, std::vector<int>{4}) << h.Dump();
    }
  }
}

TEST(Move, RefusedWithoutChangingAByte) {
  Shop s(1);
  // The loan is made before the files are read into the map below, so what it writes counts as
  // part of the starting state.
  ASSERT_TRUE(tb::RecordLoan(s.Open("WANTS.DAT"), 1, "SAM", {2025, 1, 1}, {}, "").done());
  std::ofstream(s / "EMPTY.DAT") << "";
  const auto before = FilesOf(s.dir.path);
  const struct {
    std::string from;
    uint32_t entry;
    std::string to, message;
  } cases[] = {
      {"WANTS.DAT", 1, "MUSIC.DAT", "ENTRY 1 OF WANTS IS ON LOAN TO SAM; RETURN IT FIRST."},
      {"WANTS.DAT", 3, "MUSIC.DAT", "WANTS HAS NO ENTRY 3."},
      {"MUSIC.DAT", 3, "WANTS.DAT", "ENTRY 3 OF MUSIC IS DELETED."},
      {"WANTS.DAT", 2, "WANTS.DAT", "AN ENTRY CANNOT BE MOVED INTO ITS OWN CATALOG."},
      {"WANTS.DAT", 2, "NOWHERE.DAT", "THERE IS NO CATALOG NOWHERE (NO NOWHERE.DAT)."},
  };
  // Open also has to accept a name without a data file, as for NOWHERE, and leave the refusal to
  // MoveEntry.
  for (const auto& k : cases) {
    tb::MoveReport r = tb::MoveEntry(s.Open(k.from), k.entry, s.Open(k.to));
    EXPECT_FALSE(r.done);
    EXPECT_EQ(r.message, k.message);
  }
  // One comparison after the loop covers all the cases, since a change made by any one of them
  // would still be there.
  EXPECT_EQ(FilesOf(s.dir.path), before);
}

// A move stopped between its writes is finished, or found not begun and
// left, by the next program that reads the want list; the intent goes.
TEST(Move, AStoppedMoveIsFinishedOrUndone) {
  // The entry is marked deleted only if the intent is whole and the target's entry 4 really is the
  // one it names. In the third case entry 4 holds MOONLIGHT SERENADE, not entry 1's SOMETHING
  // ELSE, so both wants stay. In the second, MUSIC ends at entry 3.
  const struct {
    std::string name, intent;
    bool writtenFirst;
    int status;  // of the want list's entry 2 afterwards
  } cases[] = {
      {"the new entry written", "MOVE 2 TO MUSIC.DAT AS 4\n", true, storage::status::kDeleted},
      {"nothing written yet", "MOVE 2 TO MUSIC.DAT AS 4\n", false, storage::status::kInUse},
      {"another entry there", "MOVE 1 TO MUSIC.DAT AS 4\n", true, storage::status::kInUse},
      {"the intent cut short", "MOVE 2 TO MUS", true, storage::status::kInUse},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Shop s(1);
    if (k.writtenFirst) {
      // The state a stop leaves between the two writes: the entry is in
      // MUSIC, and still in use in the want list.
      ASSERT_TRUE(tb::MoveEntry(s.Open("WANTS.DAT"), 2, s.Open("MUSIC.DAT")).done);
      std::vector<uint8_t> w = ReadBytes(s / "WANTS.DAT");
      // Puts the status of entry 2 back, starting one record length into the file; the rest of the
      // record is as the move left it.
      storage::PutInt16(std::span<uint8_t>(w).subspan(cat::kRecordLength, cat::kRecordLength),
                        cat::kStatus, storage::status::kInUse);
      WriteBytes(s / "WANTS.DAT", w);
    }
    // Written last, since a completed move removes its own intent. The stream is a temporary, so
    // the file is closed before FinishMove reads it.
    std::ofstream(s / "WANTS.MOV") << k.intent;
    const auto music = ReadBytes(s / "MUSIC.DAT");
    tb::FinishMove(s.Open("WANTS.DAT"));
    EXPECT_EQ(StatusOf(s.Open("WANTS.DAT"), 2), k.status);
    EXPECT_EQ(StatusOf(s.Open("WANTS.DAT"), 1), storage::status::kInUse);
    // Finishing a move touches the want list alone: the target is neither written a second time
    // nor has its entry taken back.
    EXPECT_EQ(ReadBytes(s / "MUSIC.DAT"), music);
    EXPECT_FALSE(fs::exists(s / "WANTS.MOV"));
  }
}

}  // namespace
}  // namespace vellora::test

namespace vellora::test {
namespace {

// Runs the commands in sequence on one shop, so each step relies on what the earlier ones left
// behind.
TEST(MoveCommand, MovesChoosesTheWantListAndRefuses) {
  Shop s(1);
  ToolResult r = s.Run({"--want-list"}, false);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "WANTS\n");
  // Catalogs are named here in lower case and without .DAT; the messages give them in capitals.
  r = s.Run({"--move", "2", "--from", "wants", "--to", "music"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output,
            "vellora-utility: NO FIELD AT LEVEL COLLECTOR OF MUSIC FOR LABEL (BLUEBIRD); IT STAYS "
            "IN THE DELETED ENTRY OF WANTS.\n"
            "vellora-utility: NO FIELD AT LEVEL COLLECTOR OF MUSIC FOR LOCATION (BOX 4); IT STAYS "
            "IN THE DELETED ENTRY OF WANTS.\n"
            "vellora-utility: ENTRY 2 OF WANTS MOVED TO MUSIC AS ENTRY 4.\n");
  // Both copies are found, because --deleted adds the entry left behind in the want list.
  r = s.Run({"--find", "moonlight", "--deleted"}, false);
  EXPECT_NE(r.output.find("MUSIC            4  OWNED    BB-10214"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("WANTS            2  DELETED  BB-10214"), std::string::npos) << r.output;

  // Status 2 is for arguments that make no sense, 1 for a request the catalogs' state refuses. The
  // first case repeats the move made above, so its entry is already deleted. The last case changes
  // the want list and must stay last, as the checks after the loop depend on it.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"--move", "2", "--from", "wants", "--to", "music"}, 1, "ENTRY 2 OF WANTS IS DELETED."},
      {{"--move", "1", "--from", "wants"}, 2, "--move needs --to"},
      {{"--move", "1", "--to", "music"}, 2, "--move needs --from"},
      {{"--move", "1", "--from", "wants", "--to", "no.where"}, 2, "is not a catalog's name"},
      {{"--move", "1", "--from", "wants", "--to", "jazz"}, 1, "THERE IS NO CATALOG JAZZ"},
      {{"--move", "1", "--from", "wants", "--to", "wants"}, 1, "INTO ITS OWN CATALOG"},
      {{"--want-list=JAZZ"}, 1, "THERE IS NO CATALOG JAZZ (NO JAZZ.DAT); NOTHING CHANGED."},
      {{"--want-list=A.B"}, 2, "is not a catalog's name"},
      {{"--want-list", "music"}, 0, "vellora-utility: THE WANT LIST IS NOW MUSIC.\n"},
  };
  for (const auto& k : cases) {
    std::string shown;
    for (const std::string& a : k.args) shown += a + " ";
    ToolResult x = s.Run(k.args);
    EXPECT_EQ(x.status, k.status) << shown << x.output;
    EXPECT_NE(x.output.find(k.err), std::string::npos) << shown << x.output;
  }
  // The file keeps the data file's name, while the command prints the name without its extension.
  EXPECT_EQ(s.Text("QUIRAN.WNT"), "MUSIC.DAT\n");
  EXPECT_EQ(s.Run({"--want-list"}, false).output, "MUSIC\n");
  // OWNED and WANTED follow from which catalog is the want list at the moment, so MUSIC's entries
  // now read WANTED and those of WANTS read OWNED.
  r = s.Run({"--find", "moonglow"}, false);
  EXPECT_NE(r.output.find("MUSIC            1  WANTED"), std::string::npos) << r.output;
  r = s.Run({"--find", "something"}, false);
  EXPECT_NE(r.output.find("WANTS            1  OWNED"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace vellora::test
