// Screens of the read-only functions, in the catalog's colours and keys:
// Esc or F10 goes back, PgUp and PgDn page, F-keys act.
#include "utility/screens/screens.h"

#include <algorithm>
#include <cmath>

#include "platform/cp437.h"
#include "platform/error.h"
#include "storage/layout.h"
#include "toolbox/duplicates.h"
#include "toolbox/export.h"
#include "toolbox/stats.h"
#include "utility/screens/frame.h"

namespace vellora::toolbox {

namespace {

namespace st = storage::status;

constexpr uint8_t kFullBlock = 219, kLeftHalf = 221, kLightShade = 176;
Catalog OpenOrMessage(const PathResolver& paths, std::string& message) {
  try {
    return OpenCurrentCatalog(paths);
  } catch (const CatalogProblem& e) {
    message = std::string("CANNOT READ THE CATALOG: ") + e.what();
  } catch (const PlatformError& e) {
    message = std::string("CANNOT READ THE CATALOG: ") + e.what();
  }
  return {};
}

// Opens the catalog, shows `busy` under the title while `work` runs and
// returns what it returns; a catalog that cannot be read gives its reason.
template <class Work>
std::string BusyScreen(Frame& f, const std::string& title, const std::string& busy, Work work) {
  std::string message;
  Catalog cat = OpenOrMessage(f.paths, message);
  if (!message.empty()) return message;
  f.Begin(title, " ESC/F10 - BACK ");
  f.Line(10, busy);
  f.Show();
  try {
    return work(f, cat);
  } catch (const CatalogProblem& e) {
    return std::string("CANNOT READ THE CATALOG: ") + e.what();
  } catch (const PlatformError& e) {
    return std::string("CANNOT READ THE CATALOG: ") + e.what();
  }
}

// --- export -----------------------------------------------------------------

// The next entry from `from` in direction `step` that the export would
// write, or 0.
uint32_t NextExported(EntryReader& r, int64_t from, int step, bool withDeleted) {
  for (int64_t n = from; n >= 1 && n <= static_cast<int64_t>(r.total()); n += step) {
    int status = r.At(static_cast<uint32_t>(n)).status;
    if (status == st::kInUse || (withDeleted && status == st::kDeleted))
      return static_cast<uint32_t>(n);
  }
  return 0;
}

void DrawPreview(Frame& f, const Catalog& cat, EntryReader& r, uint32_t entry) {
  for (int row = 5; row <= 17; ++row) f.console.Blank(row, 1, 79);
  if (entry == 0) {
    f.console.PrintAt(5, 1, "NO ENTRY TO EXPORT.");
    return;
  }
  EntryRecords e = r.At(entry);
  f.console.PrintAt(5, 1,
                    "PREVIEW OF ENTRY " + std::to_string(entry) +
                        (e.status == st::kDeleted ? " (DELETED)" : " (IN USE)"));
  // Two columns of "LABEL  value": the labels are the catalog's own.
  std::vector<ExportColumn> columns = ExportColumns(cat);
  const size_t perColumn = (columns.size() + 1) / 2;
  for (size_t i = 0; i < columns.size(); ++i) {
    int row = 7 + static_cast<int>(i % perColumn);
    int column = i < perColumn ? 1 : 41;
    f.Glyphs(row, column, columns[i].label, 15);
    f.Glyphs(row, column + 16, StoredText(e.Of(columns[i].field->file), columns[i].field->record),
             23);
  }
}

}  // namespace

static std::string RunExportScreen(Frame& f) {
  std::string message;
  Catalog cat = OpenOrMessage(f.paths, message);
  if (!message.empty()) return message;
  std::string name = storage::UpperName(cat.names().catalogName) + ".CSV";
  bool withDeleted = false;
  bool forSpreadsheet = false;  // formula-like cells guarded
  std::vector<std::string> result;
  try {
    EntryReader reader(cat);
    uint32_t entry = NextExported(reader, 1, 1, withDeleted);
    for (;;) {
      f.Begin("EXPORT TO A CSV FILE",
              " F5-EXPORT  F2-DELETED  F3-FILE NAME  F4-SPREADSHEET  PGUP/DN-PREVIEW  ESC-BACK");
      f.Glyphs(3, 1,
               "CATALOG FILE: " + cat.names().catalogFileName + "   LEVEL: " + cat.levelName +
                   "   RECORDS: " + std::to_string(reader.total()),
               79);
      DrawPreview(f, cat, reader, entry);
      f.Glyphs(19, 1, "FILE NAME:       " + name, 79);
      f.console.PrintAt(
          20, 1, std::string("DELETED ENTRIES: ") + (withDeleted ? "WRITTEN TOO" : "LEFT OUT"));
      f.console.PrintAt(
          21, 1,
          std::string("FOR A SPREADSHEET: ") +
              (forSpreadsheet ? "FORMULA-LIKE CELLS GUARDED" : "NO (THE EXACT ROUND TRIP)"));
      for (size_t i = 0; i < result.size() && i < 2; ++i)
        f.Line(22 + static_cast<int>(i), result[i]);
      KeyCode key = f.Key();
      if (Frame::Leaves(key)) return {};
      if (Frame::Scan(key, scan::kPgDn)) {
        if (uint32_t n = NextExported(reader, int64_t{entry} + 1, 1, withDeleted)) entry = n;
      } else if (Frame::Scan(key, scan::kPgUp)) {
        if (uint32_t n = NextExported(reader, int64_t{entry} - 1, -1, withDeleted)) entry = n;
      } else if (Frame::FKey(key, 2)) {
        withDeleted = !withDeleted;
        if (entry == 0 || !withDeleted) entry = NextExported(reader, 1, 1, withDeleted);
      } else if (Frame::FKey(key, 4)) {
        forSpreadsheet = !forSpreadsheet;
        result.clear();
      } else if (Frame::FKey(key, 3)) {
        f.console.Blank(19, 18, 62);
        f.console.LocateShow(19, 18, true);
        std::string typed = storage::TrimRight(f.keyboard.ReadLine());
        if (!typed.empty() && typed.find('\x1B') == std::string::npos)
          name = storage::UpperName(typed);
        result.clear();
      } else if (Frame::FKey(key, 5)) {
        result.clear();
        f.Line(22, "EXPORTING...");
        ProgressLine progress;
        try {
          OutputFile out(f.paths.Resolve(name), cat);
          ExportReport r = ExportCsv(
              cat, withDeleted, [&](std::string_view piece) { out.Write(piece); },
              [&](uint64_t done, uint64_t total) {
                if (!progress.Due(done, total)) return;
                f.Line(22, "EXPORTING: " + progress.Text(done, total));
                f.Show();
              },
              forSpreadsheet);
          out.Commit();
          result = ExportSummary(r, name);
        } catch (const CatalogProblem& e) {
          result = {std::string("EXPORT FAILED: ") + e.what()};
        } catch (const PlatformError& e) {
          result = {std::string("EXPORT FAILED: ") + e.what()};
        }
      }
    }
  } catch (const CatalogProblem& e) {
    return std::string("CANNOT READ THE CATALOG: ") + e.what();
  } catch (const PlatformError& e) {
    return std::string("CANNOT READ THE CATALOG: ") + e.what();
  }
}

// --- duplicates ---------------------------------------------------------------

static std::string RunDuplicatesScreen(Frame& frame) {
  auto work = [&](Frame& f, const Catalog& cat) {
    std::vector<std::string> lines = DuplicatesLines(cat, FindDuplicates(cat));
    const std::string name = DefaultDuplicatesName(cat);
    std::string written = "REPORT WRITTEN TO " + name + ".";
    try {
      WriteLines(f.paths.Resolve(name), cat, lines);
    } catch (const std::exception& e) {
      written = std::string("THE REPORT COULD NOT BE WRITTEN: ") + e.what();
    }
    lines.insert(lines.begin() + 1, written);
    PageLines(f, "DUPLICATE ENTRIES", lines);
    return written;
  };
  return BusyScreen(frame, "DUPLICATE ENTRIES", "LOOKING FOR DUPLICATES...", work);
}

// --- statistics -----------------------------------------------------------------

namespace {

// One row of a chart page: a breakdown's title, a group with its bar, or a
// blank row between breakdowns.
struct ChartRow {
  const Breakdown* breakdown;  // null for the blank row
  const Tally* tally;          // null for the title row
  uint64_t max;                // the breakdown's largest count
};

constexpr int kNameWidth = 20, kBarColumn = 29, kBarWidth = 38;

// A bar of `count` against `max` in half cells: full blocks, a left half
// block for an odd half, and a light shade for the rest of the track.
std::string Bar(uint64_t count, uint64_t max) {
  int halves = max ? static_cast<int>(std::lround(2.0 * kBarWidth * static_cast<double>(count) /
                                                  static_cast<double>(max)))
                   : 0;
  if (count > 0 && halves == 0) halves = 1;
  std::string bar(static_cast<size_t>(halves / 2), static_cast<char>(kFullBlock));
  if (halves % 2) bar += static_cast<char>(kLeftHalf);
  bar.resize(kBarWidth, static_cast<char>(kLightShade));
  return bar;
}

// The statistics as bar charts, paged until Esc.
std::string ShowCharts(Frame& f, const Catalog& cat, const Statistics& s) {
  // Pages of rows 6-23: each breakdown starts with its title (after a
  // blank row unless at the top), and one that goes on to the next page has
  // its title there again.
  constexpr int kChartFirst = 6, kChartLast = 23, kPerPage = kChartLast - kChartFirst + 1;
  std::vector<std::vector<ChartRow>> pages(1);
  for (const Breakdown& b : s.breakdowns) {
    uint64_t max = 0;
    for (const Tally& t : b.groups) max = std::max(max, t.count);
    std::vector<const Tally*> tallies;
    for (const Tally& t : b.groups) tallies.push_back(&t);
    if (b.moreGroups) tallies.push_back(&b.rest);
    static const Tally kNothing{"NO ENTRIES IN USE", 0, 0};
    if (tallies.empty()) tallies.push_back(&kNothing);
    // A title needs room for itself and one group below it.
    if (pages.back().size() + 3 > static_cast<size_t>(kPerPage)) pages.emplace_back();
    if (!pages.back().empty()) pages.back().push_back({nullptr, nullptr, 0});
    pages.back().push_back({&b, nullptr, max});
    for (const Tally* t : tallies) {
      if (pages.back().size() == static_cast<size_t>(kPerPage)) {
        pages.emplace_back();
        pages.back().push_back({&b, nullptr, max});
      }
      pages.back().push_back({&b, t, max});
    }
  }
  size_t page = 0;
  const std::string summary =
      "IN USE: " + std::to_string(s.inUse) + "   DELETED: " + std::to_string(s.deleted) +
      "   VALUE TOTAL: " + Amount(s.valueTotal) + "   AVERAGE: " + Amount(s.average());
  for (;;) {
    f.Begin("STATISTICS OF " + cat.names().catalogFileName, " PGUP/PGDN - PAGE   ESC/F10 - BACK ");
    f.Glyphs(3, 1, summary, 79);
    f.console.PrintAt(4, 1, "CHARTS OF ENTRIES IN USE; VALUES AT THE RIGHT");
    f.Glyphs(4, 50,
             "ON LOAN: " + std::to_string(s.onLoan) + "  OVERDUE: " + std::to_string(s.overdue),
             30);
    f.console.PrintAt(24, 66,
                      "PAGE " + std::to_string(page + 1) + " OF " + std::to_string(pages.size()));
    int row = kChartFirst;
    for (const ChartRow& r : pages[page]) {
      const int at = row++;
      if (!r.breakdown) continue;
      if (!r.tally) {
        bool again =
            at == kChartFirst && page > 0 && pages[page - 1].back().breakdown == r.breakdown;
        f.Reverse();
        f.Glyphs(at, 1, " " + r.breakdown->title + (again ? " (MORE) " : " "), 20);
        f.Normal();
        f.console.PrintAt(at, 21, "ENTRIES");
        f.console.PrintAt(at, 75, "VALUE");
        continue;
      }
      const bool others = r.tally == &r.breakdown->rest;
      std::string name =
          others ? "(" + std::to_string(r.breakdown->moreGroups) + " OTHERS)" : r.tally->name;
      if (r.max == 0) {  // a breakdown with no groups
        f.console.PrintAt(at, 1, name);
        continue;
      }
      f.Glyphs(at, 1, name, kNameWidth);
      std::string count = std::to_string(r.tally->count);
      f.console.PrintAt(at, kBarColumn - 1 - static_cast<int>(count.size()), count);
      if (!others) {  // the others together have no bar: it would dwarf the rest
        f.Bars();
        f.console.PrintAt(at, kBarColumn, Bar(r.tally->count, r.max));
        f.Normal();
      }
      std::string value = Amount(r.tally->value);
      if (value.size() > 11) value = value.substr(0, 11);
      f.console.PrintAt(at, 80 - static_cast<int>(value.size()), value);
    }
    KeyCode key = f.Key();
    if (Frame::Leaves(key)) return {};
    if (Frame::Scan(key, scan::kPgDn) && page + 1 < pages.size()) ++page;
    if (Frame::Scan(key, scan::kPgUp) && page > 0) --page;
  }
}

}  // namespace

static std::string RunStatsScreen(Frame& frame) {
  return BusyScreen(frame, "STATISTICS", "COUNTING...", [&](Frame& f, const Catalog& cat) {
    return ShowCharts(f, cat, GatherStatistics(cat));
  });
}

// The line each screen leaves for the menu may name a file read from the
// settings, so it is made printable.
std::string ExportScreen(Frame& f) { return Printable(RunExportScreen(f)); }
std::string DuplicatesScreen(Frame& f) { return Printable(RunDuplicatesScreen(f)); }
std::string StatsScreen(Frame& f) { return Printable(RunStatsScreen(f)); }

}  // namespace vellora::toolbox
