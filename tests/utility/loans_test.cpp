// Loans: dates, the lines of the loans file, lending and returning with
// their refusals, a last line cut short, a process killed while it records
// loans, the listing, the check and the statistics.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "storage/catalog_lock.h"
#include "toolbox/backup.h"
#include "toolbox/check.h"
#include "toolbox/loans.h"
#include "toolbox/stats.h"
#include "utility/collection_fixture.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
namespace tb = toolbox;

// MUSIC with entries 1-4 in use, 5 deleted; today is 2025-05-01.
struct Shelf : Collection {
  // Entries count from 1, so the seed at index 4 is entry 5. The day is pinned because what counts
  // as overdue depends on it, and the expected texts below must not change with the day of the
  // run.
  Shelf() {
    std::vector<EntrySeed> e = NumberedEntries(5);
    e[4].status = storage::status::kDeleted;
    Add("MUSIC.DAT", 1, e, KeyRule::None, true);
    tb::SetTodayForTests(tb::Date{2025, 5, 1});
  }
  // The pinned day outlives the fixture unless it is cleared. A later test in the same process
  // that asks for Today() would otherwise still get 2025-05-01.
  ~Shelf() { tb::SetTodayForTests(std::nullopt); }
  // Opens the catalog anew on each call, so a step does not lean on an object opened before an
  // earlier change.
  tb::Catalog Music() const { return Open("MUSIC.DAT"); }
  // A loans file that is not there reads as empty text, so a comparison cannot tell a missing file
  // from an empty one.
  std::string Loans() const { return fs::exists(*this / "MUSIC.LON") ? Text("MUSIC.LON") : ""; }
};

// Pairs of neighbouring rules: 2000 is a leap year because 400 divides it, 1900 is not because
// only 100 does. The form is strict too, with two-digit months, hyphens, and nothing before or
// after the ten characters.
TEST(Loans, DatesAreTheCalendarsOwn) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"2025-03-01", true},  {"2024-02-29", true},   {"2000-02-29", true},  {"1900-02-29", false},
      {"2023-02-29", false}, {"2025-04-31", false},  {"2025-13-01", false}, {"2025-00-10", false},
      {"0000-01-01", false}, {"9999-12-31", true},   {"2025-3-01", false},  {" 2025-03-01", false},
      {"2025/03/01", false}, {"2025-03-01x", false}, {"", false},
  };
  // A valid text must also come back unchanged from DateText, so a date read from the file and
  // written again stays the same bytes.
  for (const auto& k : cases) {
    std::optional<tb::Date> d = tb::ParseDate(k.text);
    EXPECT_EQ(d.has_value(), k.valid) << k.text;
    if (d) {
      EXPECT_EQ(tb::DateText(*d), k.text);
    }
  }
}

TEST(Loans, LinesAsWrittenAndRead) {
  // The initialisers run in the order kind, day, entry, borrower, due date, note, which is also
  // the order of the fields on the written line, except that there the day comes before the kind.
  tb::LoanLine lend{tb::LoanLine::kLend, {2025, 3, 1},         12,
                    "Ann Lee",           tb::Date{2025, 4, 1}, "for the party"};
  EXPECT_EQ(tb::LoanLineText(lend), "2025-03-01\tLEND\t12\tAnn Lee\t2025-04-01\tfor the party\n");
  tb::LoanLine back{tb::LoanLine::kReturn, {2025, 3, 9}, 12, "", std::nullopt, ""};
  EXPECT_EQ(tb::LoanLineText(back), "2025-03-09\tRETURN\t12\n");
  // A loan keeps all six fields. With no due date and no note the two tabs after the borrower
  // still stand, while a return ends after its third field.
  EXPECT_EQ(tb::LoanLineText({tb::LoanLine::kLend, {2025, 3, 1}, 3, "Bo", std::nullopt, ""}),
            "2025-03-01\tLEND\t3\tBo\t\t\n");

  // The lines stand here without their line break, since the parser is given one line at a time.
  // The two-byte cases differ: C3 A9 is a letter and is taken, C2 9B is well-formed UTF-8 but a
  // control code, and C3 followed by a tab is a sequence cut short.
  const struct {
    std::string line;
    bool taken;
  } cases[] = {
      {"2025-03-01\tLEND\t12\tAnn Lee\t2025-04-01\tfor the party", true},
      {"2025-03-09\tRETURN\t12", true},
      {"2025-03-01\tLEND\t12\tJos\xC3\xA9\t\t", true},
      {"2025-03-01\tLEND\t12\tAnn Lee\t2025-04-01", false},  // a field short
      {"2025-03-01\tLEND\t12\tAnn\t\tnote\textra", false},
      {"2025-03-01\tLEND\t12\t\t\t", false},              // no borrower
      {"2025-03-01\tLEND\t0\tAnn\t\t", false},            // no entry 0
      {"2025-03-01\tLEND\t16777217\tAnn\t\t", false},     // past the last entry
      {"2025-02-30\tLEND\t1\tAnn\t\t", false},            // no such day
      {"2025-03-01\tLEND\t1\tAnn\t2025-02-01\t", false},  // due before the loan
      {"2025-03-01\tLEND\t1\tA\x1B[2J\t\t", false},       // a control code
      {"2025-03-01\tLEND\t1\tA\xC2\x9B\t\t", false},      // a C1 control code
      {"2025-03-01\tLEND\t1\tA\xC3\t\t", false},          // not UTF-8
      {"2025-03-09\tRETURN\t12\t", false},
      {"2025-03-09\treturn\t12", false},
      {"", false},
  };
  for (const auto& k : cases) {
    // A fresh line and reason for each case, so that nothing an earlier parse left behind can make
    // a later one pass.
    tb::LoanLine l;
    std::string why;
    EXPECT_EQ(tb::ParseLoanLine(k.line, l, why), k.taken) << k.line << ": " << why;
    if (k.taken) {
      // What was taken must write back to the same bytes, plus the line break that LoanLineText
      // adds. This ties the reader and the writer to one format.
      EXPECT_EQ(tb::LoanLineText(l), k.line + "\n");
    }
  }
}

// Follows entry 2 through a loan, a row of refusals, a return and a second loan, comparing the
// whole file at each stage. The order matters: the refusals below count on entry 2 being out to
// Ann Lee since 2025-03-01 and entry 1 never having been lent.
TEST(Loans, LendAndReturnEachAppendOneLine) {
  Shelf s;
  tb::LoanResult r =
      tb::RecordLoan(s.Music(), 2, "Ann Lee", {2025, 3, 1}, tb::Date{2025, 4, 1}, "birthday");
  ASSERT_TRUE(r.done()) << r.message;
  EXPECT_EQ(r.message, "ENTRY 2 OF MUSIC LENT TO Ann Lee ON 2025-03-01, DUE 2025-04-01.");
  const std::string first = "2025-03-01\tLEND\t2\tAnn Lee\t2025-04-01\tbirthday\n";
  EXPECT_EQ(s.Loans(), first);

  // Each change is a function of the catalog, so the loop can hand every case a newly opened one.
  // Both the refusal code and the full message are compared, since callers may use the one and
  // people read the other.
  const struct {
    const char* what;
    std::function<tb::LoanResult(const tb::Catalog&)> change;
    tb::LoanRefusal refusal;
    std::string message;
  } refused[] = {
      {"no entry",
       [](auto& c) {
         return tb::RecordLoan(c, 9, "Bo", {2025, 3, 1}, {}, "");
       },
       tb::LoanRefusal::kNoEntry, "MUSIC HAS NO ENTRY 9."},
      {"deleted",
       [](auto& c) {
         // A deleted entry is told apart from one that was never there: entry 5 gives kDeleted,
         // entry 9 above gives kNoEntry.
         return tb::RecordLoan(c, 5, "Bo", {2025, 3, 1}, {}, "");
       },
       tb::LoanRefusal::kDeleted, "ENTRY 5 OF MUSIC IS DELETED."},
      {"on loan",
       [](auto& c) {
         return tb::RecordLoan(c, 2, "Bo", {2025, 3, 2}, {}, "");
       },
       tb::LoanRefusal::kOnLoan,
       "ENTRY 2 OF MUSIC IS ON LOAN TO Ann Lee SINCE 2025-03-01; RETURN IT FIRST."},
      {"the same loan",
       [](auto& c) {
         // The same borrower and the same day make it the same loan, even though this call leaves
         // out the due date and the note the recorded loan has. The case before differs in
         // borrower and day and gets kOnLoan instead.
         return tb::RecordLoan(c, 2, "Ann Lee", {2025, 3, 1}, {}, "");
       },
       tb::LoanRefusal::kSameLoan,
       "ENTRY 2 OF MUSIC IS ON LOAN TO Ann Lee SINCE 2025-03-01 ALREADY."},
      {"no borrower",
       [](auto& c) {
         // A name of spaces alone counts as empty.
         return tb::RecordLoan(c, 1, "  ", {2025, 3, 1}, {}, "");
       },
       tb::LoanRefusal::kBadText, "THE BORROWER'S NAME IS EMPTY."},
      {"a tab",
       [](auto& c) {
         // A tab separates the fields of a line, so one inside a name would shift every field
         // after it.
         return tb::RecordLoan(c, 1, "A\tB", {2025, 3, 1}, {}, "");
       },
       tb::LoanRefusal::kBadText, "THE BORROWER'S NAME HOLDS A CONTROL CODE."},
      {"a line break in the note",
       [](auto& c) {
         // A line break would end the record in the middle of the note and leave the rest as a
         // line of its own.
         return tb::RecordLoan(c, 1, "Bo", {2025, 3, 1}, {}, "a\nb");
       },
       tb::LoanRefusal::kBadText, "THE NOTE HOLDS A CONTROL CODE."},
      {"not UTF-8",
       [](auto& c) {
         // E9 opens a three-byte UTF-8 sequence, and nothing follows it here.
         return tb::RecordLoan(c, 1, "B\xE9", {2025, 3, 1}, {}, "");
       },
       tb::LoanRefusal::kBadText, "THE BORROWER'S NAME IS NOT UTF-8 TEXT."},
      {"due before",
       [](auto& c) {
         return tb::RecordLoan(c, 1, "Bo", {2025, 3, 1}, tb::Date{2025, 2, 1}, "");
       },
       tb::LoanRefusal::kDueBeforeLoan,
       "THE DUE DATE 2025-02-01 LIES BEFORE THE DAY OF THE LOAN, 2025-03-01."},
      {"not on loan",
       [](auto& c) {
         return tb::RecordReturn(c, 1, {2025, 3, 5});
       },
       tb::LoanRefusal::kNotOnLoan, "ENTRY 1 OF MUSIC IS NOT ON LOAN."},
      {"no entry back",
       [](auto& c) {
         return tb::RecordReturn(c, 7, {2025, 3, 5});
       },
       tb::LoanRefusal::kNoEntry, "MUSIC HAS NO ENTRY 7."},
      {"back before lent",
       [](auto& c) {
         // One day before the loan began. Entry 2 is on loan, so the date alone is what the
         // refusal rests on.
         return tb::RecordReturn(c, 2, {2025, 2, 28});
       },
       tb::LoanRefusal::kBeforeLoan,
       "THE RETURN DATE 2025-02-28 LIES BEFORE THE DAY OF THE LOAN, 2025-03-01."},
  };
  for (const auto& k : refused) {
    tb::LoanResult x = k.change(s.Music());
    EXPECT_EQ(x.refusal, k.refusal) << k.what;
    EXPECT_EQ(x.message, k.message) << k.what;
  }
  // None of the refusals may have touched the file: it still holds the one line from before the
  // loop.
  EXPECT_EQ(s.Loans(), first);

  r = tb::RecordReturn(s.Music(), 2, {2025, 3, 20});
  ASSERT_TRUE(r.done()) << r.message;
  EXPECT_EQ(r.message,
            "ENTRY 2 OF MUSIC RETURNED ON 2025-03-20 (LENT TO Ann Lee SINCE 2025-03-01).");
  ASSERT_TRUE(tb::RecordLoan(s.Music(), 2, "Bo", {2025, 4, 2}, {}, "").done());
  // A return does not alter the line of the loan it ends; it is appended after it. The state of an
  // entry therefore comes from reading its lines in order.
  EXPECT_EQ(s.Loans(), first + "2025-03-20\tRETURN\t2\n2025-04-02\tLEND\t2\tBo\t\t\n");
  const tb::LoanBook book = tb::LoanBook::Read(s.Music());
  // Three lines but one open loan: the return closed Ann Lee's, so only Bo's remains.
  ASSERT_EQ(book.open().size(), 1u);
  EXPECT_EQ(book.open()[0]->borrower(), "Bo");
  EXPECT_EQ(book.Of(1), nullptr);
  // The history also shows the loan that is over. A missing due date or note leaves its part out
  // altogether, as in the last line.
  EXPECT_EQ(tb::HistoryText(book, 2),
            "2025-03-01  LENT TO Ann Lee, DUE 2025-04-01 (birthday)\n"
            "2025-03-20  RETURNED\n"
            "2025-04-02  LENT TO Bo\n");
  EXPECT_EQ(tb::HistoryText(book, 1), "");
}

// Whatever byte the file was cut at, the complete lines are the loans and
// the rest is a torn line, ignored and counted; the next loan cuts it off
// and starts a line of its own.
TEST(Loans, ATornLastLineIsIgnoredAndCutOffBeforeTheNextLine) {
  Shelf s;
  ASSERT_TRUE(tb::RecordLoan(s.Music(), 1, "Ann", {2025, 3, 1}, {}, "").done());
  ASSERT_TRUE(tb::RecordLoan(s.Music(), 2, "Bo", {2025, 3, 2}, tb::Date{2025, 3, 9}, "x").done());
  ASSERT_TRUE(tb::RecordReturn(s.Music(), 1, {2025, 3, 3}).done());
  // The three lines take 24, 34 and 20 bytes, 78 in all, so the loop below tries 79 lengths from
  // the empty file to the whole one.
  const std::string whole = s.Loans();
  for (size_t cut = 0; cut <= whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    const std::string kept = whole.substr(0, cut);
    // The stream is a temporary that closes at the end of this statement, so the bytes are in the
    // file before the book is read. Truncating also removes the loan the previous round appended.
    std::ofstream(s / "MUSIC.LON", std::ios::binary | std::ios::trunc) << kept;
    // Only a line break completes a line. At cut 23 every field of the first loan is there, yet
    // all 23 bytes are torn; at cut 30 the first 24 bytes are complete and 6 are torn.
    const size_t lineEnd = kept.rfind('\n');
    const std::string complete = lineEnd == std::string::npos ? "" : kept.substr(0, lineEnd + 1);
    const tb::LoanBook book = tb::LoanBook::Read(s.Music());
    EXPECT_EQ(book.tornBytes(), kept.size() - complete.size());
    // A torn end is counted apart and is not reported as a problem.
    EXPECT_TRUE(book.problems().empty());
    const size_t lines = size_t(std::count(complete.begin(), complete.end(), '\n'));
    EXPECT_EQ(book.lines(), lines);
    // Entry 1 is on loan after the first line and back after the third;
    // entry 2 after the second.
    EXPECT_EQ(book.Of(1) != nullptr, lines == 1 || lines == 2);
    EXPECT_EQ(book.Of(2) != nullptr, lines >= 2);
    // Entry 3 appears in none of the three lines, so it is free to lend at every cut.
    ASSERT_TRUE(tb::RecordLoan(s.Music(), 3, "Cy", {2025, 4, 1}, {}, "").done());
    EXPECT_EQ(s.Loans(), complete + "2025-04-01\tLEND\t3\tCy\t\t\n");
    if (HasFailure()) break;
  }
}

// A child process records loans one after another and says so after each
// one is done; it is killed at a random moment. Every loan it said was done
// is in the file, and every loan the file holds is whole. Long notes make
// some lines cross pages, where a write can be cut short.
TEST(Loans, EveryLoanReportedDoneSurvivesAKill) {
  // The fixed seed repeats the same delays on each run. Where the child is when the signal comes
  // still depends on scheduling.
  std::mt19937 random(20250501);
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    Collection c;
    c.Add("MUSIC.DAT", 1, NumberedEntries(400), KeyRule::None, true);
    // The note follows from the entry number alone, so the parent can work out what it should be
    // without being sent it. Entry 1 gets 37 times 'b', entry 243 gets 8991 characters, and entry
    // 244 wraps round to 28.
    auto note = [](uint32_t n) { return std::string(n * 37 % 9000, char('a' + n % 26)); };
    // The pipe carries the child's reports. 400 numbers of 4 bytes are 1600 bytes, which fit in
    // its buffer, so the child does not wait for the parent, who reads only after the kill.
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on every path. A plain return would run the destructors and
    // the rest of the test program a second time in the copy.
    if (child == 0) {
      ::close(done[0]);
      const tb::Catalog music = c.Open("MUSIC.DAT");
      for (uint32_t n = 1; n <= 400; ++n) {
        tb::LoanResult r =
            tb::RecordLoan(music, n, "BORROWER " + std::to_string(n), {2025, 1, 1}, {}, note(n));
        // The number is sent only after RecordLoan says the loan is done. Sent earlier, a kill in
        // between would look like a lost loan.
        if (!r.done() || ::write(done[1], &n, sizeof n) != sizeof n) ::_exit(1);
      }
      ::_exit(0);
    }
    ::close(done[1]);
    // Waits from 0 to 59999 microseconds, so the kill may come before the first loan or after the
    // last. A child that has already ended stays a zombie until waitpid, so its process number
    // cannot have passed to another process.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 60000));
    ::kill(child, SIGKILL);
    // Waiting for the child before looking at the file makes sure no write is still under way. The
    // status is not checked, since being killed and having finished are both fine.
    int status = 0;
    ::waitpid(child, &status, 0);
    // Reading stops at the end of the pipe, which comes only once every writing end is closed.
    // That is why the parent closed its own copy right after the fork.
    std::set<uint32_t> reported;
    uint32_t n;
    while (::read(done[0], &n, sizeof n) == sizeof n) reported.insert(n);
    ::close(done[0]);

    const tb::LoanBook book = tb::LoanBook::Read(c.Open("MUSIC.DAT"));
    // The message is built only when the expectation fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(book.problems().empty()) << book.problems().front();
    // The child makes no returns, so the open loans are all the loans the file holds.
    std::set<uint32_t> held;
    for (const tb::Loan* loan : book.open()) {
      const tb::Loan& l = *loan;
      held.insert(l.entry);
      EXPECT_EQ(l.borrower(), "BORROWER " + std::to_string(l.entry));
      EXPECT_EQ(l.note(), note(l.entry));
    }
    for (uint32_t r : reported) EXPECT_TRUE(held.count(r)) << "loan " << r << " was lost";
    // At most the loan under way is there without having been reported.
    EXPECT_LE(held.size(), reported.size() + 1);
    // And the next loan goes on from there.
    const tb::Catalog music = c.Open("MUSIC.DAT");
    // Either change must append to the file: a first loan if nothing was recorded, otherwise the
    // return of the lowest entry held. Appending has to cut off a torn end first, which the count
    // of zero below confirms.
    ASSERT_TRUE((held.empty() ? tb::RecordLoan(music, 1, "X", {2025, 1, 2}, {}, "")
                              : tb::RecordReturn(music, *held.begin(), {2025, 1, 2}))
                    .done());
    EXPECT_EQ(tb::LoanBook::Read(c.Open("MUSIC.DAT")).tornBytes(), 0u);
    if (HasFailure()) break;
  }
}

TEST(Loans, ListingOverdueAndByBorrower) {
  Shelf s;
  const tb::Catalog m = s.Music();
  // Recorded in the order 3, 1, 2, while the listing must come out by entry number. Against the
  // pinned 2025-05-01, entry 3 is past its due date, entry 1 is due that very day and so not
  // overdue, and entry 2 has no due date.
  ASSERT_TRUE(tb::RecordLoan(m, 3, "Ann Lee", {2025, 3, 1}, tb::Date{2025, 4, 1}, "a, b").done());
  ASSERT_TRUE(tb::RecordLoan(m, 1, "Bo O'Hara", {2025, 4, 20}, tb::Date{2025, 5, 1}, "").done());
  ASSERT_TRUE(tb::RecordLoan(m, 2, "ann-lee", {2025, 4, 21}, {}, "").done());
  const tb::LoanBook book = tb::LoanBook::Read(m);
  auto list = [&](tb::LoanFilter f, bool csv) {
    return tb::LoansText(m, book, f, tb::Today(), csv);
  };
  // Builds an expected line apart from the code under test. The entry number is set right in 8
  // columns, and resize pads the other columns but would also cut a longer text. The blank in
  // place of OVERDUE is equally wide, so the borrowers line up.
  auto row = [](std::string entry, std::string number, std::string title, std::string lent,
                std::string due, bool overdue, std::string who) {
    number.resize(8, ' ');
    title.resize(40, ' ');
    due.resize(10, ' ');
    return std::string(8 - entry.size(), ' ') + entry + "  " + number + "  " + title + "  " + lent +
           "  " + due + (overdue ? "  OVERDUE  " : "           ") + who + "\n";
  };
  // The day of the loan is the one column row() does not pad, so the heading brings its own ten
  // characters.
  const std::string head =
      row("ENTRY", "CATALOG#", "TITLE", "LENT      ", "DUE", false, "BORROWER");
  EXPECT_EQ(list({}, false),
            head + row("1", "N1", "TITLE 1", "2025-04-20", "2025-05-01", false, "Bo O'Hara") +
                row("2", "N2", "TITLE 2", "2025-04-21", "", false, "ann-lee") +
                row("3", "N3", "TITLE 3", "2025-03-01", "2025-04-01", true, "Ann Lee"));
  EXPECT_EQ(list({.overdueOnly = true, .borrower = ""}, false),
            head + row("3", "N3", "TITLE 3", "2025-03-01", "2025-04-01", true, "Ann Lee"));
  // ANNLEE finds both "ann-lee" and "Ann Lee": case, spaces and hyphens do not count. The CSV form
  // also carries the note, quoted here because it holds a comma.
  EXPECT_EQ(list({.borrower = "ANNLEE"}, true),
            "entry,catalog_number,title,borrower,lent,due,overdue,note\n"
            "2,N2,TITLE 2,ann-lee,2025-04-21,,no,\n"
            "3,N3,TITLE 3,Ann Lee,2025-03-01,2025-04-01,yes,\"a, b\"\n");
  EXPECT_EQ(book.Overdue(tb::Today()), 1u);
}

// The check names what the loans file holds that is not a loan, a line cut
// short, and loans of entries that are deleted or not there; the figures
// count the entries in use on loan; a snapshot keeps the loans.
TEST(Loans, CheckStatisticsAndSnapshots) {
  Shelf s;
  ASSERT_TRUE(tb::RecordLoan(s.Music(), 1, "Ann", {2025, 3, 1}, tb::Date{2025, 4, 1}, "").done());
  ASSERT_TRUE(tb::RecordLoan(s.Music(), 2, "Bo", {2025, 3, 1}, tb::Date{2025, 6, 1}, "").done());
  // On the pinned day the loan due 2025-04-01 is overdue and the one due 2025-06-01 is not.
  tb::Statistics st = tb::GatherStatistics(s.Music());
  EXPECT_EQ(st.onLoan, 2u);
  EXPECT_EQ(st.overdue, 1u);
  EXPECT_NE(tb::StatisticsCsv(st).find("total,on loan,2,\ntotal,overdue,1,\n"), std::string::npos);
  // Taken while the file holds only the two good loans, so that restoring it at the end has to
  // undo the lines written by hand below.
  tb::SnapshotReport snap = tb::BackupCatalog(s.Music(), "");
  ASSERT_TRUE(snap.ok) << snap.error;
  const std::string kept = s.Loans();

  std::ofstream(s / "MUSIC.LON", std::ios::app)
      << "2025-03-01\tLEND\t5\tCy\t\t\n"   // deleted
      << "2025-03-01\tLEND\t40\tDi\t\t\n"  // past the end
      << "not a loan\n"
      << "2025-03-02\tLEND\t1\tEd\t\t\n"  // on loan already
      << "2025-03-02\tRETURN\t3\n"        // not on loan
      << "2025-03-03\tLEND\t3\tFay";      // cut short
  tb::CheckReport r = tb::CheckCatalog(s.Music());
  ASSERT_TRUE(r.checked) << r.error;
  // Only findings about loans are gathered, so others do not disturb the comparison. Their order
  // is compared too: ignored lines first, then the torn end, then loans whose entry is deleted or
  // absent.
  std::vector<std::string> found;
  for (const tb::Finding& f : r.findings)
    if (f.kind == tb::FindingKind::kLoan) found.push_back(tb::FindingText(f));
  EXPECT_EQ(found, (std::vector<std::string>{
                       "MUSIC.LON: LINE 5: NOT A LOAN OR A RETURN; IGNORED",
                       "MUSIC.LON: LINE 6: ENTRY 1 IS LENT BUT ON LOAN ALREADY; IGNORED",
                       "MUSIC.LON: LINE 7: ENTRY 3 IS RETURNED BUT NOT ON LOAN; IGNORED",
                       "MUSIC.LON: the last line (21 bytes) is cut short, a change that did not "
                       "finish; ignored",
                       "MUSIC.LON entry 5: on loan, but the entry is deleted (line 3)",
                       "MUSIC.LON entry 40: on loan, but there is no such entry (line 4)",
                   }));
  EXPECT_EQ(r.ExitStatus(), 1);
  // Entries 1, 2, 5 and 40 all have open loans now, but 5 is deleted and 40 does not exist, which
  // leaves two.
  EXPECT_EQ(tb::GatherStatistics(s.Music()).onLoan, 2u);  // in use only

  // The snapshot brings back the loans file as it was.
  tb::RestoreReport back = tb::RestoreSnapshot(s.paths, snap.path);
  ASSERT_TRUE(back.ok) << back.error;
  EXPECT_EQ(s.Loans(), kept);
}

}  // namespace
}  // namespace vellora::test

namespace vellora::test {
namespace {

// --lend, --return, --loans and --history on the command line: each change
// says what it did on standard error; refusals give 1, wrong use 2.
TEST(LoanCommands, LendReturnListAndHistory) {
  // Two catalogs, to show that each keeps its own loans. No day is pinned here, so the loans that
  // matter for the overdue list use days far in the past or future.
  Collection c;
  std::vector<EntrySeed> e = NumberedEntries(3);
  e[2].status = storage::status::kDeleted;
  c.Add("MUSIC.DAT", 1, e, KeyRule::None, true);
  c.Add("WANTS.DAT", 1, NumberedEntries(1));
  // The steps run in order on the same files, and later ones need what earlier ones recorded: the
  // refusal for entry 2 needs Ann Lee's loan, and the return dated 1999 needs Bo's. The expected
  // text is only a part of the output, so Bo's message can stop before the date of the run.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } steps[] = {
      {{"--lend", "2", "--to", "Ann Lee", "--date", "2000-03-01", "--due", "2000-04-01", "--note",
        "x, y"},
       0,
       "vellora-utility: ENTRY 2 OF MUSIC LENT TO Ann Lee ON 2000-03-01, DUE 2000-04-01.\n"},
      {{"--lend", "1", "--to=Bo", "--due", "9999-01-01"}, 0, "ENTRY 1 OF MUSIC LENT TO Bo ON "},
      {{"--lend", "2", "--to", "Cy"}, 1, "ON LOAN TO Ann Lee SINCE 2000-03-01; RETURN IT FIRST."},
      {{"--lend", "3", "--to", "Cy"}, 1, "ENTRY 3 OF MUSIC IS DELETED."},
      {{"--lend", "7", "--to", "Cy"}, 1, "MUSIC HAS NO ENTRY 7."},
      {{"--lend", "1", "--to", "Cy", "--catalog", "wants"}, 0, "ENTRY 1 OF WANTS LENT TO Cy"},
      {{"--lend", "2"}, 2, "--lend needs --to"},
      {{"--lend", "two", "--to", "Cy"}, 2, "--lend wants an entry number"},
      {{"--lend", "0", "--to", "Cy"}, 2, "--lend wants an entry number"},
      {{"--lend", "1", "--to", "Cy", "--due", "2001-02-29"}, 2, "--due wants a date YYYY-MM-DD"},
      {{"--lend", "1", "--to", "Cy", "--overdue"}, 2, "--overdue does not go with --lend"},
      {{"--lend", "1", "--to", "Cy", "--catalog", "A", "--catalog", "B"}, 2, "--catalog goes once"},
      {{"--return", "1", "--date", "1999-01-01"}, 1, "LIES BEFORE THE DAY OF THE LOAN"},
      {{"--return", "3"}, 1, "ENTRY 3 OF MUSIC IS NOT ON LOAN."},
      {{"--due", "2000-01-01"}, 2, "--due goes with --find, --move, --lend"},
  };
  for (const auto& k : steps) {
    std::string shown;
    // The arguments are joined only to name the step in a failure message.
    for (const std::string& a : k.args) shown += a + " ";
    ToolResult r = c.Run(k.args);
    EXPECT_EQ(r.status, k.status) << shown << r.output;
    EXPECT_NE(r.output.find(k.err), std::string::npos) << shown << r.output;
  }
  // Ten characters come before the first tab, the length of a date. Finding the text exactly there
  // checks the first line without naming the day of the run.
  EXPECT_EQ(c.Text("WANTS.LON").find("\tLEND\t1\tCy\t\t\n"), 10u);

  auto row = [](std::string entry, std::string number, std::string title, std::string lent,
                std::string due, bool overdue, std::string who) {
    number.resize(8, ' ');
    title.resize(40, ' ');
    due.resize(10, ' ');
    return std::string(8 - entry.size(), ' ') + entry + "  " + number + "  " + title + "  " + lent +
           "  " + due + (overdue ? "  OVERDUE  " : "           ") + who + "\n";
  };
  // Loans made without --date carry the current day, so the expected rows take it from the same
  // Today().
  const std::string today = tb::DateText(tb::Today());
  const std::string head =
      row("ENTRY", "CATALOG#", "TITLE", "LENT      ", "DUE", false, "BORROWER");
  const std::string one = row("1", "N1", "TITLE 1", today, "9999-01-01", false, "Bo");
  const std::string two = row("2", "N2", "TITLE 2", "2000-03-01", "2000-04-01", true, "Ann Lee");
  ToolResult r = c.Run({"--loans"}, false);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, head + one + two);
  EXPECT_EQ(c.Run({"--loans", "--overdue"}, false).output, head + two);
  EXPECT_EQ(c.Run({"--loans", "--borrower", "ann-lee", "--csv"}, false).output,
            "entry,catalog_number,title,borrower,lent,due,overdue,note\n"
            "2,N2,TITLE 2,Ann Lee,2000-03-01,2000-04-01,yes,\"x, y\"\n");
  // Cy's loan shows only here, and the MUSIC listing above does not have it.
  EXPECT_EQ(c.Run({"--loans", "--catalog", "WANTS"}, false).output,
            head + row("1", "N1", "TITLE 1", today, "", false, "Cy"));

  r = c.Run({"--return", "2", "--date", "2000-03-10"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output,
            "vellora-utility: ENTRY 2 OF MUSIC RETURNED ON 2000-03-10 (LENT TO Ann Lee SINCE "
            "2000-03-01).\n");
  // Ann Lee's loan leaves the listing once it is returned, while the history below still shows it
  // from start to end.
  EXPECT_EQ(c.Run({"--loans"}, false).output, head + one);
  r = c.Run({"--history", "2"}, false);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output,
            "2000-03-01  LENT TO Ann Lee, DUE 2000-04-01 (x, y)\n"
            "2000-03-10  RETURNED\n");
  r = c.Run({"--stats"}, false);
  // Bo's is the only loan still open in MUSIC, so the figure is 1.
  EXPECT_NE(r.output.find("ON LOAN" + std::string(27, ' ') + "1\n"), std::string::npos) << r.output;
  for (const char* help : {"--lend", "--return", "--history"}) {
    r = c.Run({help, "--help"}, false);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output.rfind(std::string("Usage: vellora-utility [--dir DIR] ") + help, 0), 0u)
        << r.output;
  }
  // A catalog another program has open is refused and keeps its loans file.
  const std::string before = c.Text("MUSIC.LON");
  // The lock lasts until the end of the test, so this part has to come after the runs that need
  // the catalog.
  storage::CatalogLock held;
  ASSERT_TRUE(held.Acquire(c.paths, storage::DeriveFileNames("MUSIC.DAT")));
  r = c.Run({"--lend", "1", "--to", "Di"});
  EXPECT_EQ(r.status, 1);
  // Entry 1 is already out to Bo, so this loan would be refused with status 1 even without the
  // lock. The message is what shows that the lock was the reason.
  EXPECT_NE(r.output.find("IN USE BY ANOTHER PROGRAM"), std::string::npos) << r.output;
  EXPECT_EQ(c.Text("MUSIC.LON"), before);
}

}  // namespace
}  // namespace vellora::test
