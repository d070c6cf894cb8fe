// Scenarios of the print/search screen and the sequential search, typed
// through the headless harness on catalogs written record by record: which
// entries a search finds, the keys at a shown match and during the scan, the
// deleted-entry search, and whole reports of a search.
#include <filesystem>
#include <set>

#include "search/search_fixture.h"
#include "session/pages.h"

namespace vellora::test {
namespace {

using Keys = std::string;
using Entries = std::vector<int>;

struct FindCase {
  std::string name;
  std::vector<Keys> keys;  // typed on the search screen, one call each
  Entries found;
};

// Starts a MONITOR search with the criteria typed by `keys` and returns the
// entries it shows, in order; fails unless the search ran to its end.
Entries Found(Harness& h, const std::vector<Keys>& keys) {
  h.Type("3");
  for (const Keys& k : keys) h.Type(k);
  h.Type("{F6}");
  Entries shown = ShownMatches(h);
  EXPECT_TRUE(SearchEnded(h)) << h.Dump();
  return shown;
}

void ExpectFinds(const CatalogSeed& catalog, const std::vector<FindCase>& cases) {
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = StartOn(catalog);
    EXPECT_EQ(Found(*h, c.keys), c.found);
  }
}

std::string Dashes() { return std::string(79, '-'); }

// ---------------------------------------------------------------------------
// What a criterion finds

TEST(SearchCriteria, ContainsComparesCharacterCodesAnywhereInTheWholeField) {
  CatalogSeed c = SearchCatalog();
  c.entries = {
      {.title = "ABBA GOLD", .artist = "ABBA", .year = "1969"},
      {.title = "Abba", .artist = "THE ABBA TRIBUTE", .year = "1990"},
      {.title = "CRAB CAKES", .artist = "THE CRABS", .year = "2019"},
      {.title = "ABC", .artist = "JACKSON 5", .year = "2008"},
      {.title = "AB C", .artist = "ELVIS", .year = "1888"},
      {.title = "ABBCA", .artist = "ELVIS", .year = "2020"},
  };
  ExpectFinds(
      c, {
             {"capitals AB", {Page1Keys({{slot::kTitle, "AB"}})}, {1, 3, 4, 5, 6}},
             {"Ab differs from AB", {Page1Keys({{slot::kTitle, "Ab"}})}, {2}},
             {"ab is in no title", {Page1Keys({{slot::kTitle, "ab"}})}, {}},
             // Cells 8, 9 and 12 of the title: the gap closes up to "ABC".
             {"typed with a gap", {"{Down}AB{Right}{Right}C"}, {4}},
             {"artist alone", {Page1Keys({{slot::kArtist, "ABBA"}})}, {1, 2}},
             // A criterion starting with a typed blank is not in force: the artist
             // alone decides (" AB" itself is in no title).
             {"leading typed blank",
              {Page1Keys({{slot::kTitle, " AB"}, {slot::kArtist, "ABBA"}})},
              {1, 2}},
             // The blanks that fill a stored field out are part of it.
             {"trailing blank meets the padding", {Page1Keys({{slot::kArtist, "S "}})}, {3, 5, 6}},
             {"year 19", {Page1Keys({{slot::kYearReleased, "19"}})}, {1, 2, 3}},
         });
}

TEST(SearchCriteria, LeadingEmptyCellClosesUpLikeAnyGap) {
  // A cell passed over with the arrow key holds nothing, so a title typed
  // from its second cell is the same criterion as one typed from the first.
  CatalogSeed c = SearchCatalog();
  c.entries = {{.title = "ABBA GOLD"}, {.title = "XAB"}, {.title = "A B"}};
  ExpectFinds(c, {{"from cell 9", {"{Down}{Right}AB"}, {1, 2}}});
}

TEST(SearchCriteria, ValueAndChartCompareNumbers) {
  CatalogSeed c = SearchCatalog();
  c.level = 3;
  auto song = [](std::string value, std::string chart, std::string yearEnd,
                 int status = storage::status::kInUse) {
    return EntrySeed{.title = "SONG",
                     .value = std::move(value),
                     .status = status,
                     .more = {{slot::kHighestChart, std::move(chart)},
                              {slot::kYearEndChart, std::move(yearEnd)}}};
  };
  c.entries = {
      song("10", "1", ""),
      song("10.00", "10", "20"),
      song("12.50", "", "3"),
      song("9.99", "0", ""),
      song("", "11", ""),
      song("0", "5", "0"),
      song("50", "3", "1", storage::status::kDeleted),
  };
  const Keys page2 = "{PgDn}";
  auto chart = [](int slotOfChart, const std::string& text) {
    std::string keys;
    for (int row = FirstFieldRow(2); row < FieldForSlot(slotOfChart)->row; row += 2)
      keys += "{Down}";
    return keys + text;
  };
  ExpectFinds(
      c,
      {
          {"value 10", {Page1Keys({{slot::kValue, "10"}})}, {1, 2, 3}},
          {"value 0: every entry in use", {Page1Keys({{slot::kValue, "0"}})}, {1, 2, 3, 4, 5, 6}},
          {"value ABC counts 0", {Page1Keys({{slot::kValue, "ABC"}})}, {1, 2, 3, 4, 5, 6}},
          {"highest chart 10", {page2, chart(slot::kHighestChart, "10")}, {1, 2, 6}},
          {"year-end chart 5", {page2, chart(slot::kYearEndChart, "5")}, {3}},
          {"value and chart together",
           {Page1Keys({{slot::kValue, "10"}}), page2, chart(slot::kHighestChart, "10")},
           {1, 2}},
      });
}

TEST(SearchCriteria, OnlyEntriesInUseAreFoundAndF7FindsOnlyTheDeleted) {
  CatalogSeed c = SearchCatalog();
  c.entries = {
      {.title = "GOLD"},
      {.title = "GOLD", .status = storage::status::kDeleted},
      {.title = "GOLD", .status = storage::status::kNone},
      {.title = "GOLD"},
      {.title = "GOLD", .status = storage::status::kDeleted},
      {.title = "GOLDEN", .status = storage::status::kDeleted},
  };
  struct Case {
    Keys start;
    Keys criteria;
    Entries found;
  };
  // F7 tests the status alone, whatever is typed.
  for (const Case& k : std::vector<Case>{{"{F6}", "{Down}GOLD", {1, 4}},
                                         {"{F8}", "{Down}GOLD", {1, 4}},
                                         {"{F7}", "{Down}XYZ", {2, 5, 6}}}) {
    SCOPED_TRACE(k.start);
    auto h = StartOn(c);
    h->Type("3");
    h->Type(k.criteria);
    h->Type(k.start);
    EXPECT_EQ(ShownMatches(*h), k.found);
    EXPECT_TRUE(SearchEnded(*h));
  }
}

TEST(SearchCriteria, CollectorSearchNeverTouchesThePageFiles) {
  CatalogSeed c = SearchCatalog();
  c.entries = {{.title = "ROAD"},
               {.title = "RIVER", .status = storage::status::kDeleted},
               {.title = "ROAD HOME", .value = "4"}};
  c.companions = false;
  auto h = StartOn(c);
  EXPECT_EQ(Found(*h, {"{Down}ROAD"}), (Entries{1, 3}));
  h->Type("x");  // the end screen's key
  h->Type("{F7}");
  EXPECT_EQ(ShownMatches(*h), Entries{2});
  EXPECT_TRUE(SearchEnded(*h));
  EXPECT_FALSE(h->FileExists("MUSIC.DA2"));
  EXPECT_FALSE(h->FileExists("MUSIC.DA3"));
}

// ---------------------------------------------------------------------------
// The block prefilter of a page-1 contains criterion gives what testing
// every record gives.

CatalogSeed PrefilterCatalog() {
  CatalogSeed c = SearchCatalog();
  const int n = 2000;
  for (int k = 1; k <= n; ++k)
    c.entries.push_back({.title = "FILLER " + std::to_string(k),
                         .artist = "NOBODY",
                         .value = "1",
                         .number = "F" + std::to_string(k)});
  auto at = [&](int k) -> EntrySeed& { return c.entries[size_t(k - 1)]; };
  at(1) = {.title = "MOON RIVER", .artist = "ANDY WILLIAMS"};         // first byte of the file
  at(2) = {.title = Pad("XX", 36) + "MOON", .artist = "KEITH MOON"};  // last 4 of the field
  at(3) = {.title = Pad("HARVEST", 38) + "MO", .artist = "ON AIR"};   // runs into the artist
  at(4) = {.title = "SUNRISE", .artist = "KEITH MOON"};
  at(5) = {.title = "SUNSET", .note = "MOON"};
  at(6) = {.title = "MOON DELETED", .status = storage::status::kDeleted};
  at(7) = {.title = "MOON UNUSED", .status = storage::status::kNone};
  at(8) = {.title = "BLUE"};  // its last two bytes are made "MO" below
  at(9) = {.title = "ON THE WATER"};
  at(10) = {.title = "HALF MOON", .artist = "KEITH"};
  at(11) = {.title = "CAT", .number = "MOON"};
  // The read-ahead holds 1820 records: these two lie on either side of the
  // first block's end.
  at(1820) = {.title = "MOON OVER BLOCK", .artist = "KEITH"};
  at(1821) = {.title = "NEW MOON"};
  at(n) = {.title = "LAST MOON"};
  return c;
}

TEST(SearchScan, PrefilteredScanFindsExactlyTheEntriesThatPass) {
  const CatalogSeed c = PrefilterCatalog();
  const std::vector<FindCase> cases = {
      {"title", {Page1Keys({{slot::kTitle, "MOON"}})}, {1, 2, 10, 1820, 1821, 2000}},
      {"artist", {Page1Keys({{slot::kArtist, "MOON"}})}, {2, 4}},
      {"note", {Page1Keys({{slot::kNote, "MOON"}})}, {5}},
      {"catalog number", {Page1Keys({{slot::kCatalogNumber, "MOON"}})}, {11}},
      {"title and artist",
       {Page1Keys({{slot::kTitle, "MOON"}, {slot::kArtist, "KEITH"}})},
       {2, 10, 1820}},
      {"title text only in artists", {Page1Keys({{slot::kTitle, "KEITH"}})}, {}},
      {"start of the record after the patched one", {Page1Keys({{slot::kTitle, "ON THE"}})}, {9}},
  };
  for (const FindCase& fc : cases) {
    SCOPED_TRACE(fc.name);
    auto h = StartOnChanged(c, [](Harness& hh) {
      // "MO" in the last bytes of record 8 and "ON" at the start of record 9:
      // the text runs across the records' boundary and is in no title.
      Bytes dat = hh.FileBytes("MUSIC.DAT");
      ApplyPatches(dat, storage::catalog::kRecordLength,
                   {{.record = 8, .offset = storage::catalog::kRecordLength - 2, .bytes = "MO"}});
      hh.WriteFile("MUSIC.DAT", dat);
    });
    EXPECT_EQ(Found(*h, fc.keys), fc.found);
  }
}

// A contains criterion of page 2 or 3 sifts its own file block by block; the
// entries found are those that pass every criterion, across the page file's
// blocks (5577 records of page 3) and with the text in other fields.
TEST(SearchScan, PageFilePrefilterFindsExactlyTheEntriesThatPass) {
  CatalogSeed c = SearchCatalog();
  c.level = 5;
  const int n = 5700;
  for (int k = 1; k <= n; ++k)
    c.entries.push_back(
        {.title = "FILLER",
         .more = {
             {slot::kLocation, "SHELF 1"}, {slot::kRotation, "LIGHT"}, {slot::kWriter, "NOBODY"}}});
  auto at = [&](int k) -> EntrySeed& { return c.entries[size_t(k - 1)]; };
  auto more = [](std::string location, std::string rotation, std::string writer) {
    return std::map<int, std::string>{{slot::kLocation, std::move(location)},
                                      {slot::kRotation, std::move(rotation)},
                                      {slot::kWriter, std::move(writer)}};
  };
  at(1) = {.title = "MOON", .more = more("SHELF 9", "HEAVY", "LENNON")};
  at(2) = {.title = "SUN", .more = more("X SHELF 9", "LIGHT", "NOBODY")};
  at(3) = {.title = "MOON",
           .status = storage::status::kDeleted,
           .more = more("SHELF 9", "HEAVY", "LENNON")};
  at(4) = {.title = "MOON", .more = more("SHELF 1", "SHELF 9", "SHELF 9")};  // in other fields
  at(5577) = {.title = "MOON", .more = more("SHELF 9", "LIGHT", "LENNON")};
  at(5578) = {.title = "RAIN", .more = more("SHELF 9", "HEAVY", "NOBODY")};
  at(n) = {.title = "MOON", .more = more("SHELF 99", "LIGHT", "LENNON")};
  auto onPage = [](int page, int fieldSlot, const std::string& text) {
    std::string keys;
    for (int p = 1; p < page; ++p) keys += "{PgDn}";
    for (int row = FirstFieldRow(page); row < FieldForSlot(fieldSlot)->row; row += 2)
      keys += "{Down}";
    return keys + text;
  };
  ExpectFinds(c, {
                     {"location", {onPage(3, slot::kLocation, "SHELF 9")}, {1, 2, 5577, 5578, n}},
                     {"location and title",
                      {Page1Keys({{slot::kTitle, "MOON"}}), onPage(3, slot::kLocation, "SHELF 9")},
                      {1, 5577, n}},
                     {"rotation", {onPage(3, slot::kRotation, "HEAVY")}, {1, 5578}},
                     {"writer", {onPage(2, slot::kWriter, "LENNON")}, {1, 5577, n}},
                     {"writer and location",
                      {onPage(2, slot::kWriter, "LENNON"), "{PgDn}",
                       [&] {
                         std::string keys;
                         for (int row = FirstFieldRow(3); row < FieldForSlot(slot::kLocation)->row;
                              row += 2)
                           keys += "{Down}";
                         return keys + "SHELF 9";
                       }()},
                      {1, 5577, n}},
                 });
}

// Number criteria sift the blocks too: a value criterion through the data
// file, a chart criterion through the page-2 file; every entry in use whose
// number passes is found, on both sides of the blocks' ends (1820 records of
// the data file, 1524 of the page-2 file), and none other.
TEST(SearchScan, NumberCriteriaSiftEveryRecordOfTheBlocks) {
  CatalogSeed c = SearchCatalog();
  c.level = 3;
  const int n = 3700;
  // Texts that pass and texts that do not, each taken in turn.
  const std::vector<std::string> values = {"59", "59.00", "  60", "100"},
                                 lowValues = {"58.99", "", "abc", "-70", "5 9", "1e2"},
                                 charts = {"3", " 2", "1"}, highCharts = {"4", "", "0", "x"};
  const std::set<int> edges = {1, 1524, 1525, 1820, 1821, 3048, 3049, 3640, n};
  Entries value59, chart3, both;
  for (int k = 1; k <= n; ++k) {
    const bool high = k % 25 == 0 || edges.count(k), top = k % 30 == 0 || edges.count(k);
    EntrySeed e{
        .title = "SONG " + std::to_string(k),
        .value = high ? values[size_t(k) % values.size()] : lowValues[size_t(k) % lowValues.size()],
        .more = {{slot::kHighestChart, top ? charts[size_t(k) % charts.size()]
                                           : highCharts[size_t(k) % highCharts.size()]}}};
    if (k % 11 == 0) e.status = storage::status::kDeleted;
    const bool inUse = e.status == storage::status::kInUse;
    if (inUse && high) value59.push_back(k);
    if (inUse && top) chart3.push_back(k);
    if (inUse && high && top) both.push_back(k);
    c.entries.push_back(std::move(e));
  }
  const std::string chartKeys = [] {
    std::string keys = "{PgDn}";
    for (int row = FirstFieldRow(2); row < FieldForSlot(slot::kHighestChart)->row; row += 2)
      keys += "{Down}";
    return keys + "3";
  }();
  ExpectFinds(c, {
                     {"value at least 59", {Page1Keys({{slot::kValue, "59"}})}, value59},
                     {"highest chart 3 at best", {chartKeys}, chart3},
                     {"both", {Page1Keys({{slot::kValue, "59"}}), chartKeys}, both},
                 });
}

// ---------------------------------------------------------------------------
// The search screen

TEST(SearchScreen, NothingTypedShowsNoEntryAndBringsTheScreenBackInMonitor) {
  CatalogSeed c = SearchCatalog();
  c.entries = {{.title = "ROAD", .value = "5"}};
  auto h = StartOn(c);
  h->Type("3");
  h->Type("{F2}");
  ASSERT_EQ(h->Text(25, 21, 10), "CONTINUOUS");
  h->Type("{F6}");
  EXPECT_TRUE(OnSearchScreen(*h)) << h->Dump();
  EXPECT_EQ(h->Text(25, 21, 10), "MONITOR   ");
  EXPECT_EQ(h->session().search.outputMode, OutputMode::Monitor);
  EXPECT_EQ(h->Text(6, 8, 4), std::string(4, '\xB1'));  // no title loaded
  EXPECT_EQ(h->session().load.valueTotal, 0);
}

TEST(SearchScreen, SixOutputSwitchesComeBackToMonitor) {
  CatalogSeed c = SearchCatalog();
  c.entries = {{.title = "ROAD"}};
  auto h = StartOn(c);
  h->Type("3");
  for (const char* name :
       {"CONTINUOUS", "SINGLE    ", "DISK      ", "LINE - CP ", "LINE - DSK", "MONITOR   "}) {
    h->Type("{F2}");
    EXPECT_EQ(h->Text(25, 21, 10), name);
  }
  // MONITOR is in force again: the match is shown in the form.
  h->Type("{Down}ROAD");
  h->Type("{F6}");
  EXPECT_EQ(h->Text(6, 8, 4), "ROAD");
  EXPECT_EQ(h->Text(25, 1, 19), " F1 - SEARCH AGAIN ");
}

TEST(SearchScreen, HelpLinesAndIndexMarkerAreGoneBesideTheMatchWhereverTheSearchStarts) {
  // The help and the marker stand on page 1; a search started from page 2
  // must not leave them beside the entry shown there.
  CatalogSeed c = SearchCatalog();
  c.level = 3;
  c.entries = {
      {.title = "SONG", .more = {{slot::kWriter, "LENNON"}}},
      {.title = "SONG", .status = storage::status::kDeleted, .more = {{slot::kWriter, "LENNON"}}}};
  struct Case {
    std::vector<Keys> keys;
    int shown;
  };
  const std::vector<Case> cases = {
      {{"{Down}SONG", "{F6}"}, 1},
      {{"{PgDn}", "LENNON", "{F6}"}, 1},
      {{"{PgDn}", "LENNON", "{F8}"}, 1},
      {{"{PgDn}", "{F7}"}, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.keys[k.keys.size() - 2] + k.keys.back());
    auto h = StartOn(c);
    h->Type("3");
    h->Type("{F1}");
    ASSERT_EQ(h->Text(23, 1, 18), " F9 - CLEAR SCREEN");
    for (const Keys& keys : k.keys) h->Type(keys);
    ASSERT_EQ(h->session().shell.currentEntry, k.shown);
    ASSERT_EQ(h->Text(6, 8, 4), "SONG");
    EXPECT_EQ(h->Text(20, 1, 49), std::string(49, ' '));
    EXPECT_EQ(h->Text(20, 50, 20), " PgDn - NEXT PAGE   ");
    for (int row = 21; row <= 23; ++row) EXPECT_EQ(h->Row(row), std::string(80, ' ')) << row;
  }
}

TEST(SearchScreen, F8ScansWithIndexingOnAndTheNextScreenHasTheIndexAgain) {
  CatalogSeed c = SearchCatalog(KeyRule::InUse);
  c.entries = {
      {.title = "ROAD", .value = "2"}, {.title = "RIVER"}, {.title = "ROAD HOME", .value = "3"}};
  auto h = StartOn(c);
  h->Type("3");
  ASSERT_EQ(h->Text(22, 1, 12), "[ INDEX ON ]");
  h->Type("{Down}ROAD");
  h->Type("{F8}");
  // The index walk never shows this; the scan does.
  EXPECT_EQ(h->Text(3, 63, 17), "SEQUENTIAL SEARCH");
  EXPECT_EQ(ShownMatches(*h), (Entries{1, 3}));
  EXPECT_EQ(h->Text(19, 48, 24), "TOTAL VALUE:        5.00");
  h->Type("x");
  EXPECT_TRUE(OnSearchScreen(*h));
  EXPECT_EQ(h->Text(22, 1, 12), "[ INDEX ON ]");
  EXPECT_TRUE(h->session().shell.indexingOn);
}

// ---------------------------------------------------------------------------
// A match shown in the form (MONITOR)

CatalogSeed MoonCatalog() {
  CatalogSeed c = SearchCatalog();
  c.entries = {
      {.title = "MOON RIVER",
       .artist = "ANDY WILLIAMS",
       .year = "1961",
       .note = "SIGNED",
       .value = "10.00",
       .number = "AW-1"},
      {.title = "SUN", .value = "3"},
      {.title = "BLUE MOON", .artist = "THE MARCELS", .value = "2.50"},
      {.title = "MOONLIGHT"},
      {.title = "RAIN", .value = "7"},
  };
  return c;
}

std::unique_ptr<Harness> MoonSearch() {
  auto h = StartOn(MoonCatalog());
  h->Type("3");
  h->Type("{Down}MOON");
  h->Type("{F6}");
  return h;
}

TEST(MonitorSearch, ShowsEachMatchOnceAndEndsWithTheTotal) {
  auto h = MoonSearch();
  EXPECT_EQ(h->session().shell.currentEntry, 1);
  EXPECT_EQ(h->Text(6, 8, 10), "MOON RIVER");
  EXPECT_EQ(h->Text(8, 9, 13), "ANDY WILLIAMS");
  EXPECT_EQ(h->Text(25, 1, 19), " F1 - SEARCH AGAIN ");
  EXPECT_EQ(h->Text(25, 27, 19), " F5 - SAVE CHANGES ");
  EXPECT_EQ(h->Text(25, 49, 17), " F9 - END SEARCH ");
  EXPECT_EQ(h->Text(1, 60, 18), " ENTRY:          1");
  h->Type("{F1}");
  EXPECT_EQ(h->session().shell.currentEntry, 3);
  EXPECT_EQ(h->Text(6, 8, 10), "BLUE MOON ");
  h->Type("{F1}");
  EXPECT_EQ(h->session().shell.currentEntry, 4);
  h->Type("{F1}");
  EXPECT_EQ(h->Text(18, 48, 22), "NO OTHER MATCHES FOUND");
  EXPECT_EQ(h->Text(19, 48, 24), "TOTAL VALUE:       12.50");
  EXPECT_EQ(h->Text(20, 48, 16), "Push any key... ");
  h->Type("x");
  EXPECT_TRUE(OnSearchScreen(*h));
  EXPECT_EQ(h->session().load.valueTotal, 0);
}

TEST(MonitorSearch, F2GoesOnForward) {
  auto h = MoonSearch();
  h->Type("{F2}");
  EXPECT_EQ(h->session().shell.currentEntry, 3);
  h->Type("{F2}");
  EXPECT_EQ(h->session().shell.currentEntry, 4);
  h->Type("{F2}");
  EXPECT_TRUE(SearchEnded(*h));
}

TEST(MonitorSearch, F9EndsTheSearchWithAClearedTotal) {
  auto h = MoonSearch();
  h->Type("{F9}");
  EXPECT_TRUE(OnSearchScreen(*h));
  EXPECT_EQ(h->session().load.valueTotal, 0);
  EXPECT_EQ(h->Text(6, 8, 4), std::string(4, '\xB1'));  // criteria and match gone
}

TEST(MonitorSearch, F5SavesTheChangeShowsTheEntryAgainAndTheScanGoesOn) {
  auto h = MoonSearch();
  const Bytes before = h->Record("MUSIC.DAT", storage::catalog::kRecordLength, 1);
  h->Type("{Down}HALF");
  h->Type("{F5}");
  const Bytes after = h->Record("MUSIC.DAT", storage::catalog::kRecordLength, 1);
  EXPECT_EQ(storage::GetText(after, storage::catalog::kTitle), Pad("HALF RIVER", 40));
  EXPECT_EQ(storage::GetInt16(after, storage::catalog::kStatus), storage::status::kInUse);
  for (storage::Field f : {storage::catalog::kArtist, storage::catalog::kValue,
                           storage::catalog::kNote, storage::catalog::kCatalogNumber,
                           storage::catalog::kNextEntry, storage::catalog::kPreviousEntry})
    EXPECT_EQ(storage::GetText(after, f), storage::GetText(before, f)) << f.offset;
  EXPECT_EQ(h->session().shell.currentEntry, 1);
  EXPECT_EQ(h->Text(6, 8, 10), "HALF RIVER");
  EXPECT_EQ(h->Text(25, 1, 19), " F1 - SEARCH AGAIN ");
  h->Type("{F1}");
  EXPECT_EQ(h->session().shell.currentEntry, 3);
}

// Saving a shown match counts it once in the total, with the value it was
// saved with: 10.00 changed to 20.00, then 2.50 and nothing, gives 22.50.
TEST(MonitorSearch, ASavedMatchCountsOnceWithItsNewValue) {
  auto h = MoonSearch();
  h->Type("{Up}2");  // VALUE is the last field: 10.00 becomes 20.00
  h->Type("{F5}");
  EXPECT_EQ(storage::GetText(h->Record("MUSIC.DAT", storage::catalog::kRecordLength, 1),
                             storage::catalog::kValue),
            Pad("20.00", 8));
  EXPECT_EQ(h->session().load.valueTotal, 20);
  h->Type("{F1}");
  h->Type("{F1}");
  h->Type("{F1}");
  EXPECT_EQ(h->Text(19, 48, 24), "TOTAL VALUE:       22.50");
}

TEST(MonitorSearch, F3PrintsTheShownEntry) {
  auto h = MoonSearch();
  h->Type("{F3}");
  EXPECT_EQ(h->PrinterText(),
            Pad("MOON RIVER", 40) + " - " + Pad("ANDY WILLIAMS", 35) + "\n" + "\n" +
                "    YEAR RELEASED: 1961     NOTE: " + Pad("SIGNED", 35) + "\n" +
                "   CATALOG NUMBER: AW-1         ENTRY NUMBER: 1    VALUE: $10.00   \n" + Dashes() +
                "\n");
  EXPECT_EQ(h->Text(22, 5, 15), std::string(15, ' '));
  // Still at the match: F1 goes on.
  h->Type("{F1}");
  EXPECT_EQ(h->session().shell.currentEntry, 3);
}

TEST(MonitorSearch, OnPageTwoF1GoesOnAndF9EndsTheListingAfterAKey) {
  CatalogSeed c = SearchCatalog();
  c.level = 3;
  c.entries = {{.title = "MOON", .value = "4", .more = {{slot::kWriter, "FIRST"}}},
               {.title = "MOON", .value = "1", .more = {{slot::kWriter, "SECOND"}}}};
  auto h = StartOn(c);
  h->Type("3");
  h->Type("{Down}MOON");
  h->Type("{F6}");
  h->Type("{PgDn}");
  EXPECT_EQ(h->Text(8, 9, 5), "FIRST");
  h->Type("{F1}");
  EXPECT_EQ(h->session().shell.currentEntry, 2);
  h->Type("{PgDn}");
  EXPECT_EQ(h->Text(8, 9, 6), "SECOND");
  h->Type("{F9}");
  EXPECT_EQ(h->Text(16, 48, 14), "END OF LISTING");
  EXPECT_EQ(h->Text(17, 48, 28), "Push any key to continue... ");
  h->Type("x");
  EXPECT_TRUE(OnSearchScreen(*h));
  EXPECT_EQ(h->session().load.valueTotal, 0);
}

// ---------------------------------------------------------------------------
// Keys during the scan. The key is typed with the F1 that sends the scan on
// from the first match; no later entry matches, so a key the scan ignored
// would leave the search at its end screen.

struct ScanPath {
  std::string name;
  Keys criterion;
};
// A title criterion is looked for through whole blocks; a value criterion
// makes the scan test every entry in use.
const std::vector<ScanPath> kScanPaths = {{"prefiltered", "{Down}MOON"},
                                          {"entry by entry", "{Down}{Down}{Down}{Down}{Down}10"}};

std::unique_ptr<Harness> AtFirstOfOneMatch(const ScanPath& path) {
  CatalogSeed c = SearchCatalog();
  c.entries.push_back({.title = "MOON", .value = "10"});
  for (int k = 2; k <= 40; ++k) c.entries.push_back({.title = "RAIN", .value = "1"});
  auto h = StartOn(c);
  h->Type("3");
  h->Type(path.criterion);
  h->Type("{F6}");
  EXPECT_EQ(h->session().shell.currentEntry, 1);
  return h;
}

TEST(ScanKeys, F8PausesUntilAKey) {
  for (const ScanPath& p : kScanPaths) {
    SCOPED_TRACE(p.name);
    auto h = AtFirstOfOneMatch(p);
    h->Type("{F1}{F8}");
    EXPECT_EQ(h->Text(25, 25, 16), "Push any key... ");
    EXPECT_EQ(h->Text(1, 60, 18), " ENTRY:          2");  // the entry the scan is at
    EXPECT_FALSE(SearchEnded(*h));
    h->Type("x");
    EXPECT_EQ(h->Text(25, 25, 16), std::string(16, ' '));
    EXPECT_TRUE(SearchEnded(*h));
    EXPECT_EQ(h->Text(19, 48, 24), "TOTAL VALUE:       10.00");
  }
}

TEST(ScanKeys, F9AbortsToTheSearchScreenAndTheNextTotalCountsNothingTwice) {
  for (const ScanPath& p : kScanPaths) {
    SCOPED_TRACE(p.name);
    auto h = AtFirstOfOneMatch(p);
    ASSERT_EQ(h->session().load.valueTotal, 10);
    h->Type("{F1}{F9}");
    EXPECT_TRUE(OnSearchScreen(*h)) << h->Dump();
    EXPECT_EQ(h->session().load.valueTotal, 0);
    h->Type(p.criterion);
    h->Type("{F6}");
    EXPECT_EQ(ShownMatches(*h), Entries{1});
    EXPECT_EQ(h->Text(19, 48, 24), "TOTAL VALUE:       10.00");
  }
}

TEST(ScanKeys, EscRestartsTheProgram) {
  for (const ScanPath& p : kScanPaths) {
    SCOPED_TRACE(p.name);
    auto h = AtFirstOfOneMatch(p);
    h->Type("{F1}{Esc}");
    EXPECT_EQ(h->Text(18, 30, 18), "Select a function:") << h->Dump();
  }
}

TEST(ScanKeys, F9DuringAFileReportEndsItWithoutATotal) {
  // Keys typed with the file name wait while the report is written: the
  // scan takes one at each entry in use and the load of each match one
  // more, and drops what is not its own. Every entry matches, so the two
  // keys before F9 go to entry 1 and its load, and F9 ends the search at
  // entry 2 with one block in the file.
  CatalogSeed c = SearchCatalog();
  constexpr size_t kEntries = 12000;
  for (size_t k = 1; k <= kEntries; ++k) c.entries.push_back({.title = "RAIN", .value = "1"});
  auto h = StartOn(c);
  h->Type("3");
  h->Type("{Down}{Down}{Down}{Down}{Down}0");
  PickMode(*h, kDisk);
  h->Type("{F6}");
  h->Type("{Enter}xx{F9}");
  EXPECT_TRUE(OnSearchScreen(*h)) << h->Dump();
  EXPECT_EQ(h->session().load.valueTotal, 0);
  const std::string doc = FileText(*h, "MUSIC.DOC");
  size_t blocks = 0;
  for (size_t at = doc.find("ENTRY NUMBER:"); at != std::string::npos;
       at = doc.find("ENTRY NUMBER:", at + 1))
    ++blocks;
  EXPECT_EQ(blocks, 1u);
  EXPECT_EQ(doc.find("TOTAL VALUE:"), std::string::npos);
}

// Keys typed ahead are taken as a scan polling at every entry in use takes
// them, one a poll: a pause typed after other keys comes at the entry in use
// that polls it, across entries not in use and the ends of blocks, on every
// path of the scan; keys the scan drops never reach the end screen's wait.
TEST(ScanKeys, KeysTypedAheadAreTakenOneAtEachEntryInUse) {
  // ADVANCED; entry 1 matches every criterion, the others none. Every third
  // entry from 3 is deleted and every seventh from 7 holds nothing.
  CatalogSeed c = SearchCatalog();
  c.level = 3;
  c.entries.push_back({.title = "MOON", .value = "10", .more = {{slot::kWriter, "LENNON"}}});
  for (int k = 2; k <= 4000; ++k) {
    const int status = k % 3 == 0   ? storage::status::kDeleted
                       : k % 7 == 0 ? 0
                                    : storage::status::kInUse;
    c.entries.push_back(
        {.title = "RAIN", .value = "1", .status = status, .more = {{slot::kWriter, "NOBODY"}}});
  }
  // The entry in use that takes the k-th key after entry 1.
  auto inUse = [&c](int k) {
    for (size_t n = 2; n <= c.entries.size(); ++n)
      if (c.entries[n - 1].status == storage::status::kInUse && --k == 0) return double(n);
    return 0.0;
  };
  const std::vector<ScanPath> paths = {
      {"data file sifted by text", "{Down}MOON"},
      {"data file sifted by number", "{Down}{Down}{Down}{Down}{Down}10"},
      {"page-2 file sifted", "{PgDn}LENNON"},
  };
  for (const ScanPath& p : paths) {
    for (int others : {0, 30, 2000}) {
      SCOPED_TRACE(p.name + ", F8 after " + std::to_string(others));
      auto h = StartOn(c);
      h->Type("3");
      h->Type(p.criterion);
      h->Type("{F6}");
      ASSERT_EQ(h->session().shell.currentEntry, 1) << h->Dump();
      h->Type("{F1}" + std::string(size_t(others), 'x') + "{F8}");
      EXPECT_EQ(h->Text(25, 25, 16), "Push any key... ");
      EXPECT_EQ(h->Text(1, 60, 18), EntryNumberText(inUse(others + 1)));
      h->Type("x");
      EXPECT_TRUE(SearchEnded(*h)) << h->Dump();
    }
    SCOPED_TRACE(p.name + ", keys dropped");
    auto h = StartOn(c);
    h->Type("3");
    h->Type(p.criterion);
    h->Type("{F6}");
    h->Type("{F1}abc");
    EXPECT_TRUE(SearchEnded(*h)) << h->Dump();
    h->Type("x");
    EXPECT_TRUE(OnSearchScreen(*h)) << h->Dump();
  }
}

// ---------------------------------------------------------------------------
// The deleted-entry search
// ---------------------------------------------------------------------------
// The deleted-entry search

CatalogSeed WithDeleted() {
  CatalogSeed c = SearchCatalog();
  c.entries = {
      {.title = "ONE", .value = "1"},
      {.title = "TWO", .value = "5", .status = storage::status::kDeleted},
      {.title = "THREE", .value = "1"},
      {.title = "FOUR", .value = "7", .status = storage::status::kDeleted},
  };
  return c;
}

// The deleted-entry search polls no key while it scans: F8 typed ahead
// waits for the first entry found.
TEST(DeletedSearch, KeysWaitForTheFirstEntryFound) {
  auto h = StartOn(WithDeleted());
  h->Type("3");
  h->Type("{F7}{F8}");
  EXPECT_EQ(h->session().shell.currentEntry, 2);
  EXPECT_EQ(h->Text(25, 1, 19), " F1 - SEARCH AGAIN ") << h->Dump();
  EXPECT_NE(h->Text(25, 25, 16), "Push any key... ");
}

TEST(DeletedSearch, F5AtAMatchBringsTheEntryBackIntoUse) {
  auto h = StartOn(WithDeleted());
  h->Type("3");
  h->Type("{F7}");
  EXPECT_EQ(h->session().shell.currentEntry, 2);
  EXPECT_EQ(h->Text(4, 60, 15), " ENTRY DELETED ");
  h->Type("{F5}");
  EXPECT_EQ(storage::GetInt16(h->Record("MUSIC.DAT", storage::catalog::kRecordLength, 2),
                              storage::catalog::kStatus),
            storage::status::kInUse);
  EXPECT_EQ(storage::GetText(h->Record("MUSIC.DAT", storage::catalog::kRecordLength, 2),
                             storage::catalog::kTitle),
            Pad("TWO", 40));
  // Shown again, now in use.
  EXPECT_EQ(h->session().shell.currentEntry, 2);
  EXPECT_EQ(h->Text(6, 8, 3), "TWO");
  EXPECT_EQ(h->Text(4, 60, 15), std::string(15, ' '));
  h->Type("{F1}");
  EXPECT_EQ(h->session().shell.currentEntry, 4);
  h->Type("{F1}");
  EXPECT_TRUE(SearchEnded(*h));
}

TEST(DeletedSearch, FileModeWithNoReportOpenAsksForTheFileFirst) {
  auto h = StartOn(WithDeleted());
  h->Type("3");
  PickMode(*h, kDisk);
  h->Type("{F7}");
  EXPECT_EQ(h->Text(10, 50, 28), "Enter drive and file name to");
  h->Type("{Enter}");
  EXPECT_TRUE(SearchEnded(*h)) << h->Dump();
  EXPECT_EQ(h->Text(19, 48, 24), "TOTAL VALUE:       12.00");
  const std::string doc = FileText(*h, "MUSIC.DOC");
  EXPECT_EQ(doc.find("LISTING OF SONGS"), std::string::npos);  // no criteria header
  EXPECT_NE(doc.find("ENTRY NUMBER: 2 "), std::string::npos);
  EXPECT_NE(doc.find("ENTRY NUMBER: 4 "), std::string::npos);
  EXPECT_EQ(doc.find("ENTRY NUMBER: 1 "), std::string::npos);
  EXPECT_NE(doc.find("TOTAL VALUE:       12.00\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Whole reports of a search with one match

// Code page 437 text as the report file holds it: É (144) in UTF-8.
std::string Utf8(std::string s) {
  for (size_t at = s.find('\x90'); at != std::string::npos; at = s.find('\x90', at + 2))
    s.replace(at, 1, "\xC3\x89");
  return s;
}

CatalogSeed CafeCatalog() {
  CatalogSeed c = SearchCatalog();
  c.entries = {
      {.title = "RAIN", .value = "3"},
      {.title = "CAF\x90 SOCIETY",
       .artist = "THE BAND",
       .year = "1970",
       .note = "MINT",
       .value = "25.50",
       .number = "CB-101"},
  };
  return c;
}

std::string Header(bool written, const std::string& title = "CAF") {
  return std::string("LISTING OF SONGS THAT MATCH THE FOLLOWING:\n") + (written ? " \n" : "\n") +
         "  CATALOG NUMBER: \n"
         "           TITLE: " +
         title +
         "\n"
         "          ARTIST: \n"
         "   YEAR RELEASED: \n"
         "            NOTE: \n"
         "           VALUE: \n"
         "\n\n\n\n";
}

// The written block of a COLLECTOR entry.
std::string WrittenBlock(const EntrySeed& e, int entry) {
  return Pad(e.title, 40) + " - " + Pad(e.artist, 35) + "\n" + " \n" +
         "   YEAR RELEASED: " + Pad(e.year, 4) + "     NOTE: " + Pad(e.note, 35) + "\n" +
         "  CATALOG NUMBER: " + Pad(e.number, 8) + "    ENTRY NUMBER: " + std::to_string(entry) +
         "          VALUE: $" + Pad(e.value, 8) + "\n" + Dashes() + "\n";
}

const std::string kCafeTitle = Pad("CAF\x90 SOCIETY", 40);
const std::string kCafeArtist = Pad("THE BAND", 35);

std::unique_ptr<Harness> CafeSearch(int modePresses) {
  auto h = StartOn(CafeCatalog());
  h->Type("3");
  h->Type("{Down}CAF");
  PickMode(*h, modePresses);
  h->Type("{F6}");
  return h;
}

TEST(SearchReport, DiskWritesHeaderBlockAndTotal) {
  auto h = CafeSearch(kDisk);
  h->Type("{Enter}");
  ASSERT_TRUE(SearchEnded(*h)) << h->Dump();
  EXPECT_EQ(h->Text(19, 48, 24), "TOTAL VALUE:       25.50");
  EXPECT_EQ(FileText(*h, "MUSIC.DOC"),
            Utf8(Header(true) + WrittenBlock(CafeCatalog().entries[1], 2) +
                 "TOTAL VALUE:       25.50\n"));
}

TEST(SearchReport, ContinuousPrintsHeaderBlockTotalAndFormFeed) {
  auto h = CafeSearch(kContinuous);
  ASSERT_TRUE(SearchEnded(*h)) << h->Dump();
  EXPECT_EQ(h->Text(19, 48, 24), "TOTAL VALUE:       25.50");
  EXPECT_EQ(h->PrinterText(),
            Utf8(Header(false) + kCafeTitle + " - " + kCafeArtist + "\n" + "\n" +
                 "    YEAR RELEASED: 1970     NOTE: " + Pad("MINT", 35) + "\n" +
                 "   CATALOG NUMBER: CB-101       ENTRY NUMBER: 2    VALUE: $25.50   \n" +
                 Dashes() + "\n" + "\n" + "TOTAL VALUE:       25.50\n" + "\f\n"));
}

TEST(SearchReport, LineDskWritesHeaderAndOneLineWithoutTotal) {
  auto h = CafeSearch(kLineDsk);
  h->Type("{Enter}");
  ASSERT_TRUE(SearchEnded(*h)) << h->Dump();
  EXPECT_EQ(FileText(*h, "MUSIC.DOC"), Utf8(Header(true) + kCafeTitle.substr(0, 33) + " - " +
                                            kCafeArtist.substr(0, 30) + "   CB-101  \n"));
}

// Matches spread over several blocks of records, the first entries of
// blocks among them, with entries after the last one.
CatalogSeed ManyBlocksCatalog() {
  CatalogSeed c = SearchCatalog();
  for (int k = 1; k <= 5000; ++k) {
    const std::string n = std::to_string(k);
    c.entries.push_back({.title = (k % 50 != 0 && k <= 4990 ? "RAIN " : "SONG ") + n,
                         .artist = "ARTIST " + n,
                         .value = std::to_string(k % 13) + ".25",
                         .number = "N" + n});
  }
  return c;
}

TEST(SearchReport, AFileReportEndsOnTheScreenAPrintedOneEndsOn) {
  // A report to a file takes its matches in passing and shows the last one
  // when the screen is looked at; a printed report shows each in turn. Both
  // must end on the same screen, with the same total.
  const CatalogSeed catalog = ManyBlocksCatalog();
  auto search = [&catalog](int mode, bool toFile) {
    auto h = StartOn(catalog);
    h->Type("3");
    h->Type("{Down}RAIN");
    PickMode(*h, mode);
    h->Type("{F6}");
    if (toFile) h->Type("{Enter}");
    EXPECT_TRUE(SearchEnded(*h)) << h->Dump();
    return h;
  };
  struct Case {
    int fileMode, printedMode;
    std::function<std::string(const EntrySeed&, int)> entry;
    bool total;
  };
  const Case cases[] = {
      {kDisk, kContinuous, WrittenBlock, true},
      {kLineDsk, kLineCp,
       [](const EntrySeed& e, int) {
         return Pad(e.title, 33) + " - " + Pad(e.artist, 30) + "   " + Pad(e.number, 8) + "\n";
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileMode);
    auto printed = search(c.printedMode, false);
    auto written = search(c.fileMode, true);
    // Every cell, colours too, apart from the file prompt beside the form.
    for (int row = 1; row <= 25; ++row) {
      const bool prompt = row == 10 || row == 11 || row == 13;
      for (int column = 1; column <= (prompt ? 49 : 80); ++column)
        ASSERT_EQ(written->CellAt(row, column), printed->CellAt(row, column))
            << row << "," << column << "\n"
            << written->Dump();
    }
    EXPECT_EQ(written->Text(13, 50, 30), "File name: MUSIC.DOC accepted.");
    EXPECT_EQ(written->CursorRow(), printed->CursorRow());
    EXPECT_EQ(written->CursorColumn(), printed->CursorColumn());
    EXPECT_EQ(written->session().shell.currentEntry, 4990);
    EXPECT_EQ(written->session().load.fieldText, printed->session().load.fieldText);
    // Each match's report, from its own records, in order.
    std::string expected = Header(true, "RAIN");
    for (size_t k = 1; k <= catalog.entries.size(); ++k)
      if (catalog.entries[k - 1].title.starts_with("RAIN"))
        expected += c.entry(catalog.entries[k - 1], static_cast<int>(k));
    if (c.total) expected += written->Text(19, 48, 24) + "\n";
    EXPECT_EQ(FileText(*written, "MUSIC.DOC"), expected);
  }
}

// A report into a file takes its matches in passing, block by block; a
// printed one shows each match and goes on from it, entry by entry. Keys
// typed ahead (one taken at each entry in use, one more at each match's
// load) bring a pause to the same entry in both, with the same screen, and
// the file holds the blocks of the matches before it.
TEST(SearchReport, APauseDuringAFileReportShowsWhatAPrintedOneShows) {
  const CatalogSeed catalog = ManyBlocksCatalog();  // RAIN but every 50th
  // 99 keys: entries 1 to 49 and their loads, then entry 50; F8 at 51.
  // 3761 keys: entries up to 1899 and the loads of the 1862 matching, F8
  // at 1900, past the end of the first block.
  for (const auto& [others, pauseAt] : {std::pair{99, 51}, std::pair{3761, 1900}}) {
    SCOPED_TRACE(others);
    const std::string keys = std::string(size_t(others), 'x') + "{F8}";
    auto search = [&catalog, &keys](int mode, bool toFile) {
      auto h = StartOn(catalog);
      h->Type("3");
      h->Type("{Down}RAIN");
      PickMode(*h, mode);
      if (toFile) {
        h->Type("{F6}");
        h->Type("{Enter}" + keys);
      } else {
        h->Type("{F6}z" + keys);  // the search's own poll as it starts takes z
      }
      EXPECT_EQ(h->Text(25, 25, 16), "Push any key... ") << h->Dump();
      return h;
    };
    auto printed = search(kContinuous, false);
    auto written = search(kDisk, true);
    EXPECT_EQ(written->Text(1, 60, 18), EntryNumberText(pauseAt));
    for (int row = 1; row <= 25; ++row) {
      const bool prompt = row == 10 || row == 11 || row == 13;
      for (int column = 1; column <= (prompt ? 49 : 80); ++column)
        ASSERT_EQ(written->CellAt(row, column), printed->CellAt(row, column))
            << row << "," << column << "\n"
            << written->Dump() << printed->Dump();
    }
    EXPECT_EQ(written->CursorRow(), printed->CursorRow());
    EXPECT_EQ(written->CursorColumn(), printed->CursorColumn());
    EXPECT_EQ(written->session().load.valueTotal, printed->session().load.valueTotal);
    std::string expected = Header(true, "RAIN");
    for (int k = 1; k < pauseAt; ++k)
      if (catalog.entries[size_t(k - 1)].title.starts_with("RAIN"))
        expected += WrittenBlock(catalog.entries[size_t(k - 1)], k);
    EXPECT_EQ(FileText(*written, "MUSIC.DOC"), expected);
  }
}

// Wherever the program waits for a key with a report file open, what the
// report holds so far is in the file, so that it can be looked at meanwhile.
TEST(SearchReport, WhatIsWrittenIsInTheFileWhileAKeyIsAwaited) {
  CatalogSeed songs = SearchCatalog(KeyRule::InUse);  // SONG 01 to SONG 40
  for (int k = 1; k <= 40; ++k)
    songs.entries.push_back(
        {.title = "SONG " + std::string(k < 10 ? "0" : "") + std::to_string(k)});
  const CatalogSeed beatles = BeatlesCatalog(KeyRule::InUse);
  // The second leaf of the title index (titles 19 to 36) claims more keys
  // than a block holds; an unusable catalog-number index leaves the title
  // index closed.
  auto damagedLeaf = [](Harness& h) { OverfillIndexBlock(h, "MUSICX02.NDX", 2); };
  auto unusable = [](Harness& h) { h.WriteFile("MUSICX01.NDX", Bytes{'j', 'u', 'n', 'k'}); };
  struct Shown {
    int row, column;
    std::string text;
  };
  struct Case {
    std::string name;
    const CatalogSeed& catalog;
    std::function<void(Harness&)> change;
    std::vector<Keys> keys;  // on the search screen in DISK mode, one call each
    Shown waiting;           // the text shown while the key is awaited
    std::string head;        // the report's first lines
    Entries written;         // the entries whose blocks follow
  };
  const Entries first18 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  const std::string title = "{Down}";
  const std::vector<Case> cases = {
      {"index walk at its end",
       beatles,
       {},
       {title + "BEA", "{F6}", "{Enter}"},
       {20, 48, "NO OTHER MATCHES IN INDEX."},
       Header(true, "BEA"),
       {3, 5, 2}},
      {"nothing in the index",
       beatles,
       {},
       {title + "ZZZ", "{F6}", "{Enter}"},
       {20, 48, "CAN'T FIND IN INDEX"},
       Header(true, "ZZZ"),
       {}},
      {"index error on the first step",
       beatles,
       unusable,
       {title + "BEA", "{F6}", "{Enter}"},
       {20, 1, "7660 - ERROR DETECTED IN SEARCHING INDEX"},
       Header(true, "BEA"),
       {}},
      {"index error on a later step",
       songs,
       damagedLeaf,
       {title + "SONG", "{F6}", "{Enter}"},
       {19, 1, "CAN'T FIND ANY OTHER MATCHING ENTRY IN INDEX."},
       Header(true, "SONG"),
       first18},
      {"pause of the scan",
       beatles,
       {},
       {title + "BEA", "{F8}", "{Enter}{F8}"},
       {25, 25, "Push any key... "},
       Header(true, "BEA"),
       {}},
      {"listing in title order, index error",
       songs,
       damagedLeaf,
       {"{F4}", "{Enter}", "{F2}"},
       {19, 1, "CAN'T READ THE INDEX FOR THE LISTING."},
       "ALPHABETICAL LISTING OF ALL ENTRIES\n\n\n",
       first18},
      // The load of each entry drops one key typed ahead; the listing's poll
      // takes the next.
      {"pause of the range listing",
       songs,
       {},
       {"{F3}", "1{Enter}", "3{Enter}", "{Enter}x{F9}"},
       {1, 59, "LISTING:"},
       "",
       {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = StartOnChanged(c.catalog, [&](Harness& hh) {
      if (c.change) c.change(hh);
    });
    if (h->Text(18, 1, 33) == "CAN'T USE and/or FIND THE INDEXES") h->Type("x");
    h->Type("3");
    PickMode(*h, kDisk);
    for (const Keys& k : c.keys) h->Type(k);
    const Shown& w = c.waiting;
    ASSERT_EQ(h->Text(w.row, w.column, int(w.text.size())), w.text) << h->Dump();
    std::string expected = c.head;
    for (int n : c.written) expected += WrittenBlock(c.catalog.entries[size_t(n - 1)], n);
    EXPECT_EQ(FileText(*h, "MUSIC.DOC"), expected);
  }
  // Esc during the scan leaves for the start-up pass and the main menu.
  auto h = StartOn(beatles);
  h->Type("3");
  PickMode(*h, kDisk);
  h->Type(title + "BEA");
  h->Type("{F8}");
  h->Type("{Enter}{Esc}");
  ASSERT_EQ(h->Text(18, 30, 18), "Select a function:") << h->Dump();
  EXPECT_EQ(FileText(*h, "MUSIC.DOC"), Header(true, "BEA"));
}

TEST(SearchReport, FilePromptRefusesBadNamesByAskingAgain) {
  auto h = CafeSearch(kDisk);
  for (const char* bad : {"REPORT.TXT", "ABCDEFGHI"}) {
    SCOPED_TRACE(bad);
    h->Type(std::string(bad) + "{Enter}");
    EXPECT_EQ(h->Text(10, 50, 28), "Enter drive and file name to");
    EXPECT_EQ(h->Text(11, 50, 29), "use for this report:         ");
    EXPECT_FALSE(SearchEnded(*h));
  }
  h->Type("MYLIST{Enter}");
  ASSERT_TRUE(SearchEnded(*h)) << h->Dump();
  EXPECT_EQ(h->Text(13, 50, 31), "File name: MYLIST.DOC accepted.");
  std::vector<std::string> docs;
  for (const auto& e : std::filesystem::directory_iterator(h->dir()))
    if (e.path().extension() == ".DOC" || e.path().extension() == ".TXT")
      if (e.path().filename() != "PRINTER.TXT") docs.push_back(e.path().filename().string());
  EXPECT_EQ(docs, std::vector<std::string>{"MYLIST.DOC"});
  const std::string doc = FileText(*h, "MYLIST.DOC");
  EXPECT_EQ(doc.rfind(Header(true), 0), 0u);
  EXPECT_NE(doc.find("TOTAL VALUE:       25.50\n"), std::string::npos);
}

}  // namespace
}  // namespace vellora::test
