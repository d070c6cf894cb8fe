// The lookup across catalogs: what matches (folded as the duplicates report
// folds), the keys held in memory against a scan of the file, the catalogs
// of the directory, the want list's marks and the listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "catalog_gen.h"
#include "storage/catalog_lock.h"
#include "storage/codec.h"
#include "toolbox/catalogs.h"
#include "toolbox/loans.h"
#include "toolbox/lookup.h"
#include "utility/collection_fixture.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
namespace tb = toolbox;
using Entries = std::vector<uint32_t>;

// Keeps the order of the matches, so comparing the result checks the order as well as the entries.
Entries EntriesOf(const std::vector<tb::LookupMatch>& m) {
  Entries out;
  for (const tb::LookupMatch& x : m) out.push_back(x.entry);
  return out;
}

// Entries 1-7 of MUSIC: the texts the cases below look for, a record of no
// entry (status 0 with text left in it) and one of another status.
std::vector<EntrySeed> MoonEntries() {
  // An entry's place in this list is its number in the catalog, and the expected results below
  // refer to it; add new ones at the end. M.O.O.N. RIVER is found by "moon" only because folding
  // drops the full stops.
  return {
      {.title = "MOONGLOW", .artist = "ARTIE SHAW", .number = "LP-101"},
      {.title = "Moonlight Serenade", .artist = "glenn miller", .number = "lp 202"},
      {.title = "BLUE MOO", .artist = "N. YOUNG", .number = "X1"},  // MOO|N across fields
      {.title = "M.O.O.N. RIVER", .number = "Z9"},
      {.title = "DELETED MOON", .number = "D5", .status = storage::status::kDeleted},
      {.title = "GHOST MOON", .status = storage::status::kNone},
      {.title = "ODD MOON", .status = 1},
  };
}

TEST(Lookup, MatchesCatalogNumberTitleAndArtistFolded) {
  Collection c;
  c.Add("MUSIC.DAT", 1, MoonEntries(), KeyRule::None, true);
  const tb::Catalog music = c.Open("MUSIC.DAT");
  const tb::LookupKeys keys = tb::ReadLookupKeys(music);
  // Seven records less GHOST MOON (no entry) and ODD MOON (status 1) leave five.
  EXPECT_EQ(keys.size(), 5u);  // entries in use and deleted only
  const struct {
    std::string typed;
    // The second list adds the deleted entry 5 wherever the text matches it; "d5" finds nothing
    // without it.
    Entries found, withDeleted;
  } cases[] = {
      {"moon", {1, 2, 4}, {1, 2, 4, 5}},
      {"M O-O.N", {1, 2, 4}, {1, 2, 4, 5}},
      {"moo", {1, 2, 3, 4}, {1, 2, 3, 4, 5}},
      {"lp101", {1}, {1}},
      {"LP 202", {2}, {2}},
      {"ARTIE-SHAW", {1}, {1}},
      {"Miller", {2}, {2}},
      {"n young", {3}, {3}},
      {"d5", {}, {5}},
      {"serenade glenn", {}, {}},  // title and artist are matched apart
      {"ghost", {}, {}},
      {"odd", {}, {}},
  };
  // Every case is put to both ways of searching, the keys in memory and the scan of the file, with
  // and without deleted entries. Whoever changes how one of them matches has to change the other.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.typed);
    // The caller folds the text once, and both searches take it already folded.
    const std::string text = tb::FoldedLookupText(k.typed);
    for (bool deleted : {false, true}) {
      std::vector<tb::LookupMatch> inMemory;
      keys.Find(text, deleted, inMemory);
      const Entries& want = deleted ? k.withDeleted : k.found;
      EXPECT_EQ(EntriesOf(inMemory), want) << "keys, deleted " << deleted;
      EXPECT_EQ(EntriesOf(tb::ScanCatalog(music, text, deleted)), want) << "scan";
      // Entry 5 is the only deleted one, so the flag must be set on it and on no other match.
      for (const tb::LookupMatch& m : inMemory) EXPECT_EQ(m.deleted, m.entry == 5);
    }
  }
  // Nothing to look for matches nothing.
  EXPECT_EQ(tb::FoldedLookupText("-- !"), "");
  // An empty text is contained in every string, so a plain substring search would return all
  // entries. Find has to treat it as a case of its own.
  std::vector<tb::LookupMatch> none;
  keys.Find("", true, none);
  EXPECT_TRUE(none.empty());
}

// A catalog large enough to be read and searched in pieces on several
// threads: the keys in memory and the scan give what a plain reading of
// every record gives.
TEST(Lookup, KeysAndScanAgreeWithEveryRecordOnALargeCatalog) {
  // The expected list is worked out here from the raw bytes of the file, without the keys or the
  // scan, so a match lost or doubled where two pieces meet would show as a difference.
  Collection c;
  tools::CatalogPlan plan;
  plan.dir = c.dir.path.string();
  plan.entries = 200000;
  plan.markEvery = 97;
  // Deleted records are spread through the file so that leaving them out is tested throughout, not
  // only at one place.
  plan.deleteEvery = 50;
  tools::WriteCatalog(plan);
  const tb::Catalog music = c.Open("MUSIC.DAT");
  const tb::LookupKeys keys = tb::ReadLookupKeys(music);
  const std::vector<uint8_t> data = ReadBytes(c / "MUSIC.DAT");
  // Folds one stored field and looks for the text in it. Folding each field afresh is slow, but it
  // does not rely on anything the keys keep.
  auto holds = [](std::span<const uint8_t> rec, storage::Field f, const std::string& text) {
    return tb::FoldedLookupText(tb::StoredText(rec, f)).find(text) != std::string::npos;
  };
  // The texts differ in length and kind: a word, a single letter, and "7 3", which folds to 73 and
  // so can match digits that stand together.
  for (const std::string typed : {"moonglow", "a", "7 3", "qz"}) {
    SCOPED_TRACE(typed);
    const std::string text = tb::FoldedLookupText(typed);
    Entries want;
    for (uint32_t n = 1; n <= plan.entries; ++n) {
      // Record n begins at (n - 1) times the record length, entry 1 at byte 0. The product is
      // taken in size_t so that the offset is not held to 32 bits.
      std::span<const uint8_t> rec(data.data() + (n - 1) * size_t(storage::catalog::kRecordLength),
                                   storage::catalog::kRecordLength);
      // Deleted entries are passed over because both searches below are asked to leave them out.
      if (storage::GetInt16(rec, storage::catalog::kStatus) != storage::status::kInUse) continue;
      // Each field is tested apart, as in the searches: a text running from the end of one field
      // into the next is no match.
      if (holds(rec, storage::catalog::kCatalogNumber, text) ||
          holds(rec, storage::catalog::kTitle, text) || holds(rec, storage::catalog::kArtist, text))
        want.push_back(n);
    }
    std::vector<tb::LookupMatch> found;
    keys.Find(text, false, found);
    // The order counts too: pieces searched on several threads must be put together again by entry
    // number.
    EXPECT_EQ(EntriesOf(found), want);
    EXPECT_EQ(EntriesOf(tb::ScanCatalog(music, text, false)), want);
  }
}

TEST(Lookup, CatalogsOfTheDirectoryAndNamesAsTyped) {
  Collection c;
  // The files are empty, since only their names are judged. jazz.dat and JAZZ.DAT are two files
  // where the file system tells case apart, yet the result holds the name once.
  for (const char* name : {"MUSIC.DAT", "jazz.dat", "WANTS.DAT", "MUSIC.DA2", "MUSIC.FRC",
                           "MUSIC.LON", "TOOLONGNAME.DAT", "A.B.DAT", "ROCK2.DAT", "JAZZ.DAT"})
    std::ofstream(c / name) << "";
  fs::create_directory(c / "DIR.DAT");
  // The names come back in capitals and sorted. Left out are other extensions, a name longer than
  // eight characters, one with a second full stop, and the directory DIR.DAT.
  EXPECT_EQ(tb::CatalogsInDirectory(c.paths),
            (std::vector<std::string>{"JAZZ.DAT", "MUSIC.DAT", "ROCK2.DAT", "WANTS.DAT"}));

  // A case without a file name is one that must be refused. Eight characters pass and nine do not;
  // a drive letter is kept, while a digit before the colon is refused.
  const struct {
    std::string typed;
    std::optional<std::string> file;
  } names[] = {
      {"jazz", "JAZZ.DAT"},
      {"JAZZ.DAT", "JAZZ.DAT"},
      {"a:jazz", "A:JAZZ.DAT"},
      {"ABCDEFGH", "ABCDEFGH.DAT"},
      {"ABCDEFGHI", {}},
      {"", {}},
      {"MY.CAT", {}},
      {"TWO WORDS", {}},
      {"A/B", {}},
      {".DAT", {}},
      {"1:X", {}},
  };
  for (const auto& n : names) EXPECT_EQ(tb::CatalogFileNameOf(n.typed), n.file) << n.typed;
}

// The same search is run under three settings: no want list chosen, JAZZ chosen, and JAZZ held by
// another lock.
TEST(Lookup, MarksTheWantListsEntriesAndLeavesOutACatalogInUse) {
  Collection c;
  c.Add("MUSIC.DAT", 1, {{.title = "MOONGLOW", .number = "M1"}}, KeyRule::None, true);
  c.Add("JAZZ.DAT", 1, {{.title = "MOON RIVER", .number = "J1"}});
  c.Add("WANTS.DAT", 1, {{.title = "MOONLIGHT", .number = "W1"}});
  // Each call builds its locks and lookup anew and drops them on return, so a changed want list
  // takes effect and no lock is left to stop the Acquire further down. The locks are declared
  // first because the lookup uses them.
  auto marks = [&] {
    tb::CatalogLocks locks(c.paths);
    tb::Lookup lookup(c.paths, locks);
    lookup.Load(tb::CatalogsInDirectory(c.paths), true);
    std::string out;
    for (const tb::LookupHit& h : lookup.Find("moon", false)) {
      const tb::LookupLine l = lookup.Line(h);
      out += l.catalogName + " " + std::string(l.title) + " " + l.Mark() + "; ";
    }
    // Messages about catalogs left out follow the entries, so one string shows both.
    for (const std::string& m : lookup.leftOut()) out += m;
    return out;
  };
  // Nothing has been chosen yet, and WANTS.DAT is the want list by default.
  EXPECT_EQ(tb::WantListFileName(c.paths), "WANTS.DAT");
  EXPECT_EQ(marks(), "JAZZ MOON RIVER OWNED; MUSIC MOONGLOW OWNED; WANTS MOONLIGHT WANTED; ");

  tb::ChooseWantList(c.paths, "JAZZ.DAT");
  EXPECT_EQ(c.Text("QUIRAN.WNT"), "JAZZ.DAT\n");
  // The mark follows the choice, not the name: WANTS now counts as owned like any other catalog.
  EXPECT_EQ(marks(), "JAZZ MOON RIVER WANTED; MUSIC MOONGLOW OWNED; WANTS MOONLIGHT OWNED; ");
  // A choice that does not read as a catalog's name is no choice.
  std::ofstream(c / "QUIRAN.WNT") << "NOT A.NAME\n";
  // The file's text is no catalog name, so the default applies again. That is why WANTS is marked
  // WANTED in the last check.
  EXPECT_EQ(tb::WantListFileName(c.paths), "WANTS.DAT");

  // Held by the test itself, in the place of another program. The lookup must go on with the
  // remaining catalogs.
  storage::CatalogLock held;
  ASSERT_TRUE(held.Acquire(c.paths, storage::DeriveFileNames("JAZZ.DAT")));
  EXPECT_EQ(marks(),
            "MUSIC MOONGLOW OWNED; WANTS MOONLIGHT WANTED; "
            "THE CATALOG JAZZ IS IN USE BY ANOTHER PROGRAM. IT IS LEFT OUT.");
}

// One line an entry, columns as wide as their fields; the location only at
// PROFESSIONAL; the loan with its dates; control codes from the file as
// their glyphs; the same as CSV.
TEST(Lookup, ListingAsTextAndCsv) {
  Collection c;
  c.Add("MUSIC.DAT", 5,
        {{.title = "MOONGLOW",
          .artist = "ARTIE SHAW",
          .year = "1938",
          .number = "LP-101",
          .more = {{slot::kLocation, "SHELF 2"}}},
         {.title = "MOON\x1B[2J", .artist = "CAF\x82", .number = "B\"2", .status = 9}},
        KeyRule::None, true);
  c.Add("WANTS.DAT", 1, {{.title = "BLUE MOON", .year = "1961", .number = "W1"}});
  // Fixes the day so that the loan due 2025-04-01 is overdue in both listings.
  tb::SetTodayForTests(tb::Date{2025, 5, 1});
  tb::LoanResult lent =
      tb::RecordLoan(c.Open("MUSIC.DAT"), 1, "Ann Lee", {2025, 3, 1}, tb::Date{2025, 4, 1}, "");
  ASSERT_TRUE(lent.done()) << lent.message;
  tb::CatalogLocks locks(c.paths);
  tb::Lookup lookup(c.paths, locks);
  lookup.Load(tb::CatalogsInDirectory(c.paths), false);
  // Deleted entries are asked for, so the record with status 9 is listed as well.
  const auto hits = lookup.Find("moon", true);
  ASSERT_EQ(hits.size(), 3u);
  // The width must not be less than the text's length: the difference is unsigned and would wrap
  // round to a huge count.
  auto pad = [](std::string s, size_t w) { return s + std::string(w - s.size(), ' '); };
  const std::string text = tb::LookupListing(lookup, hits, false, tb::Today());
  // Padding counts bytes while columns count characters. The arrow that stands for the escape code
  // takes three bytes in UTF-8, so that title is padded to 42 bytes to fill 40 columns.
  EXPECT_EQ(text, pad("CATALOG", 8) + "     ENTRY  MARK     CATALOG#  " + pad("TITLE", 40) + "  " +
                      pad("ARTIST", 35) + "  YEAR  LOCATION    LOAN\n" +
                      "MUSIC            1  OWNED    LP-101    " + pad("MOONGLOW", 40) + "  " +
                      pad("ARTIE SHAW", 35) +
                      "  1938  SHELF 2     ON LOAN TO Ann Lee SINCE 2025-03-01, DUE 2025-04-01, "
                      "OVERDUE\n" +
                      "MUSIC            2  DELETED  B\"2       " + pad("MOON\u2190[2J", 42) + "  " +
                      "CAF\u00e9\n" + "WANTS            1  WANTED   W1        " +
                      pad("BLUE MOON", 40) + "  " + std::string(35, ' ') + "  1961\n");
  EXPECT_EQ(text.find('\x1B'), std::string::npos);
  // Unlike the text, the CSV keeps status and mark apart: entry 2 is "deleted" and still "owned".
  // The quote in its number is doubled and the field put in quotes. Rows without a loan still end
  // in empty fields, so all have thirteen.
  EXPECT_EQ(tb::LookupListing(lookup, hits, true, tb::Today()),
            "catalog,entry,status,mark,catalog_number,title,artist,year_released,location,"
            "borrower,lent,due,overdue\n"
            "MUSIC,1,in use,owned,LP-101,MOONGLOW,ARTIE SHAW,1938,SHELF 2,Ann Lee,2025-03-01,"
            "2025-04-01,yes\n"
            "MUSIC,2,deleted,owned,\"B\"\"2\",MOON\u2190[2J,CAF\u00e9,,,,,,\n"
            "WANTS,1,in use,wanted,W1,BLUE MOON,,1961,,,,,\n");
  tb::SetTodayForTests(std::nullopt);
}

}  // namespace
}  // namespace vellora::test

namespace vellora::test {
namespace {

// --find on the command line: what it prints on standard output and on
// standard error, and its exit status: 0 found, 1 nothing, 2 wrong use.
TEST(FindCommand, ExitStatusAndOutputForFoundNothingAndWrongUse) {
  Collection c;
  c.Add("MUSIC.DAT", 1,
        {{.title = "MOONGLOW", .artist = "ARTIE SHAW", .year = "1938", .number = "M1"}},
        KeyRule::None, true);
  c.Add("WANTS.DAT", 1, {{.title = "Moonlight", .number = "W1"}});
  c.Add("JAZZ.DAT", 1, {{.title = "CAF\x82 NOIR", .number = "J1"}});
  // Builds a listing row as the command should print it: texts padded on the right, the entry
  // number set to the right in ten columns, trailing blanks dropped.
  auto line = [](std::string catalog, std::string entry, std::string mark, std::string number,
                 std::string title, std::string artist, std::string year) {
    catalog.resize(8, ' ');
    mark.resize(7, ' ');
    number.resize(8, ' ');
    // The width is in bytes, so a two-byte letter would shift the columns after it. The CAFÉ NOIR
    // row has only blanks after its title, and those are trimmed.
    title.resize(40, ' ');
    artist.resize(35, ' ');
    std::string l = catalog + std::string(10 - entry.size(), ' ') + entry + "  " + mark + "  " +
                    number + "  " + title + "  " + artist + "  " + year;
    while (l.back() == ' ') l.pop_back();
    return l + "\n";
  };
  const std::string head = line("CATALOG", "ENTRY", "MARK", "CATALOG#", "TITLE", "ARTIST", "YEAR");
  // Takes the line end off, adds the two last headings and ends the line again. The rows need no
  // such step, as no entry here has a location or a loan.
  const std::string heading = head.substr(0, head.size() - 1) + "  LOCATION    LOAN\n";
  const std::string moonglow = line("MUSIC", "1", "OWNED", "M1", "MOONGLOW", "ARTIE SHAW", "1938");
  const std::string moonlight = line("WANTS", "1", "WANTED", "W1", "Moonlight", "", "");
  // Expected even when nothing is found, whereas the text listing then prints nothing on standard
  // output.
  const std::string csvHead =
      "catalog,entry,status,mark,catalog_number,title,artist,year_released,location,borrower,"
      "lent,due,overdue\n";
  const struct {
    std::vector<std::string> args;
    int status;
    // An empty err means more than no expectation: the loop below then requires standard error to
    // be empty.
    std::string out, err;  // standard output exactly; a part of standard error
  } cases[] = {
      {{"--find", "moon"}, 0, heading + moonglow + moonlight, ""},
      {{"--find", "MOON", "--catalog", "wants"}, 0, heading + moonlight, ""},
      // Named catalogs are looked in in the order named, each once.
      {{"--find=m.o.o.n", "--catalog=WANTS.DAT", "--catalog", "music", "--catalog", "wants"},
       0,
       heading + moonlight + moonglow,
       ""},
      {{"--find", "caf\xC3\xA9"},
       0,
       heading + line("JAZZ", "1", "OWNED", "J1", "CAF\xC3\xA9 NOIR", "", ""),
       ""},
      {{"--find", "moon", "--csv", "--catalog", "WANTS"},
       0,
       csvHead + "WANTS,1,in use,wanted,W1,Moonlight,,,,,,,\n",
       ""},
      {{"--find", "zebra"}, 1, "", "vellora-utility: NOTHING FOUND.\n"},
      {{"--find", "zebra", "--csv"}, 1, csvHead, "NOTHING FOUND"},
      {{"--find", "moon", "--catalog", "nowhere"}, 1, "", "THERE IS NO CATALOG NOWHERE"},
      {{"--find", "-- !"}, 2, "", "THE TEXT HOLDS NO LETTER OR DIGIT TO LOOK FOR."},
      {{"--find", "\xF0\x9F\x98\x80"}, 2, "", "A CHARACTER THAT NO CATALOG CAN HOLD"},
      {{"--find"}, 2, "", "option --find needs a value"},
      {{"--find", "moon", "--catalog", "MY.CAT"}, 2, "", "is not a catalog's name"},
      {{"--find", "moon", "--overdue"}, 2, "", "--overdue does not go with --find"},
      {{"--find", "moon", "--stats"}, 2, "", "goes without the other functions"},
      {{"--find", "moon", "--loans"}, 2, "", "--find and --loans go one at a time"},
      {{"--catalog", "JAZZ"}, 2, "", "--catalog goes with --export-html, --find"},
  };
  for (const auto& k : cases) {
    std::string shown;
    for (const std::string& a : k.args) shown += a + " ";
    SCOPED_TRACE(shown);
    // Each case runs twice. The first run takes standard output alone and must match it exactly;
    // the second takes standard error with it and looks for the message.
    ToolResult out = c.Run(k.args, false);
    EXPECT_EQ(out.status, k.status);
    EXPECT_EQ(out.output, k.out);
    ToolResult both = c.Run(k.args, true);
    EXPECT_NE(both.output.find(k.err), std::string::npos) << both.output;
    // Every string contains the empty one, so the check above proves nothing here. Comparing the
    // joined output with standard output alone shows that no message was written.
    if (k.err.empty()) {
      EXPECT_EQ(both.output, k.out);
    }
  }
  // --help is answered even where --find still lacks its text, with status 0 and not the 2 of
  // wrong use.
  ToolResult help = c.Run({"--find", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.output.rfind("Usage: vellora-utility [--dir DIR] --find TEXT", 0), 0u)
      << help.output;
  // A catalog in use by another program is left out and named.
  storage::CatalogLock held;
  ASSERT_TRUE(held.Acquire(c.paths, storage::DeriveFileNames("WANTS.DAT")));
  ToolResult r = c.Run({"--find", "moon"});
  // MUSIC still gives a match, so a catalog left out does not change the exit status.
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("THE CATALOG WANTS IS IN USE BY ANOTHER PROGRAM. IT IS LEFT OUT."),
            std::string::npos)
      << r.output;
  // Moonlight stands only in WANTS, so its title would show that the locked catalog was read after
  // all.
  EXPECT_EQ(r.output.find("Moonlight"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace vellora::test
