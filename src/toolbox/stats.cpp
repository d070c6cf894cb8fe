// Statistics of the current catalog, gathered in one pass.
#include "toolbox/stats.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <unordered_map>

#include "platform/cp437.h"
#include "platform/error.h"
#include "platform/work_pool.h"
#include "session/entry_load.h"
#include "storage/layout.h"
#include "toolbox/export.h"
#include "toolbox/loans.h"

namespace vellora::toolbox {

namespace cat = storage::catalog;
namespace st = storage::status;

namespace {

// Gathers counts and values from a catalog and lays them out as text or CSV. The entries are split
// into pieces, and each thread fills a partial result of its own, so the walk needs no locking.
// Afterwards the plain figures are added into the first partial, while the named groups of all
// partials are folded by spelling into shared maps and ranked. Loans are counted separately from
// the loan book against the data file. Both output forms read only the finished statistics and the
// catalog's names, so they can be made in either order.
constexpr int kYears = 10000;
const char* const kNoYear = "(NO YEAR)";
const char* const kNone = "(NONE)";

// Used both for the groups under their stored bytes and for the folded ones. The shown spelling
// stays empty until the folding sets it.
struct Group {
  uint64_t count = 0;
  double value = 0;
  uint32_t first = 0;  // the entry whose spelling is shown
  std::string shown;
};

// Together with the transparent comparison this lets a map be searched by a string view, without
// building a string for each lookup.
struct KeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using GroupMap = std::unordered_map<std::string, Group, KeyHash, std::equal_to<>>;

// A named breakdown's field and its titles.
// The title says "BY " and the field's label, the catalog's own where it
// has one.
struct Named {
  RecordFile file;
  storage::Field field;
  int labelIndex;  // -1 for the artist's fixed label
  const char* csvName;
};
// The order matters: a catalog's level selects a leading part of this table, and the same
// positions index the raw and folded maps.
constexpr Named kNamed[] = {
    {RecordFile::Catalog, cat::kArtist, -1, "artist"},
    {RecordFile::Advanced, storage::advanced::kLabel, label::kLabel, "label"},
    {RecordFile::Advanced, storage::advanced::kType, label::kType, "type"},
    {RecordFile::Professional, storage::professional::kLocation, label::kLocation, "location"},
};

// Gives how many leading rows of the named table apply, so rows whose file the level does not use
// are never read.
size_t NamedCount(const Catalog& c) { return c.professional() ? 4 : c.advanced() ? 3 : 1; }

// What one thread gathers over its share of the entries.
struct Partial {
  uint64_t inUse = 0, deleted = 0, other = 0, withValue = 0;
  double value = 0;
  std::vector<uint64_t> yearCount = std::vector<uint64_t>(kYears + 1, 0);  // last: no year
  std::vector<double> yearValue = std::vector<double>(kYears + 1, 0);
  // Keyed by the field's stored bytes, which costs no copy per entry; the
  // groups are folded by case and blanks once all are gathered.
  GroupMap raw[4];
};

// The first entry is given from 0, and the reader clips the range to the end of the file.
void Gather(const Catalog& c, uint64_t first, uint64_t count, Partial& p) {
  EntryReader reader(c, first, count);
  const size_t named = NamedCount(c);
  EntryRecords e;
  while (reader.Next(e)) {
    // Only entries in use go on to the sums. A record without a status is passed over and appears
    // in none of the three counts.
    if (e.status != st::kInUse) {
      if (e.status == st::kDeleted)
        ++p.deleted;
      else if (e.status != st::kNone)
        ++p.other;
      continue;
    }
    ++p.inUse;
    const double v = NumericValue(storage::TextView(e.catalog, cat::kValue));
    p.value += v;
    if (v > 0) ++p.withValue;
    int year = YearOf(storage::TextView(e.catalog, cat::kYearReleased));
    // The years 0 to 9999 are their own slots, and the extra slot at the end takes a field that
    // holds no year.
    const size_t y = year < 0 ? kYears : static_cast<size_t>(year);
    ++p.yearCount[y];
    p.yearValue[y] += v;
    for (size_t i = 0; i < named; ++i) {
      std::string_view stored = storage::TextView(e.Of(kNamed[i].file), kNamed[i].field);
      // Looking up first means that a key string is built only when a new spelling appears.
      // Entries are walked in ascending order, so the number stored then is the lowest of this
      // piece.
      auto it = p.raw[i].find(stored);
      if (it == p.raw[i].end()) it = p.raw[i].emplace(stored, Group{0, 0, e.number, {}}).first;
      ++it->second.count;
      it->second.value += v;
    }
  }
}

// Adds groups keyed by stored bytes to groups keyed by the text without
// surrounding blanks, letters in upper case; each shows the spelling of its
// first entry.
void Fold(GroupMap& into, const GroupMap& raw) {
  std::string key;
  for (const auto& [stored, g] : raw) {
    // This drops the blanks and zero bytes at the end; the loop after it drops the blanks in
    // front.
    std::string_view text = StoredText(
        {reinterpret_cast<const uint8_t*>(stored.data()), stored.size()}, {0, int(stored.size())});
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    key.clear();
    // Only the letters a to z are raised, so accented characters in other case stay separate
    // groups. A stored "abba  " and " Abba" both get the key "ABBA".
    for (char ch : text) key += ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch;
    auto [it, fresh] = into.try_emplace(key, Group{0, 0, g.first, std::string(text)});
    it->second.count += g.count;
    it->second.value += g.value;
    // Maps are walked in no particular order, so the lowest entry number decides the spelling. If
    // entry 7 holds "abba" and entry 3 "Abba", the group shows "Abba" whichever comes first.
    if (g.first < it->second.first) {
      it->second.first = g.first;
      it->second.shown = std::string(text);
    }
  }
}

// Adds the plain figures only. The raw groups stay in their partials, since GatherStatistics folds
// each partial's groups itself and would count them twice if they were merged here too.
void Merge(Partial& into, Partial& from) {
  into.inUse += from.inUse;
  into.deleted += from.deleted;
  into.other += from.other;
  into.withValue += from.withValue;
  into.value += from.value;
  for (size_t y = 0; y <= kYears; ++y) {
    into.yearCount[y] += from.yearCount[y];
    into.yearValue[y] += from.yearValue[y];
  }
}

Breakdown Ranked(const Catalog& c, const Named& n, GroupMap& map) {
  std::string title = "BY " + (n.labelIndex < 0 ? std::string("ARTIST")
                                                : storage::TrimRight(c.labels[n.labelIndex]));
  Breakdown b{title, n.csvName, {}, 0, {"(OTHERS)", 0, 0}};
  std::vector<Tally> all;
  all.reserve(map.size());
  for (auto& [key, g] : map)
    all.push_back({g.shown.empty() ? std::string(kNone) : g.shown, g.count, g.value});
  // Ties in count are settled by value and then by name, so the order does not depend on how the
  // map happened to be walked.
  std::sort(all.begin(), all.end(), [](const Tally& a, const Tally& b) {
    if (a.count != b.count) return a.count > b.count;
    if (a.value != b.value) return a.value > b.value;
    return a.name < b.name;
  });
  for (size_t i = 0; i < all.size(); ++i) {
    // With 23 groups and a limit of 20, the last three are summed into the rest and the number of
    // further groups is 3.
    if (i < kTopGroups) {
      b.groups.push_back(all[i]);
    } else {
      ++b.moreGroups;
      b.rest.count += all[i].count;
      b.rest.value += all[i].value;
    }
  }
  return b;
}

// Pads but never cuts, so a name longer than its column pushes the figures after it to the right
// instead of losing text.
std::string Padded(std::string s, size_t width) {
  if (s.size() < width) s.resize(width, ' ');
  return s;
}

std::string Right(const std::string& s, size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// The entries in use that are on loan, and those overdue today.
void CountLoans(const Catalog& c, Statistics& s) {
  const LoanBook book = LoanBook::Read(c);
  // Without open loans the data file need not be opened, and both counts stay 0.
  if (book.open().empty()) return;
  MappedFile data;
  const std::string path = c.Path(c.names().catalogFileName);
  // A missing file is not a failure here: it opens with size 0, and the loans then fall past its
  // end.
  if (!data.Open(path, false)) throw CatalogProblem(path + ": " + std::strerror(errno));
  // Whole records only, so an incomplete one at the end is never read.
  const uint64_t records = data.size() / cat::kRecordLength;
  const Date today = Today();
  for (const Loan* loan : book.open()) {
    const Loan& l = *loan;
    // The loan book can name an entry the data file does not have, and this keeps the read inside
    // the mapping.
    if (l.entry > records) continue;
    std::span<const uint8_t> rec(data.data() + uint64_t(l.entry - 1) * cat::kRecordLength,
                                 cat::kRecordLength);
    if (storage::GetInt16(rec, cat::kStatus) != st::kInUse) continue;
    ++s.onLoan;
    // Adds 1 for a loan that is overdue and 0 for one that is not.
    s.overdue += l.Overdue(today);
  }
}

}  // namespace

int YearOf(std::string_view t) {
  size_t a = t.find_first_not_of(' ');
  if (a == std::string_view::npos) return -1;
  size_t b = t.find_last_not_of(' ');
  t = t.substr(a, b - a + 1);
  // The length is tested after trimming, so " 1984 " gives 1984 while "84" and "c1984" give -1.
  if (t.size() != 4) return -1;
  int y = 0;
  for (char ch : t) {
    if (ch < '0' || ch > '9') return -1;
    y = y * 10 + (ch - '0');
  }
  return y;
}

std::string Amount(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

Statistics GatherStatistics(const Catalog& c) {
  Statistics s;
  uint64_t total = EntryReader(c).total();
  s.records = total;
  // Pieces of at least 32K entries, one thread each; partials[i] is piece
  // i's alone until all are done.
  const uint64_t pieces = std::clamp<uint64_t>(total / 32768, 1, threads::kStatistics.Count());
  // Rounded up so that no entries are left over: 100000 in 3 pieces is 33334 each, and the last
  // piece is clipped to the 33332 that remain.
  const uint64_t each = (total + pieces - 1) / pieces;
  std::vector<Partial> partials(pieces);
  if (std::exception_ptr failure = RunOnThreads(threads::kStatistics, int(pieces), [&](int i) {
        Gather(c, uint64_t(i) * each, each, partials[size_t(i)]);
      }))
    std::rethrow_exception(failure);
  // The first partial serves as the total, which is why the merging starts at 1.
  Partial& all = partials[0];
  for (uint64_t i = 1; i < pieces; ++i) Merge(all, partials[i]);
  GroupMap named[4];
  for (const Partial& p : partials)
    for (int i = 0; i < 4; ++i) Fold(named[i], p.raw[i]);
  CountLoans(c, s);
  s.inUse = all.inUse;
  s.deleted = all.deleted;
  s.otherStatus = all.other;
  s.valueTotal = all.value;
  s.withValue = all.withValue;

  Breakdown decades{"BY DECADE", "decade", {}, 0, {}}, years{"BY YEAR", "year", {}, 0, {}};
  for (int y = 0; y < kYears; ++y) {
    if (all.yearCount[y] == 0) continue;
    years.groups.push_back({std::to_string(y), all.yearCount[y], all.yearValue[y]});
    // The division drops the last digit, so 1987 becomes 198 and then "1980s".
    std::string decade = std::to_string(y / 10 * 10) + "s";
    // The years come in ascending order, so those of one decade are adjacent and comparing with
    // the last group is enough.
    if (decades.groups.empty() || decades.groups.back().name != decade)
      decades.groups.push_back({decade, 0, 0});
    decades.groups.back().count += all.yearCount[y];
    decades.groups.back().value += all.yearValue[y];
  }
  if (all.yearCount[kYears]) {
    years.groups.push_back({kNoYear, all.yearCount[kYears], all.yearValue[kYears]});
    // Entries without a year form one group at the end of both lists, with the same figures.
    decades.groups.push_back(years.groups.back());
  }
  s.breakdowns.push_back(std::move(decades));
  s.breakdowns.push_back(std::move(years));
  for (size_t i = 0; i < NamedCount(c); ++i) s.breakdowns.push_back(Ranked(c, kNamed[i], named[i]));
  return s;
}

std::vector<std::string> StatisticsText(const Catalog& c, const Statistics& s) {
  std::vector<std::string> lines;
  lines.push_back("STATISTICS OF " + c.names().catalogFileName + " (" + c.levelName + ")");
  lines.push_back("");
  auto figure = [&](const std::string& name, const std::string& value) {
    // Name and figure together make a line of 35 characters, unless one of them is too long for
    // its column.
    lines.push_back(Padded(name, 20) + Right(value, 15));
  };
  figure("ENTRIES IN USE", std::to_string(s.inUse));
  figure("DELETED ENTRIES", std::to_string(s.deleted));
  figure("ON LOAN", std::to_string(s.onLoan));
  figure("OVERDUE", std::to_string(s.overdue));
  if (s.otherStatus) figure("OTHER STATUS CODES", std::to_string(s.otherStatus));
  figure("VALUE TOTAL", Amount(s.valueTotal));
  figure("AVERAGE VALUE", Amount(s.average()));
  for (const Breakdown& b : s.breakdowns) {
    lines.push_back("");
    lines.push_back(Padded(b.title, 36) + Right("ENTRIES", 9) + Right("VALUE", 15));
    auto row = [&](const Tally& t) {
      lines.push_back(Padded(t.name, 36) + Right(std::to_string(t.count), 9) +
                      Right(Amount(t.value), 15));
    };
    for (const Tally& t : b.groups) row(t);
    // The text names how many groups were left out, where the CSV has the fixed name "(OTHERS)"
    // that a program can look for.
    if (b.moreGroups)
      row({"(" + std::to_string(b.moreGroups) + " OTHERS)", b.rest.count, b.rest.value});
  }
  return lines;
}

std::string StatisticsCsv(const Statistics& s) {
  std::string out = "section,group,entries,value\n";
  auto row = [&](std::string_view section, std::string_view group, uint64_t n,
                 const std::string& value) {
    out.append(section);
    out += ',';
    // The group is the only column that comes from the catalog's own text, so it goes through the
    // CSV field writer.
    AppendCsvField(out, group);
    out += ',' + std::to_string(n) + ',' + value + '\n';
  };
  row("total", "in use", s.inUse, Amount(s.valueTotal));
  // The value column is left empty rather than 0, because no value is summed for these rows.
  row("total", "deleted", s.deleted, "");
  row("total", "on loan", s.onLoan, "");
  row("total", "overdue", s.overdue, "");
  if (s.otherStatus) row("total", "other status", s.otherStatus, "");
  for (const Breakdown& b : s.breakdowns) {
    for (const Tally& t : b.groups) row(b.csvName, t.name, t.count, Amount(t.value));
    if (b.moreGroups) row(b.csvName, "(OTHERS)", b.rest.count, Amount(b.rest.value));
  }
  return out;
}

}  // namespace vellora::toolbox
