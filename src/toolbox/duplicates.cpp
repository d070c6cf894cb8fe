// Finding entries that hold the same record twice.
#include "toolbox/duplicates.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <utility>

#include "platform/cp437.h"
#include "platform/error.h"
#include "storage/layout.h"

namespace vellora::toolbox {

namespace cat = storage::catalog;

namespace {

char Upper(char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; }

// Letters and digits of a text, letters in upper case; codes from 128 on
// (the accented letters among them) are kept as they are.
void AppendFolded(std::string& out, std::string_view t) {
  for (char ch : t)
    if (char folded = FoldedByte(static_cast<unsigned char>(ch))) out += folded;
}

// An entry and its key, or a hash of it, in a compact array that is sorted
// and then walked once: equal keys end up side by side, in entry order.
struct Keyed {
  uint64_t key;
  uint32_t entry;
  bool operator<(const Keyed& o) const { return key != o.key ? key < o.key : entry < o.entry; }
};

// The groups of equal keys of a sorted array, by first entry.
std::vector<DuplicateGroup> SortByFirst(std::vector<DuplicateGroup> groups) {
  std::sort(groups.begin(), groups.end(), [](const DuplicateGroup& a, const DuplicateGroup& b) {
    return a.entries.front() < b.entries.front();
  });
  return groups;
}

// The sorted pieces merged into one sorted array; the pieces are emptied.
std::vector<Keyed> Merged(std::vector<std::vector<Keyed>>& parts) {
  size_t size = 0;
  for (const auto& p : parts) size += p.size();
  std::vector<Keyed> out;
  out.reserve(size);
  std::vector<size_t> at(parts.size(), 0);
  while (out.size() < size) {
    size_t least = parts.size();
    for (size_t i = 0; i < parts.size(); ++i)
      if (at[i] < parts[i].size() &&
          (least == parts.size() || parts[i][at[i]] < parts[least][at[least]]))
        least = i;
    out.push_back(parts[least][at[least]++]);
  }
  for (auto& p : parts) std::vector<Keyed>().swap(p);
  return out;
}

// Calls `run` with each run of two or more equal keys of a sorted array.
template <class Run>
void EachRun(const std::vector<Keyed>& sorted, Run run) {
  for (size_t a = 0, b = 0; a < sorted.size(); a = b) {
    for (b = a + 1; b < sorted.size() && sorted[b].key == sorted[a].key;) ++b;
    if (b - a > 1) run(std::span<const Keyed>(&sorted[a], b - a));
  }
}

// The catalog number's key, which fits its field's width, as a number:
// the key's bytes, with zero bytes after them (a key never ends in one).
uint64_t PackedNumberKey(std::string_view t) {
  static_assert(cat::kCatalogNumber.width == sizeof(uint64_t));
  const std::string key = NumberKey(t);
  uint64_t packed = 0;
  std::memcpy(&packed, key.data(), key.size());
  return packed;
}

// The title and artist key written into `room`; its length (0 for none).
size_t TitleArtistKeyInto(std::string_view title, std::string_view artist,
                          std::array<char, cat::kTitle.width + 1 + cat::kArtist.width>& room) {
  size_t n = 0;
  for (char ch : title)
    if (char folded = FoldedByte(static_cast<unsigned char>(ch))) room[n++] = folded;
  if (n == 0) return 0;
  room[n++] = '\x01';  // keeps "AB"+"C" apart from "A"+"BC"
  for (char ch : artist)
    if (char folded = FoldedByte(static_cast<unsigned char>(ch))) room[n++] = folded;
  return n;
}

std::string EntryList(const DuplicateGroup& g) {
  std::string s;
  for (uint32_t n : g.entries) s += (s.empty() ? "" : ", ") + std::to_string(n);
  return s;
}

}  // namespace

char FoldedByte(unsigned char u) {
  const char ch = static_cast<char>(u);
  if ((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || u >= 128) return ch;
  if (ch >= 'a' && ch <= 'z') return Upper(ch);
  return 0;
}

std::string NumberKey(std::string_view t) {
  size_t a = t.find_first_not_of(std::string_view(" \0", 2));
  if (a == std::string_view::npos) return {};
  size_t b = t.find_last_not_of(std::string_view(" \0", 2));
  std::string out;
  for (char ch : t.substr(a, b - a + 1)) out += Upper(ch);
  return out;
}

std::string TitleArtistKey(std::string_view title, std::string_view artist) {
  std::string out;
  AppendFolded(out, title);
  if (out.empty()) return out;
  out += '\x01';  // keeps "AB"+"C" apart from "A"+"BC"
  AppendFolded(out, artist);
  return out;
}

DuplicatesReport FindDuplicates(const Catalog& c, const Progress& progress) {
  DuplicatesReport r;
  // Catalog numbers are kept whole; titles and artists as a hash of their
  // key, and entries of equal hashes are compared by their keys at the end.
  // The keys are gathered and sorted in pieces of the file, each on a
  // thread of its own, and the sorted pieces merged.
  EntryReader reader(c);
  const uint64_t total = reader.total();
  const uint64_t pieces = ThreadsFor(total, 65536);
  std::vector<std::vector<Keyed>> numberParts(pieces), titleParts(pieces);
  std::vector<uint64_t> inUse(pieces, 0);
  std::atomic<uint64_t> done{0};
  OnThreads(pieces, [&](uint64_t i) {
    const uint64_t first = total * i / pieces, last = total * (i + 1) / pieces;
    EntryReader part(c, first, last - first);
    std::vector<Keyed>& numbers = numberParts[i];
    std::vector<Keyed>& titles = titleParts[i];
    numbers.reserve(last - first);
    titles.reserve(last - first);
    std::array<char, cat::kTitle.width + 1 + cat::kArtist.width> room;
    EntryRecords e;
    for (uint64_t read = 1; part.Next(e); ++read) {
      if (read % 4096 == 0) {
        const uint64_t now = done += 4096;
        // One thread alone speaks for all.
        if (progress && i == 0) progress(now, total);
      }
      if (e.status != storage::status::kInUse) continue;
      ++inUse[i];
      if (const uint64_t number =
              PackedNumberKey(storage::TextView(e.catalog, cat::kCatalogNumber)))
        numbers.push_back({number, e.number});
      if (const size_t n = TitleArtistKeyInto(storage::TextView(e.catalog, cat::kTitle),
                                              storage::TextView(e.catalog, cat::kArtist), room))
        titles.push_back({std::hash<std::string_view>{}({room.data(), n}), e.number});
    }
    std::sort(numbers.begin(), numbers.end());
    std::sort(titles.begin(), titles.end());
  });
  if (progress) progress(total, total);
  for (uint64_t n : inUse) r.inUse += n;
  std::vector<Keyed> numbers = Merged(numberParts);
  EachRun(numbers, [&](std::span<const Keyed> run) {
    DuplicateGroup& g = r.sameNumber.emplace_back();
    for (const Keyed& k : run) g.entries.push_back(k.entry);
  });
  std::vector<Keyed>().swap(numbers);
  std::vector<Keyed> titles = Merged(titleParts);
  // The entries that share a hash with another, each with its run of equal
  // hashes, in entry order.
  struct Candidate {
    uint32_t entry, run;
  };
  std::vector<Candidate> candidates;
  uint32_t runs = 0;
  EachRun(titles, [&](std::span<const Keyed> run) {
    for (const Keyed& k : run) candidates.push_back({k.entry, runs});
    ++runs;
  });
  std::vector<Keyed>().swap(titles);
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.entry < b.entry; });
  // One more pass in entry order compares their keys: the first entry of
  // each run gives the run's key, and an entry whose key differs from it
  // (its hash the same by chance) is grouped apart by its own key.
  std::vector<std::string> runKeys(runs);
  std::vector<Candidate> same;                          // of their run's key
  std::vector<std::pair<std::string, uint32_t>> apart;  // key, entry
  EntryReader& again = reader;                          // not read from yet
  EntryRecords e;
  for (size_t i = 0; i < candidates.size() && again.Next(e);) {
    if (e.number != candidates[i].entry) continue;
    const uint32_t run = candidates[i++].run;
    const std::string key = TitleArtistKey(storage::TextView(e.catalog, cat::kTitle),
                                           storage::TextView(e.catalog, cat::kArtist));
    if (runKeys[run].empty()) runKeys[run] = key;
    if (key == runKeys[run])
      same.push_back({e.number, run});
    else
      apart.emplace_back(key, e.number);
  }
  std::stable_sort(same.begin(), same.end(),
                   [](const Candidate& a, const Candidate& b) { return a.run < b.run; });
  for (size_t a = 0, b = 0; a < same.size(); a = b) {
    for (b = a + 1; b < same.size() && same[b].run == same[a].run;) ++b;
    if (b - a < 2) continue;
    DuplicateGroup& g = r.sameTitleArtist.emplace_back();
    for (size_t i = a; i < b; ++i) g.entries.push_back(same[i].entry);
  }
  std::stable_sort(apart.begin(), apart.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t a = 0, b = 0; a < apart.size(); a = b) {
    for (b = a + 1; b < apart.size() && apart[b].first == apart[a].first;) ++b;
    if (b - a < 2) continue;
    DuplicateGroup& g = r.sameTitleArtist.emplace_back();
    for (size_t i = a; i < b; ++i) g.entries.push_back(apart[i].second);
  }
  r.sameNumber = SortByFirst(std::move(r.sameNumber));
  r.sameTitleArtist = SortByFirst(std::move(r.sameTitleArtist));
  return r;
}

std::vector<std::string> DuplicatesLines(const Catalog& c, const DuplicatesReport& r) {
  std::vector<std::string> lines;
  EachDuplicatesLine(c, r, [&lines](std::string line) { lines.push_back(std::move(line)); });
  return lines;
}

namespace {

std::string HeadLine(const Catalog& c, const DuplicatesReport& r) {
  return "DUPLICATES IN " + c.names().catalogFileName + " (" + c.levelName + "), " +
         std::to_string(r.inUse) + " ENTRIES IN USE";
}

std::string SectionLine(const std::vector<DuplicateGroup>& groups, const std::string& title) {
  size_t entries = 0;
  for (const DuplicateGroup& g : groups) entries += g.entries.size();
  return title + ": " + std::to_string(groups.size()) +
         (groups.size() == 1 ? " GROUP, " : " GROUPS, ") + std::to_string(entries) + " ENTRIES";
}

// The lines of one group: a blank, what its entries share, and each entry
// with every field it holds.
template <class Line>
void GroupLines(const Catalog& c, EntryReader& reader, const DuplicateGroup& g, bool byNumber,
                Line&& line) {
  EntryRecords first = reader.At(g.entries.front());
  line("");
  if (byNumber)
    line("CATALOG NUMBER " + std::string(StoredText(first.catalog, cat::kCatalogNumber)) +
         ": ENTRIES " + EntryList(g));
  else
    line("\"" + std::string(StoredText(first.catalog, cat::kTitle)) + "\" BY \"" +
         std::string(StoredText(first.catalog, cat::kArtist)) + "\": ENTRIES " + EntryList(g));
  for (uint32_t n : g.entries) {
    EntryRecords e = reader.At(n);
    line("  ENTRY " + std::to_string(n));
    for (const FieldDef* f : c.Fields()) {
      std::string_view text = StoredText(e.Of(f->file), f->record);
      if (!text.empty()) line("    " + c.LabelOf(*f) + ": " + std::string(text));
    }
  }
}

struct Section {
  const std::vector<DuplicateGroup>& groups;
  const char* title;
  bool byNumber;
};

}  // namespace

void EachDuplicatesLine(const Catalog& c, const DuplicatesReport& r,
                        const std::function<void(std::string)>& line) {
  line(HeadLine(c, r));
  EntryReader reader(c);
  for (const Section& s : {Section{r.sameNumber, "SAME CATALOG NUMBER", true},
                           Section{r.sameTitleArtist, "SAME TITLE AND ARTIST", false}}) {
    line("");
    line(SectionLine(s.groups, s.title));
    for (const DuplicateGroup& g : s.groups)
      GroupLines(c, reader, g, s.byNumber, [&](std::string l) { line(std::move(l)); });
  }
}

void WriteDuplicatesText(const Catalog& c, const DuplicatesReport& r,
                         const std::function<void(std::string_view)>& sink) {
  auto add = [](std::string& out, std::string_view line) {
    AppendCp437AsUtf8(out, line);
    out += '\n';
  };
  std::string head;
  add(head, HeadLine(c, r));
  // The groups are written in rounds: in each, a few threads form a block
  // of groups each, with a reader of their own, and the blocks are handed
  // on in order.
  constexpr size_t kBlock = 256;
  std::vector<std::unique_ptr<EntryReader>> readers;
  std::vector<std::string> texts;
  for (const Section& s : {Section{r.sameNumber, "SAME CATALOG NUMBER", true},
                           Section{r.sameTitleArtist, "SAME TITLE AND ARTIST", false}}) {
    add(head, "");
    add(head, SectionLine(s.groups, s.title));
    sink(head);
    head.clear();
    const uint64_t threads = ThreadsFor(s.groups.size(), kBlock);
    while (readers.size() < threads) readers.push_back(std::make_unique<EntryReader>(c));
    texts.resize(std::max<size_t>(texts.size(), threads));
    for (size_t round = 0; round < s.groups.size(); round += threads * kBlock) {
      const uint64_t blocks =
          std::min<uint64_t>(threads, (s.groups.size() - round + kBlock - 1) / kBlock);
      OnThreads(blocks, [&](uint64_t i) {
        std::string& out = texts[i];
        out.clear();
        const size_t first = round + i * kBlock, last = std::min(s.groups.size(), first + kBlock);
        for (size_t k = first; k < last; ++k)
          GroupLines(c, *readers[i], s.groups[k], s.byNumber,
                     [&](const std::string& l) { add(out, l); });
      });
      for (uint64_t i = 0; i < blocks; ++i) sink(texts[i]);
    }
  }
}

std::string DefaultDuplicatesName(const Catalog& c) {
  return storage::UpperName(c.names().catalogName) + "-DUPLICATES.DOC";
}

}  // namespace vellora::toolbox
