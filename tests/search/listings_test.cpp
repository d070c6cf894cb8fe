// Scenarios of the two listings of the search screen: F3 lists the entries
// of a range of numbers, F4 lists every entry in the order of one index.
#include <filesystem>

#include "search/search_fixture.h"

namespace vellora::test {
namespace {

using Entries = std::vector<int>;
constexpr int kLineCp = 4;  // F2 presses from MONITOR

// Entries titled SONG 01, SONG 02, ... worth 1 each.
CatalogSeed Numbered(int n, KeyRule keys = KeyRule::None) {
  CatalogSeed c = SearchCatalog(keys);
  for (int k = 1; k <= n; ++k) {
    std::string d = (k < 10 ? "0" : "") + std::to_string(k);
    c.entries.push_back({.title = "SONG " + d, .artist = "ARTIST " + d, .value = "1"});
  }
  return c;
}

// How the entry line of entry n of a catalog begins: its title in 33
// columns and the dash before the artist.
std::string LineStart(const CatalogSeed& c, int n) {
  return Pad(c.entries[size_t(n - 1)].title, 33) + " - ";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
    out.push_back(text.substr(from, at - from));
  if (from < text.size()) out.push_back(text.substr(from));
  return out;
}

// The titles that open the printed blocks (title, " - ", artist), in order.
std::vector<std::string> BlockTitles(const std::string& printed) {
  std::vector<std::string> titles;
  for (const std::string& line : Lines(printed))
    if (line.size() == 78 && line.substr(40, 3) == " - ")
      titles.push_back(line.substr(0, line.find_last_not_of(' ', 39) + 1));
  return titles;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool AtMainMenu(Harness& h) { return h.Text(18, 30, 18) == "Select a function:"; }
bool EndOfListing(Harness& h) {
  return h.Text(16, 48, 14) == "END OF LISTING" &&
         h.Text(17, 48, 28) == "Push any key to continue... ";
}

// ---------------------------------------------------------------------------
// The range listing (F3)

TEST(RangeListing, PromptsTakeOnlyNumbersWithinTheCatalog) {
  struct Answer {
    std::string keys;
    int refusedAt = 0;  // the prompt's row when the answer is refused
  };
  struct Case {
    std::string name;
    std::vector<Answer> answers;
    int first, last;
  };
  const std::string startPrompt = Pad("Entry # to start with: ", 30);
  const std::string endPrompt = Pad("Entry # to end with: ", 30);
  const std::vector<Case> cases = {
      {"start 0", {{"0{Enter}", 20}, {"50{Enter}"}, {"50{Enter}"}}, 50, 50},
      {"start 51", {{"51{Enter}", 20}, {"49{Enter}"}, {"50{Enter}"}}, 49, 50},
      {"end below the start", {{"10{Enter}"}, {"9{Enter}", 22}, {"12{Enter}"}}, 10, 12},
      {"end 51", {{"48{Enter}"}, {"51{Enter}", 22}, {"50{Enter}"}}, 48, 50},
      // ":" is the first code above "9"; function keys are above it too.
      {"keys above 9", {{"{F1}{F6}{Right}A:5{Enter}"}, {"{F3}Z9{Enter}"}}, 5, 9},
      {"fractions dropped", {{"2.7{Enter}"}, {"3.5{Enter}"}}, 2, 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto h = StartOn(Numbered(50));
    h->Type("3");
    PickMode(*h, kLineCp);
    h->Type("{F3}");
    ASSERT_EQ(h->Text(20, 48, 30), startPrompt);
    for (const Answer& a : k.answers) {
      SCOPED_TRACE(a.keys);
      h->Type(a.keys);
      if (a.refusedAt == 0) continue;
      EXPECT_EQ(h->Text(23, 48, 26), "THERE ARE ONLY 50 ENTRIES.");
      // Asked again, the refused answer gone.
      EXPECT_EQ(h->Text(a.refusedAt, 48, 30), a.refusedAt == 20 ? startPrompt : endPrompt);
    }
    ASSERT_TRUE(EndOfListing(*h)) << h->Dump();
    const std::vector<std::string> printed = Lines(h->PrinterText());
    ASSERT_EQ(printed.size(), size_t(k.last - k.first + 1));
    for (int n = k.first; n <= k.last; ++n)
      EXPECT_EQ(printed[size_t(n - k.first)].substr(0, 36), LineStart(Numbered(50), n));
    h->Type("x");
    EXPECT_TRUE(OnSearchScreen(*h));
  }
}

TEST(RangeListing, EscAtAPromptRestartsTheProgram) {
  struct Case {
    std::string name;
    std::vector<std::string> keys;
  };
  for (const Case& k :
       std::vector<Case>{{"start prompt", {"{Esc}"}}, {"end prompt", {"5{Enter}", "{Esc}"}}}) {
    SCOPED_TRACE(k.name);
    auto h = StartOn(Numbered(10));
    h->Type("3");
    h->Type("{F3}");
    for (const std::string& keys : k.keys) h->Type(keys);
    EXPECT_TRUE(AtMainMenu(*h)) << h->Dump();
  }
}

// Entry 3 is deleted and 4 was never saved but holds texts; the range
// listing takes every number as it comes.
CatalogSeed WithGaps() {
  CatalogSeed c = Numbered(5);
  c.entries[2].status = storage::status::kDeleted;
  c.entries[3].status = storage::status::kNone;
  return c;
}

TEST(RangeListing, MonitorShowsADeletedEntryAsDeletedAndGoesOn) {
  auto h = StartOn(WithGaps());
  h->Type("3");
  h->Type("{F3}");
  h->Type("2{Enter}");
  h->Type("3{Enter}");
  ASSERT_TRUE(EndOfListing(*h)) << h->Dump();
  EXPECT_EQ(h->Text(1, 59, 18), "LISTING:         3");
  EXPECT_EQ(h->Text(6, 8, 7), "SONG 03");
  EXPECT_EQ(h->Text(4, 60, 15), " ENTRY DELETED ");
  EXPECT_EQ(h->Text(25, 69, 12), " F10 - EXIT ");
  h->Type("x");
  EXPECT_TRUE(OnSearchScreen(*h));
}

TEST(RangeListing, PrintsEveryBlockOfTheRangeWithoutHeaderTotalOrFormFeed) {
  auto h = StartOn(WithGaps());
  h->Type("3");
  PickMode(*h, kContinuous);
  h->Type("{F3}");
  h->Type("2{Enter}");
  h->Type("4{Enter}");
  ASSERT_TRUE(EndOfListing(*h)) << h->Dump();
  const std::string printed = h->PrinterText();
  EXPECT_EQ(BlockTitles(printed), (std::vector<std::string>{"SONG 02", "SONG 03", "SONG 04"}));
  EXPECT_EQ(Count(printed, std::string(79, '-')), 3u);
  EXPECT_EQ(Count(printed, "\f"), 0u);
  EXPECT_EQ(Count(printed, "TOTAL"), 0u);
  EXPECT_EQ(Count(printed, "LISTING OF"), 0u);
}

TEST(RangeListing, LineModeFeedsTheSheetAfterFiftySixLinesAndNotAtTheEnd) {
  auto h = StartOn(Numbered(60));
  h->Type("3");
  PickMode(*h, kLineCp);
  h->Type("{F3}");
  h->Type("1{Enter}");
  h->Type("60{Enter}");
  ASSERT_TRUE(EndOfListing(*h)) << h->Dump();
  const std::vector<std::string> printed = Lines(h->PrinterText());
  ASSERT_EQ(printed.size(), 61u);
  for (size_t i = 0; i < printed.size(); ++i) {
    SCOPED_TRACE(i);
    if (i == 56) {
      EXPECT_EQ(printed[i], "\f");
      continue;
    }
    const size_t n = i < 56 ? i + 1 : i;
    EXPECT_EQ(printed[i].substr(0, 36), LineStart(Numbered(60), int(n)));
  }
}

// What a listing or an entry printed on its own wrote reaches the printer
// when it ends, form feed or not; nothing waits for the program's end.
TEST(PrintJobs, AreDeliveredWhenTheListingOrPrintedEntryEnds) {
  struct Case {
    const char* label;
    int mode;                       // F2 presses on the search screen
    std::vector<std::string> keys;  // from the search screen, each typed once settled
    const char* printedTitle;
  } cases[] = {
      {"range listing of blocks", kContinuous, {"{F3}", "2{Enter}", "3{Enter}"}, "SONG 03"},
      {"range listing of lines", kLineCp, {"{F3}", "2{Enter}", "3{Enter}"}, "SONG 03"},
      {"F3 at a match shown by a search", 0, {"SONG 02{F6}", "{F3}"}, "SONG 02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto h = StartOn(Numbered(4));
    h->Type("3");
    PickMode(*h, c.mode);
    h->Type(Page1Keys({{slot::kTitle, ""}}));
    for (const std::string& k : c.keys) h->Type(k);
    EXPECT_EQ(h->session().printer.pending(), "");
    const Bytes delivered = h->FileBytes("PRINTER.TXT");
    EXPECT_NE(std::string(delivered.begin(), delivered.end()).find(c.printedTitle),
              std::string::npos);
  }
  // F3 on the edit screen prints the entry shown there.
  auto h = StartOn(Numbered(4));
  h->Type("2");
  h->Type("4{Enter}");
  h->Type("{F3}");
  EXPECT_EQ(h->session().printer.pending(), "");
  const Bytes delivered = h->FileBytes("PRINTER.TXT");
  EXPECT_NE(std::string(delivered.begin(), delivered.end()).find("SONG 04"), std::string::npos);
}

TEST(RangeListing, KeysDuringTheListing) {
  // Each entry's load takes one key typed ahead and drops it; the listing's
  // own poll takes the next.
  struct Case {
    std::string name;
    std::string keys;  // typed with the last number
    bool ended;        // at the end of the listing, not back on the search screen
  };
  for (const Case& k : std::vector<Case>{{"Esc", "x{Esc}", false}, {"F9 pauses", "x{F9}", true}}) {
    SCOPED_TRACE(k.name);
    auto h = StartOn(Numbered(20));
    h->Type("3");
    PickMode(*h, kContinuous);
    h->Type("{F3}");
    h->Type("1{Enter}");
    h->Type("20{Enter}" + k.keys);
    EXPECT_FALSE(EndOfListing(*h));
    const size_t blocks = BlockTitles(h->PrinterText()).size();
    EXPECT_LT(blocks, 20u);
    if (k.ended) {
      h->Type("y");
      EXPECT_TRUE(EndOfListing(*h)) << h->Dump();
      EXPECT_EQ(BlockTitles(h->PrinterText()).size(), 20u);
    } else {
      EXPECT_TRUE(OnSearchScreen(*h)) << h->Dump();
      EXPECT_EQ(h->session().load.valueTotal, 0);
    }
  }
}

// ---------------------------------------------------------------------------
// The alphabetical listing (F4)

CatalogSeed Records() { return BeatlesCatalog(KeyRule::AsKept); }

// Types the criteria on the search screen, then F4 and the order key.
void StartAlphabetical(Harness& h, const std::vector<std::pair<int, std::string>>& criteria,
                       const std::string& order, int modeSwitches = 0) {
  h.Type("3");
  PickMode(h, modeSwitches);
  h.Type(Page1Keys(criteria));
  h.Type("{F4}");
  h.Type(order);
}

TEST(AlphabeticalListing, WithIndexingOffItSaysSoAndRestarts) {
  // The settings flag decides, whether or not index files are there; with
  // it on, an index file missing at start-up keeps indexing off until the
  // next start-up pass.
  struct Case {
    const char* name;
    bool filesThere;
    int flag;
    const char* removed;
  };
  for (const Case& k :
       {Case{"flag off, no files", false, 0, nullptr}, Case{"flag off, files", true, 0, nullptr},
        Case{"flag on, title file missing", true, 1, "MUSICX02.NDX"}}) {
    SCOPED_TRACE(k.name);
    CatalogSeed c = Records();
    if (!k.filesThere) c.keys = KeyRule::None;
    c.settings->indexingFlag = k.flag;
    auto h = StartOnChanged(c, [&](Harness& hh) {
      if (k.removed) std::filesystem::remove(hh.dir() / k.removed);
    });
    ASSERT_EQ(h->FileExists("MUSICX01.NDX"), k.filesThere);
    h->Type("3");
    ASSERT_EQ(h->Text(22, 1, 13), "[ INDEX OFF ]");
    h->Type("{F4}");
    EXPECT_EQ(h->Text(5, 10, 39), "INDEXING IS REQUIRED FOR THIS FUNCTION.");
    EXPECT_EQ(h->Text(10, 12, 25), "Push any key for menu... ");
    EXPECT_EQ(h->Dump().find("In order by"), std::string::npos);
    h->Type("x");
    EXPECT_TRUE(AtMainMenu(*h)) << h->Dump();
  }
}

TEST(AlphabeticalListing, WalksTheChosenIndexFromItsOwnCriterionOnly) {
  struct Case {
    std::string name;
    std::vector<std::pair<int, std::string>> criteria;
    std::string order;
    Entries listed;
  };
  const std::vector<Case> cases = {
      {"title order", {}, "{F2}", {4, 3, 5, 2, 6, 1}},
      // Begins at the first title at or after BEA and runs to the end.
      {"title order from BEA", {{slot::kTitle, "BEA"}}, "{F2}", {3, 5, 2, 6, 1}},
      {"title order, other criteria",
       {{slot::kArtist, "VARIOUS"}, {slot::kNote, "X"}},
       "{F2}",
       {4, 3, 5, 2, 6, 1}},
      {"title order from BEAT, artist typed",
       {{slot::kTitle, "BEAT"}, {slot::kArtist, "ANNETTE"}, {slot::kValue, "99"}},
       "{F2}",
       {5, 2, 6, 1}},
      {"catalog-number order", {}, "{F1}", {2, 6, 4, 1, 5, 3}},
      {"catalog-number order, title typed", {{slot::kTitle, "BEA"}}, "{F1}", {2, 6, 4, 1, 5, 3}},
      {"catalog-number order from C-2", {{slot::kCatalogNumber, "C-2"}}, "{F1}", {4, 1, 5, 3}},
      {"artist order from THE", {{slot::kArtist, "THE"}}, "{F3}", {1, 2, 4, 5, 6}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto h = StartOn(Records());
    h->Type("3");
    h->Type(Page1Keys(k.criteria));
    h->Type("{F4}");
    EXPECT_EQ(h->Text(19, 48, 24), "LIST ALL ENTRIES IN THE ");
    EXPECT_EQ(h->Text(20, 48, 14), "MUSIC CATALOG:");
    EXPECT_EQ(h->Text(21, 48, 31), "F1 - In order by catalog number");
    EXPECT_EQ(h->Text(22, 48, 22), "F2 - In order by title");
    EXPECT_EQ(h->Text(23, 48, 23), "F3 - In order by artist");
    h->Type("x");  // not an order: asked again
    EXPECT_EQ(h->Text(22, 48, 22), "F2 - In order by title");
    h->Type(k.order);
    EXPECT_EQ(ShownMatches(*h), k.listed);
    EXPECT_TRUE(SearchEnded(*h)) << h->Dump();
  }
}

TEST(AlphabeticalListing, ContinuousPrintsHeaderEveryBlockInIndexOrderAndTheTotal) {
  // A deleted entry keeps its keys and is listed like the others.
  CatalogSeed c = Records();
  c.entries.push_back({.title = "ANOTHER DAY", .value = "64", .status = storage::status::kDeleted});
  auto h = StartOn(c);
  StartAlphabetical(*h, {}, "{F2}", kContinuous);
  ASSERT_TRUE(SearchEnded(*h)) << h->Dump();
  EXPECT_EQ(h->Text(19, 48, 24), "TOTAL VALUE:      127.00");
  const std::string printed = h->PrinterText();
  EXPECT_EQ(printed.substr(0, 38), "ALPHABETICAL LISTING OF ALL ENTRIES\n\n\n");
  EXPECT_EQ(BlockTitles(printed),
            (std::vector<std::string>{"ABBEY ROAD", "ANOTHER DAY", "BEACH PARTY", "BEAT STREET",
                                      "BEATLES FOR SALE", "BEST OF", "THE BEATLES"}));
  const std::string end = std::string(79, '-') + "\n\nTOTAL VALUE:      127.00\n\f\n";
  ASSERT_GE(printed.size(), end.size());
  EXPECT_EQ(printed.substr(printed.size() - end.size()), end);
  EXPECT_EQ(Count(printed, "\f"), 1u);
}

TEST(AlphabeticalListing, LineModeCountsTheHeaderOnTheFirstSheet) {
  // Titles run backwards against the entry numbers: title order is 60 to 1.
  CatalogSeed c = Numbered(60, KeyRule::InUse);
  for (int k = 1; k <= 60; ++k) {
    const int d = 61 - k;
    c.entries[size_t(k - 1)].title = "SONG " + std::string(d < 10 ? "0" : "") + std::to_string(d);
  }
  auto h = StartOn(c);
  StartAlphabetical(*h, {}, "{F2}", kLineCp);
  ASSERT_TRUE(SearchEnded(*h)) << h->Dump();
  const std::vector<std::string> printed = Lines(h->PrinterText());
  // Three header lines and 53 entries fill the sheet; 7 more, then the feed
  // that ends the report.
  ASSERT_EQ(printed.size(), 3u + 53 + 1 + 7 + 1);
  EXPECT_EQ(printed[0], "ALPHABETICAL LISTING OF ALL ENTRIES");
  EXPECT_EQ(printed[1], "");
  EXPECT_EQ(printed[2], "");
  EXPECT_EQ(printed[3].substr(0, 36), LineStart(c, 60));
  EXPECT_EQ(printed[55].substr(0, 36), LineStart(c, 8));
  EXPECT_EQ(printed[56], "\f");
  EXPECT_EQ(printed[57].substr(0, 36), LineStart(c, 7));
  EXPECT_EQ(printed[63].substr(0, 36), LineStart(c, 1));
  EXPECT_EQ(printed[64], "\f");
}

TEST(AlphabeticalListing, EmptyIndexShowsNoEntryAndEnds) {
  // No title, so no title key.
  CatalogSeed c = SearchCatalog(KeyRule::AsKept);
  c.entries = {{.artist = "NOBODY", .value = "5"}, {.artist = "NOBODY AT ALL", .value = "5"}};
  auto h = StartOn(c);
  StartAlphabetical(*h, {}, "{F2}");
  ASSERT_TRUE(SearchEnded(*h)) << h->Dump();
  EXPECT_EQ(h->Text(1, 60, 8), "NO ENTRY");
  EXPECT_EQ(h->Text(19, 48, 24), "TOTAL VALUE:        0.00");
  h->Type("x");
  EXPECT_TRUE(OnSearchScreen(*h));
}

TEST(AlphabeticalListing, CriterionBeyondTheLastKeyIsNotFound) {
  auto h = StartOn(Records());
  StartAlphabetical(*h, {{slot::kTitle, "ZZZ"}}, "{F2}");
  EXPECT_EQ(h->Text(22, 1, 37), "NOT FOUND IN INDEX.  Push any key... ");
  EXPECT_FALSE(h->session().shell.indexingOn);
  h->Type("x");
  EXPECT_TRUE(OnSearchScreen(*h));
  EXPECT_EQ(h->Text(22, 1, 12), "[ INDEX ON ]");
}

TEST(AlphabeticalListing, EscOrF9BetweenEntriesGoesBackWithTheTotalCleared) {
  for (const std::string& k : {std::string("{Esc}"), std::string("{F9}")}) {
    SCOPED_TRACE(k);
    auto h = StartOn(Records());
    StartAlphabetical(*h, {}, "{F2}");
    ASSERT_EQ(h->session().shell.currentEntry, 4);
    ASSERT_EQ(h->session().load.valueTotal, 8);
    // F1 sends the listing on; the key waits for its poll before the next.
    h->Type("{F1}" + k);
    EXPECT_TRUE(OnSearchScreen(*h)) << h->Dump();
    EXPECT_EQ(h->session().load.valueTotal, 0);
  }
}

TEST(AlphabeticalListing, MissingIndexFileAtTheListingsOwnOpening) {
  // The listing opens the indexes again; a file gone since the start-up
  // pass leaves its index and those after it closed. (One missing at
  // start-up keeps indexing off: WithIndexingOffItSaysSoAndRestarts.)
  struct Case {
    std::string removed;
    std::string order;
  };
  for (const Case& k : std::vector<Case>{{"MUSICX02.NDX", "{F2}"},
                                         {"MUSICX02.NDX", "{F3}"},
                                         {"MUSICX01.NDX", "{F1}"},
                                         {"MUSICX03.NDX", "{F3}"}}) {
    SCOPED_TRACE(k.removed + " " + k.order);
    auto h = StartOn(Records());
    h->Type("3");
    ASSERT_EQ(h->Text(22, 1, 12), "[ INDEX ON ]");
    std::filesystem::remove(h->dir() / k.removed);
    h->Type("{F4}");
    EXPECT_EQ(h->Text(25, 1, 21), " THE INDEX IS OFF... ");
    EXPECT_EQ(h->Text(21, 48, 31), "F1 - In order by catalog number");
    h->Type(k.order);
    EXPECT_EQ(h->Text(20, 48, 26), "THERE IS NO INDEX FILE FOR");
    EXPECT_EQ(h->Text(21, 48, 23), "THE SELECTED DATA FILE.");
    EXPECT_EQ(h->Text(22, 48, 25), "Push any key for menu... ");
    h->Type("x");
    EXPECT_TRUE(AtMainMenu(*h)) << h->Dump();
  }
}

TEST(AlphabeticalListing, IndexReadErrorEndsTheListingWithItsCode) {
  // 60 title keys fill four leaves of 18 keys (blocks 1 to 4); the second
  // leaf claims more keys than a block holds.
  CatalogSeed c = Numbered(60, KeyRule::InUse);
  auto h = StartOnChanged(c, [](Harness& hh) { OverfillIndexBlock(hh, "MUSICX02.NDX", 2); });
  StartAlphabetical(*h, {}, "{F2}", kContinuous);
  EXPECT_EQ(h->Text(19, 1, 48), "CAN'T READ THE INDEX FOR THE LISTING.  CODE: 213");
  EXPECT_EQ(h->Text(20, 1, 16), "Push any key... ");
  EXPECT_EQ(BlockTitles(h->PrinterText()).size(), 18u);
  h->Type("x");
  EXPECT_TRUE(OnSearchScreen(*h)) << h->Dump();
}

// When a later index cannot be opened, indexing goes off, but the listing
// walks on through the index it chose.
TEST(AlphabeticalListing, AnIndexThatOpenedWalksOnWhenALaterOneIsMissing) {
  for (int switches : {0, kContinuous}) {
    SCOPED_TRACE(switches);
    auto h = StartOn(Records());
    h->Type("3");
    std::filesystem::remove(h->dir() / "MUSICX03.NDX");
    PickMode(*h, switches);
    h->Type("{F4}");
    h->Type("{F2}");
    if (switches == 0)
      EXPECT_EQ(ShownMatches(*h), (Entries{4, 3, 5, 2, 6, 1}));
    else
      EXPECT_EQ(BlockTitles(h->PrinterText()),
                (std::vector<std::string>{"ABBEY ROAD", "BEACH PARTY", "BEAT STREET",
                                          "BEATLES FOR SALE", "BEST OF", "THE BEATLES"}));
    EXPECT_TRUE(SearchEnded(*h)) << h->Dump();
  }
}

}  // namespace
}  // namespace vellora::test
