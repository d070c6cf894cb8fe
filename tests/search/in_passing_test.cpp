// Reports into a file taken in passing: the range listing (F3), the
// listing in title order (F4) and the indexed search write each entry into
// the file as they reach it, a block or a batch at a time, and show only
// the last one when the screen is looked at. A printed report shows each
// entry in turn; keys typed ahead are taken one by one in both. Both must
// show the same screen wherever they stop, with the same total, and the
// file must hold each entry's report, in the walk's order.
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <functional>

#include "harness/index_walk.h"
#include "search/search_fixture.h"
#include "session/pages.h"

namespace vellora::test {
namespace {

// Entries enough for several blocks of records and for more than one batch
// of the title listing; titles repeat, so equal keys are walked in entry
// order, and come in another order than the entries. Every 97th is
// deleted (the range listing lists it, the indexes leave it out).
CatalogSeed ListedCatalog(int entries) {
  CatalogSeed c = SearchCatalog(KeyRule::AsKept);
  for (int k = 1; k <= entries; ++k) {
    const std::string n = std::to_string(k);
    c.entries.push_back(
        {.title = "SONG " + std::to_string((k * 37) % 1000),
         .artist = "ARTIST " + n,
         .value = std::to_string(k % 13) + ".25",
         .number = "N" + n,
         .status = k % 97 == 0 ? storage::status::kDeleted : storage::status::kInUse});
  }
  return c;
}

std::string Dashes() { return std::string(79, '-'); }

// The written block of a COLLECTOR entry, and its entry line.
std::string WrittenBlock(const EntrySeed& e, int entry) {
  return Pad(e.title, 40) + " - " + Pad(e.artist, 35) + "\n" + " \n" +
         "   YEAR RELEASED: " + Pad(e.year, 4) + "     NOTE: " + Pad(e.note, 35) + "\n" +
         "  CATALOG NUMBER: " + Pad(e.number, 8) + "    ENTRY NUMBER: " + std::to_string(entry) +
         "          VALUE: $" + Pad(e.value, 8) + "\n" + Dashes() + "\n";
}
std::string WrittenLine(const EntrySeed& e, int) {
  return Pad(e.title, 33) + " - " + Pad(e.artist, 30) + "   " + Pad(e.number, 8) + "\n";
}

// The criteria header of a search for a title, as written.
std::string SearchHeader(const std::string& title) {
  return "LISTING OF SONGS THAT MATCH THE FOLLOWING:\n \n  CATALOG NUMBER: \n           TITLE: " +
         title +
         "\n          ARTIST: \n   YEAR RELEASED: \n            NOTE: \n           VALUE: "
         "\n\n\n\n\n";
}

// Every cell, colours too, and the cursor, apart from the report-file
// prompt beside the form.
void ExpectSameScreen(Harness& written, Harness& printed) {
  for (int row = 1; row <= 25; ++row) {
    const bool prompt = row == 10 || row == 11 || row == 13;
    for (int column = 1; column <= (prompt ? 49 : 80); ++column)
      ASSERT_EQ(written.CellAt(row, column), printed.CellAt(row, column))
          << row << "," << column << "\n"
          << written.Dump() << printed.Dump();
  }
  EXPECT_EQ(written.CursorRow(), printed.CursorRow());
  EXPECT_EQ(written.CursorColumn(), printed.CursorColumn());
  EXPECT_EQ(written.session().shell.currentEntry, printed.session().shell.currentEntry);
  EXPECT_EQ(written.session().load.valueTotal, printed.session().load.valueTotal);
  EXPECT_EQ(written.session().load.fieldText, printed.session().load.fieldText);
}

// The ways into a report that are taken in passing into a file, each with
// the keys that start it from the search screen (output mode chosen), the
// keys after the report file's name, and the entries it reports in order.
struct Way {
  const char* name;
  std::vector<std::string> start;  // before the file prompt, each typed once settled
  std::string after;               // after it (no prompt in print)
  std::function<std::vector<int>(Harness&)> order;
  std::string head;  // what the report opens with
  bool ends;         // ends on the search's end screen (else END OF LISTING)
};

std::vector<int> AllEntries(int entries) {
  std::vector<int> all(static_cast<size_t>(entries));
  for (int k = 1; k <= entries; ++k) all[size_t(k - 1)] = k;
  return all;
}

std::vector<int> TitleOrder(Harness& h) {
  std::vector<int> order;
  for (const auto& [key, entry] : WalkIndexFile(h.dir() / "MUSICX02.NDX"))
    if (entry > 0) order.push_back(entry);
  return order;
}

constexpr int kEntries = 17000;

std::vector<Way> Ways() {
  return {
      {"range listing",
       {"{F3}", "1{Enter}", std::to_string(kEntries) + "{Enter}"},
       "",
       [](Harness&) { return AllEntries(kEntries); },
       "",
       false},
      {"title listing",
       {"{F4}"},
       "{F2}",
       TitleOrder,
       "ALPHABETICAL LISTING OF ALL ENTRIES\n\n\n",
       true},
      {"indexed search", {"{Down}SONG 1", "{F6}"}, "", nullptr, SearchHeader("SONG 1"), true},
  };
}

// The entries the way reports, in order.
std::vector<int> OrderOf(const Way& w, Harness& h, const CatalogSeed& catalog) {
  if (w.order) return w.order(h);
  std::vector<int> order;
  for (const auto& [key, entry] : WalkIndexFile(h.dir() / "MUSICX02.NDX"))
    if (key.starts_with("SONG 1") && entry > 0 &&
        catalog.entries[size_t(entry - 1)].status == storage::status::kInUse)
      order.push_back(entry);
  return order;
}

TEST(ReportsInPassing, EndOnTheScreenAPrintedReportEndsOn) {
  const CatalogSeed catalog = ListedCatalog(kEntries);
  struct Mode {
    int file, printed;
    std::function<std::string(const EntrySeed&, int)> entry;
  };
  const Mode modes[] = {{kDisk, kContinuous, WrittenBlock}, {kLineDsk, kLineCp, WrittenLine}};
  for (const Way& w : Ways()) {
    for (const Mode& m : modes) {
      SCOPED_TRACE(std::string(w.name) + " " + std::to_string(m.file));
      auto run = [&](int mode, bool toFile) {
        auto h = StartOn(catalog);
        h->Type("3");
        PickMode(*h, mode);
        for (const std::string& keys : w.start) h->Type(keys);
        if (toFile) h->Type("{Enter}");
        if (!w.after.empty()) h->Type(w.after);
        return h;
      };
      auto printed = run(m.printed, false);
      auto written = run(m.file, true);
      if (w.ends) {
        // The indexed search stops at its last match: Esc ends it.
        if (written->Text(20, 48, 26) == "NO OTHER MATCHES IN INDEX.") {
          ExpectSameScreen(*written, *printed);
          written->Type("{Esc}");
          printed->Type("{Esc}");
        }
        ASSERT_TRUE(SearchEnded(*written)) << written->Dump();
      } else {
        ASSERT_EQ(written->Text(16, 48, 14), "END OF LISTING") << written->Dump();
      }
      ExpectSameScreen(*written, *printed);
      EXPECT_EQ(written->Text(13, 50, 30), "File name: MUSIC.DOC accepted.");
      const std::vector<int> order = OrderOf(w, *written, catalog);
      ASSERT_GT(order.size(), 300u);
      std::string expected = w.head;
      for (int n : order) expected += m.entry(catalog.entries[size_t(n - 1)], n);
      if (w.ends && m.file == kDisk) expected += written->Text(19, 48, 24) + "\n";
      EXPECT_EQ(FileText(*written, "MUSIC.DOC"), expected);
    }
  }
}

// Each way into a report file that fills up long before its end stops on
// the full disk's screen at the end of the block or batch in which the
// write failed: neither the end of the listing nor the end of the search
// follows the failure, and the walk has not gone on to its last entry.
TEST(ReportsInPassing, AFullDiskStopsEachWayBeforeItsEnd) {
  const CatalogSeed catalog = ListedCatalog(kEntries);
  for (const Way& w : Ways()) {
    SCOPED_TRACE(w.name);
    auto h = StartOn(catalog);
    h->Type("3");
    PickMode(*h, kDisk);
    for (const std::string& keys : w.start) h->Type(keys);
    // Room for the reports of a few dozen entries.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit capped = saved;
    capped.rlim_cur = 16 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &capped), 0);
    h->Type("{Enter}" + w.after);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(h->Text(1, 2, 18), "Your disk is full.") << h->Dump();
    EXPECT_NE(h->Text(16, 48, 14), "END OF LISTING");
    EXPECT_FALSE(SearchEnded(*h));
    const std::vector<int> order = OrderOf(w, *h, catalog);
    ASSERT_GT(order.size(), 300u);
    EXPECT_NE(h->session().shell.currentEntry, order.back()) << h->Dump();
  }
}

}  // namespace
}  // namespace vellora::test
