// Scenarios of the indexed search: a normal search with a catalog-number,
// title or artist criterion walks that field's index from the first key at
// or after the typed text and stops where the field no longer holds it; the
// choice offered when the index gives no more; stepping back, saving a match
// and entries the walk must pass over.
#include <filesystem>

#include "search/search_fixture.h"

namespace vellora::test {
namespace {

using Entries = std::vector<int>;
using Criteria = std::vector<std::pair<int, std::string>>;

CatalogSeed Records() { return BeatlesCatalog(KeyRule::InUse); }

std::unique_ptr<Harness> Search(const CatalogSeed& c, const Criteria& criteria,
                                const std::string& start = "{F6}") {
  auto h = StartOn(c);
  h->Type("3");
  h->Type(Page1Keys(criteria));
  h->Type(start);
  return h;
}

bool AtEndOfIndexChoice(Harness& h) {
  return h.Text(21, 48, 26) == "Push ESC, F1, or any other" &&
         h.Text(22, 48, 29) == "key for non-indexed search...";
}

bool NoOtherMatchesInIndex(Harness& h) {
  return h.Text(20, 48, 26) == "NO OTHER MATCHES IN INDEX." && AtEndOfIndexChoice(h);
}

// The entries a MONITOR search shows, F1 after each, until the end-of-index
// choice or the end screen of a scan (both left waiting for their key).
Entries Walk(Harness& h) {
  Entries shown;
  while (!AtEndOfIndexChoice(h) && !SearchEnded(h) && !OnSearchScreen(h) && shown.size() < 50) {
    shown.push_back(int(h.session().shell.currentEntry));
    h.Type("{F1}");
  }
  return shown;
}

// ---------------------------------------------------------------------------
// Which index is walked and what it finds

TEST(IndexedSearch, WalksTheIndexOfTheFirstIndexedCriterionInKeyOrder) {
  struct Case {
    std::string name;
    Criteria criteria;
    std::string start;
    Entries found;
    bool indexed;  // ends at the end-of-index choice, not at a scan's end
  };
  const std::vector<Case> cases = {
      // THE BEATLES holds BEA too, but its key does not begin with it; the
      // walk stops at BEST OF and never reaches it.
      {"title", {{slot::kTitle, "BEA"}}, "{F6}", {3, 5, 2}, true},
      {"title, non-indexed", {{slot::kTitle, "BEA"}}, "{F8}", {1, 2, 3, 5}, false},
      // An artist walk would show 1 and 2; the title walk tests the artist.
      {"title and artist",
       {{slot::kTitle, "BEA"}, {slot::kArtist, "THE BEATLES"}},
       "{F6}",
       {2},
       true},
      {"artist", {{slot::kArtist, "THE BEATLES"}}, "{F6}", {1, 2, 4}, true},
      {"catalog number", {{slot::kCatalogNumber, "C-"}}, "{F6}", {2, 6, 4, 1}, true},
      // The artist comes before the catalog number: 1, 2, 4 in artist order,
      // not 2, 4, 1 in number order.
      {"catalog number and artist",
       {{slot::kCatalogNumber, "C-"}, {slot::kArtist, "THE BEATLES"}},
       "{F6}",
       {1, 2, 4},
       true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto h = Search(Records(), k.criteria, k.start);
    EXPECT_EQ(Walk(*h), k.found);
    if (k.indexed) {
      EXPECT_TRUE(NoOtherMatchesInIndex(*h)) << h->Dump();
      // The scan's marks belong to the scan alone.
      EXPECT_EQ(h->Text(3, 63, 17), std::string(17, ' '));
      EXPECT_NE(h->Text(25, 1, 12), " F8 - PAUSE ");
    } else {
      EXPECT_TRUE(SearchEnded(*h)) << h->Dump();
      EXPECT_EQ(h->Text(3, 63, 17), "SEQUENTIAL SEARCH");
    }
  }
}

TEST(IndexedSearch, LongTitleSeeksByItsFirstTwentyCharactersAndTestsAllOfThem) {
  // The first 20 characters of these titles are "THE VERY BEST OF THE",
  // so their keys are equal and come in entry order.
  CatalogSeed c = SearchCatalog(KeyRule::InUse);
  c.entries = {
      {.title = "THE VERY BEST OF THE EIGHTIES"}, {.title = "THE VERY BEST OF THE SEVENTIES"},
      {.title = "THE VERY BEST OF THE SIXTIES"},  {.title = "THE VERY BEST OF THE SEVENTIES II"},
      {.title = "TOP OF THE SEVENTIES"},
  };
  auto h = Search(c, {{slot::kTitle, "THE VERY BEST OF THE SEVE"}});
  // 1 and 3 hold the first 20 but not all 25: the walk goes on past them.
  EXPECT_EQ(Walk(*h), (Entries{2, 4}));
  EXPECT_TRUE(NoOtherMatchesInIndex(*h)) << h->Dump();
  EXPECT_EQ(h->session().search.searchText, "THE VERY BEST OF THE");
}

TEST(IndexedSearch, WalkPassesOverEntriesNotInUseAndEndsAtARecordPastTheFile) {
  // Title order: ABBEY ROAD 4, BEA 98, BEACH PARTY 3, BEAD GAME 5 (deleted),
  // BEATLES FOR SALE 2, BEAZ 99, BEAZZ TOP 7, BEST OF 6, THE BEATLES 1.
  // Records 98 and 99 lie past the end of the data file.
  CatalogSeed c = Records();
  c.keys = KeyRule::AsKept;
  c.entries[4] = {.title = "BEAD GAME", .value = "16", .status = storage::status::kDeleted};
  c.entries.push_back({.title = "BEAZZ TOP", .value = "64"});
  c.extraKeys = {{1, "BEA", 98}, {1, "BEAZ", 99}};
  auto h = Search(c, {{slot::kTitle, "BEA"}});
  // 98 as the first entry reached fails the status check and the walk goes
  // on; 99 holds no title, so the walk ends there and never reaches 7.
  EXPECT_EQ(Walk(*h), (Entries{3, 2}));
  EXPECT_TRUE(NoOtherMatchesInIndex(*h)) << h->Dump();
  h->Type("{Esc}");
  EXPECT_EQ(h->Text(19, 48, 24), "TOTAL VALUE:        6.00");
}

TEST(IndexedSearch, TheFirstStepPassesOverIndexEntriesWithoutAnEntryNumber) {
  // A foreign index holds keys with entry number 0 where the search begins:
  // "BEA" and "BEACH PARTY" come before the real BEACH PARTY 3.
  // The keys are written with stand-in numbers that are then zeroed in the
  // file, as no writer of ours stores a 0.
  CatalogSeed c = Records();
  c.extraKeys = {{1, "BEA", 0x5A5A5A5A}, {1, "BEACH PARTY", 0x5A5A5A5A}};
  auto h = StartOnChanged(c, [](Harness& hh) {
    Bytes ndx = hh.FileBytes("MUSICX02.NDX");
    int zeroed = 0;
    for (size_t i = 0; i + 4 <= ndx.size(); ++i)
      if (ndx[i] == 0x5A && ndx[i + 1] == 0x5A && ndx[i + 2] == 0x5A && ndx[i + 3] == 0x5A) {
        std::fill(ndx.begin() + long(i), ndx.begin() + long(i) + 4, 0);
        ++zeroed;
      }
    ASSERT_EQ(zeroed, 2);
    hh.WriteFile("MUSICX02.NDX", ndx);
  });
  h->Type("3");
  h->Type(Page1Keys({{slot::kTitle, "BEA"}}));
  h->Type("{F6}");
  EXPECT_EQ(Walk(*h), (Entries{3, 5, 2}));
  EXPECT_TRUE(NoOtherMatchesInIndex(*h)) << h->Dump();
}

TEST(IndexedSearch, ErrorOnTheFirstStepFallsBackToTheScan) {
  // An index file that cannot be used (not missing) leaves indexing on,
  // and the indexes after it closed: every title search, also the next one
  // from the same search screen, seeks in the closed index, reports the
  // code and scans.
  auto h = StartOnChanged(Records(), [](Harness& hh) {
    hh.WriteFile("MUSICX01.NDX", Bytes{'n', 'o', 't', ' ', 'a'});
  });
  ASSERT_EQ(h->Text(18, 1, 33), "CAN'T USE and/or FIND THE INDEXES") << h->Dump();
  h->Type("x");
  h->Type("3");
  for (int search = 1; search <= 2; ++search) {
    SCOPED_TRACE(search);
    ASSERT_EQ(h->Text(22, 1, 12), "[ INDEX ON ]");
    h->Type(Page1Keys({{slot::kTitle, "BEA"}}));
    h->Type("{F6}");
    EXPECT_EQ(h->Text(20, 1, 52), "7660 - ERROR DETECTED IN SEARCHING INDEX - CODE: 104");
    EXPECT_EQ(h->Text(22, 1, 39), "Push any key for non-indexed search... ");
    EXPECT_FALSE(h->session().shell.indexingOn);
    h->Type("x");
    EXPECT_EQ(h->Text(3, 63, 17), "SEQUENTIAL SEARCH");
    EXPECT_EQ(Walk(*h), (Entries{1, 2, 3, 5}));
    EXPECT_TRUE(SearchEnded(*h)) << h->Dump();
    h->Type("x");
  }
}

// With the feature on in the settings but an index file of the catalog
// missing at start-up, searches go without the indexes until the next
// start-up pass, as the menu's OFF says.
TEST(IndexedSearch, AMissingIndexFileMeansNoIndexedSearch) {
  const std::vector<std::vector<const char*>> missing = {
      {"MUSICX01.NDX", "MUSICX02.NDX", "MUSICX03.NDX"},
      {"MUSICX02.NDX", "MUSICX03.NDX"},
      {"MUSICX03.NDX"},
  };
  for (const auto& files : missing) {
    SCOPED_TRACE(files.front());
    auto h = StartOnChanged(Records(), [&](Harness& hh) {
      for (const char* f : files) std::filesystem::remove(hh.dir() / f);
    });
    ASSERT_EQ(h->Text(25, 42, 3), "OFF");
    for (const Criteria& criteria :
         {Criteria{{slot::kTitle, "BEA"}}, Criteria{{slot::kArtist, "BEATLES"}}}) {
      h->Type("3");
      EXPECT_EQ(h->Text(22, 1, 13), "[ INDEX OFF ]");
      h->Type(Page1Keys(criteria));
      h->Type("{F6}");
      EXPECT_EQ(h->Text(3, 63, 17), "SEQUENTIAL SEARCH") << h->Dump();
      EXPECT_EQ(Walk(*h),
                criteria[0].first == slot::kTitle ? (Entries{1, 2, 3, 5}) : (Entries{1, 2, 4}));
      EXPECT_TRUE(SearchEnded(*h)) << h->Dump();
      h->Type("x");
      h->Type("{Esc}");
    }
    EXPECT_TRUE(h->session().shell.indexingSetting);
  }
}

TEST(IndexedSearch, ErrorOnALaterStepRestartsTheProgram) {
  // 40 titles SONG 01 to SONG 40 fill leaves of 18 keys; the second leaf is
  // damaged, so the step after the 18th match fails.
  CatalogSeed c = SearchCatalog(KeyRule::InUse);
  for (int k = 1; k <= 40; ++k)
    c.entries.push_back({.title = "SONG " + std::string(k < 10 ? "0" : "") + std::to_string(k)});
  auto h = StartOnChanged(c, [](Harness& hh) { OverfillIndexBlock(hh, "MUSICX02.NDX", 2); });
  h->Type("3");
  PickMode(*h, kContinuous);
  h->Type(Page1Keys({{slot::kTitle, "SONG"}}));
  h->Type("{F6}");
  EXPECT_EQ(h->Text(19, 1, 55), "CAN'T FIND ANY OTHER MATCHING ENTRY IN INDEX.  CODE:213");
  EXPECT_EQ(h->Text(20, 1, 25), "Push any key for menu... ");
  EXPECT_EQ(h->session().shell.currentEntry, 18);
  h->Type("x");
  EXPECT_EQ(h->Text(18, 30, 18), "Select a function:") << h->Dump();
}

// ---------------------------------------------------------------------------
// Nothing more in the index: Esc, F1 or the sequential scan

TEST(EndOfIndex, NothingAtOrAfterTheTextAndEscEndsWithANoughtTotal) {
  auto h = Search(Records(), {{slot::kTitle, "ZZZ"}});
  EXPECT_EQ(h->Text(20, 48, 22), "CAN'T FIND IN INDEX   ");
  EXPECT_TRUE(AtEndOfIndexChoice(*h)) << h->Dump();
  h->Type("{Esc}");
  EXPECT_TRUE(SearchEnded(*h));
  EXPECT_EQ(h->Text(19, 48, 24), "TOTAL VALUE:        0.00");
  h->Type("x");
  EXPECT_TRUE(OnSearchScreen(*h));
}

TEST(EndOfIndex, AnyOtherKeyScansTheWholeCatalogFromTheFirstEntry) {
  struct Case {
    std::string name;
    std::string title;
    Entries walked;
    Entries scanned;
  };
  for (const Case& k : std::vector<Case>{
           {"after the walk", "BEA", {3, 5, 2}, {1, 2, 3, 5}},
           // Every title key sorts before TLES, yet two titles hold it.
           {"nothing at or after the text", "TLES", {}, {1, 2}},
       }) {
    SCOPED_TRACE(k.name);
    auto h = Search(Records(), {{slot::kTitle, k.title}});
    EXPECT_EQ(Walk(*h), k.walked);
    ASSERT_TRUE(AtEndOfIndexChoice(*h)) << h->Dump();
    h->Type("x");
    EXPECT_FALSE(h->session().shell.indexingOn);
    EXPECT_EQ(h->Text(3, 63, 17), "SEQUENTIAL SEARCH");
    for (int row = 20; row <= 22; ++row)
      EXPECT_EQ(h->Text(row, 48, 30), std::string(30, ' ')) << row;
    EXPECT_EQ(Walk(*h), k.scanned);
    EXPECT_TRUE(SearchEnded(*h)) << h->Dump();
    h->Type("x");
    EXPECT_EQ(h->Text(22, 1, 12), "[ INDEX ON ]");
  }
}

TEST(EndOfIndex, F1OpensANewEntryWithTheCriteriaAndF5SavesIt) {
  // The control file counts 6 entries, but record 7 is in use: the new entry
  // gets number 8.
  CatalogSeed c = Records();
  c.entries.push_back({.title = "LATE ENTRY"});
  c.count = 6;
  auto h = Search(
      c, {{slot::kTitle, "BEA"}, {slot::kArtist, "NEW ARTIST"}, {slot::kYearReleased, "1999"}});
  EXPECT_EQ(Walk(*h), Entries{});
  ASSERT_TRUE(NoOtherMatchesInIndex(*h)) << h->Dump();
  h->Type("{F1}");
  EXPECT_EQ(h->session().form.formMode, mode::kNewEntry);
  EXPECT_EQ(h->Text(1, 18, 26), " INFORMATION ENTRY SCREEN ");
  EXPECT_EQ(h->Text(1, 60, 18), " ENTRY:          8");
  EXPECT_EQ(h->Text(6, 8, 4), "BEA\xB1");
  EXPECT_EQ(h->Text(8, 9, 11), "NEW ARTIST\xB1");
  EXPECT_EQ(h->Text(10, 16, 4), "1999");
  h->Type("{Down}{Down}{Down}{Down}SAVED");  // the note
  h->Type("{F5}");
  const Bytes rec = h->Record("MUSIC.DAT", storage::catalog::kRecordLength, 8);
  EXPECT_EQ(storage::GetText(rec, storage::catalog::kTitle), Pad("BEA", 40));
  EXPECT_EQ(storage::GetText(rec, storage::catalog::kArtist), Pad("NEW ARTIST", 35));
  EXPECT_EQ(storage::GetText(rec, storage::catalog::kYearReleased), "1999");
  EXPECT_EQ(storage::GetText(rec, storage::catalog::kNote), Pad("SAVED", 35));
  EXPECT_EQ(storage::GetInt16(rec, storage::catalog::kStatus), storage::status::kInUse);
  // The new entry has its keys: the next title walk for BEA begins with it.
  h->Type("{Esc}");
  h->Type("3");
  h->Type(Page1Keys({{slot::kTitle, "BEA"}}));
  h->Type("{F6}");
  EXPECT_EQ(Walk(*h), (Entries{8, 3, 5, 2}));
}

// ---------------------------------------------------------------------------
// Keys at a match found through the index

TEST(IndexedMatch, F2StepsBackAndPastTheFirstMatchEndsTheWalk) {
  auto h = Search(Records(), {{slot::kTitle, "BEA"}});
  Entries shown;
  for (const char* k : {"{F1}", "{F1}", "{F2}", "{F2}"}) {
    shown.push_back(int(h->session().shell.currentEntry));
    h->Type(k);
  }
  shown.push_back(int(h->session().shell.currentEntry));
  EXPECT_EQ(shown, (Entries{3, 5, 2, 5, 3}));
  EXPECT_EQ(h->Text(6, 8, 11), "BEACH PARTY");
  // Before BEACH PARTY stands ABBEY ROAD, which does not hold BEA.
  h->Type("{F2}");
  EXPECT_TRUE(NoOtherMatchesInIndex(*h)) << h->Dump();
}

TEST(IndexedMatch, F2ToAnEntryThatFailsTheTestsGoesForwardAgain) {
  // Title BEA and artist THE BEATLES: only 2 passes. Back from it stands BEAT
  // STREET, which fails the artist test, so the walk goes forward to 2.
  auto h = Search(Records(), {{slot::kTitle, "BEA"}, {slot::kArtist, "THE BEATLES"}});
  ASSERT_EQ(h->session().shell.currentEntry, 2);
  h->Type("{F2}");
  EXPECT_EQ(h->session().shell.currentEntry, 2);
  EXPECT_EQ(h->Text(6, 8, 16), "BEATLES FOR SALE");
  h->Type("{F1}");
  EXPECT_TRUE(NoOtherMatchesInIndex(*h)) << h->Dump();
}

TEST(IndexedMatch, F5SavesTheMatchAndTheWalkStartsOverFromTheSearchText) {
  struct Case {
    std::string name;
    int steps;         // F1 presses before the change
    std::string edit;  // typed from the first field
    int savedEntry;
    storage::Field field;
    std::string stored;
    Entries after;  // shown from the next F1 on
  };
  const std::vector<Case> cases = {
      // The key stays: the walk begins again at BEACH PARTY.
      {"note changed at the second match",
       1,
       "{Down}{Down}{Down}{Down}SIGNED",
       5,
       storage::catalog::kNote,
       Pad("SIGNED", 35),
       {3, 5, 2}},
      // The old key goes and ZEACH PARTY gets one, so the walk for BEA no
      // longer reaches it.
      {"title changed at the first match",
       0,
       "{Down}Z",
       3,
       storage::catalog::kTitle,
       Pad("ZEACH PARTY", 40),
       {5, 2}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto h = Search(Records(), {{slot::kTitle, "BEA"}});
    for (int i = 0; i < k.steps; ++i) h->Type("{F1}");
    ASSERT_EQ(h->session().shell.currentEntry, k.savedEntry);
    h->Type(k.edit);
    h->Type("{F5}");
    EXPECT_EQ(storage::GetText(
                  h->Record("MUSIC.DAT", storage::catalog::kRecordLength, k.savedEntry), k.field),
              k.stored);
    // Shown again, still at the match.
    EXPECT_EQ(h->session().shell.currentEntry, k.savedEntry);
    EXPECT_EQ(h->Text(25, 1, 19), " F1 - SEARCH AGAIN ");
    h->Type("{F1}");
    EXPECT_EQ(Walk(*h), k.after);
    EXPECT_TRUE(NoOtherMatchesInIndex(*h)) << h->Dump();
  }
}

}  // namespace
}  // namespace vellora::test
