// The catalog check: file sizes, status codes, the creation chain, the
// control file's counters, the index files against the data, and the
// VALUE and YEAR fields.
#include "toolbox/check.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <optional>
#include <set>

#include "platform/error.h"
#include "platform/large_pages.h"
#include "platform/unique_fd.h"
#include "platform/work_pool.h"
#include "storage/codec.h"
#include "storage/index_table.h"
#include "storage/layout.h"
#include "storage/ndx.h"
#include "storage/records.h"
#include "storage/restore_set.h"
#include "toolbox/backup.h"
#include "toolbox/loans.h"

namespace vellora::toolbox {

namespace cat = storage::catalog;

namespace {

bool FileSize(const std::string& path, uint64_t& size) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

// Blanks and zero bytes both mean nothing is stored.
bool Empty(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != 0) return false;
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == 0)) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == 0)) s.remove_suffix(1);
  return s;
}

// A link as an entry number: 0 for none, kBadLink when it is not a whole
// number of a record in the file.
uint32_t LinkValue(const uint8_t* rec, storage::Field f, uint64_t records) {
  double v = storage::DecodeMbfSingle(std::span<const uint8_t, 4>(rec + f.offset, 4));
  if (v == 0) return 0;
  if (!(v >= 1) || v != std::floor(v) || v > static_cast<double>(records)) return kBadLink;
  return static_cast<uint32_t>(v);
}

std::string Quoted(std::string_view s) { return "\"" + Printable(storage::TrimRight(s)) + "\""; }

std::string Number(double v) {
  if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<int64_t>(v));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

const char* IndexResultText(int16_t r) {
  switch (r) {
    case ndx::kNotAnIndex: return "not an index file (header damaged)";
    case ndx::kBadBlockNumber: return "a block number past the end of the file";
    case ndx::kTruncated: return "the file is shorter than its header says";
    case ndx::kCountOverCapacity: return "a block holds more keys than fit";
    case ndx::kTreeLoop: return "a block is reached twice";
    case ndx::kTreeTooDeep: return "the tree is too deep";
    case ndx::kWalkTooLong: return "blocks are shared between parents";
    case ndx::kBadOrder: return "a separator key does not match its child";
    case ndx::kEmptyBlock: return "an empty block in the tree";
    case ndx::kBadLeafEntry: return "a leaf entry with a child number";
    case ndx::kIoError: return "the file cannot be read";
    default: return "damaged";
  }
}

// Sets up a record class per entry: what the index and field checks need.
enum : uint8_t { kNothing = 0, kEntry = 1, kOtherStatus = 2 };

struct DataPass {
  uint64_t records = 0;
  std::vector<uint8_t> kind;  // per entry number; [0] unused
  uint64_t lastHandedOut = 0;
  // Each index's key bytes of every record, side by side (record n at
  // (n - 1) * key length): the walks compare keys in key order, and looking
  // them up here rather than in the whole data file keeps those lookups
  // within a third of the memory.
  std::array<std::vector<char>, storage::index_id::kCount> keys;
  std::string_view Key(int k, uint64_t e) const {
    const size_t len = static_cast<size_t>(storage::kCatalogIndexes[size_t(k)].keyLength);
    return {keys[size_t(k)].data() + (e - 1) * len, len};
  }
};

// Leftovers of work that stopped half-way: the temporaries a rebuild writes
// beside each index file before renaming them, and those a restore writes
// beside each file it puts back before its marker commits it. A restore
// that committed and then stopped (its marker still there) is named too;
// its temporaries are then the catalog's new files, not leftovers. The
// records that make saves and rebuilds safe against a crash (an intent left
// by a save, a marker naming a set of index files) are checked here as well
// once the catalog keeps them. Each finding names the leftover as the
// programs name files (a drive in front where the catalog has one), so
// repair can deal with it.
void CheckUnfinishedWork(const Catalog& c, const std::vector<std::string>& names, CheckReport& r) {
  const std::string marker = storage::RestoreMarkerName(c.names());
  struct stat st;
  // Only a regular file there is a marker a restore wrote.
  const bool committed = ::lstat(c.Path(marker).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (committed)
    r.Add({FindingKind::kUnfinishedWork, marker, 0,
           "a restore that was stopped after it committed; the repair finishes it"});
  std::set<std::string> folders;  // where a restore's temporaries were looked for
  for (const std::string& name : names) {
    const bool index = name.size() > 4 && name.compare(name.size() - 4, 4, ".NDX") == 0;
    const std::string path = c.Path(name);
    const size_t slash = path.rfind('/');
    const std::string dir = path.substr(0, slash);
    const std::string base = path.substr(slash + 1);
    const std::string drive = name.size() >= 2 && name[1] == ':' ? name.substr(0, 2) : "";
    const bool firstVisit = folders.insert(dir).second;
    DIR* d = ::opendir(dir.c_str());
    if (!d) continue;
    while (dirent* e = ::readdir(d)) {
      const std::string entry = e->d_name;
      if (index && entry.rfind(base + ".tmp", 0) == 0)
        r.Add({FindingKind::kUnfinishedWork, drive + entry, 0,
               "left behind by an index rebuild that did not finish"});
      if (firstVisit && !committed && storage::IsRestoreTemporary(c.names(), entry))
        r.Add({FindingKind::kUnfinishedWork, drive + entry, 0,
               "left behind by a restore that did not finish"});
    }
    ::closedir(d);
  }
}

void CheckSize(const Catalog& c, const std::string& name, int recordLength, CheckReport& r) {
  uint64_t size = 0;
  if (!FileSize(c.Path(name), size)) return;
  if (size % static_cast<uint64_t>(recordLength) != 0)
    r.Add({FindingKind::kPartialRecord, name, 0,
           std::to_string(size) + " bytes is not a whole number of " +
               std::to_string(recordLength) + "-byte records"});
}

void CheckRecords(const MappedFile& data, DataPass& pass, ChainLinks& links, CheckReport& r,
                  const std::string& file, const Progress& progress) {
  const uint64_t n = pass.records;
  // Large pages for what the index walks look up out of order: with small
  // ones, each lookup would miss the address cache as well.
  ReserveLarge(pass.kind, n + 1);
  pass.kind.assign(n + 1, kNothing);
  for (int k = 0; k < storage::index_id::kCount; ++k) {
    const size_t bytes = n * size_t(storage::kCatalogIndexes[size_t(k)].keyLength);
    ReserveLarge(pass.keys[size_t(k)], bytes);
    pass.keys[size_t(k)].resize(bytes);
  }
  links.next.assign(n + 1, 0);
  links.previous.assign(n + 1, 0);
  for (uint64_t e = 1; e <= n; ++e) {
    const uint8_t* rec = data.data() + (e - 1) * cat::kRecordLength;
    std::span<const uint8_t> span(rec, cat::kRecordLength);
    const int status = storage::GetInt16(span, cat::kStatus);
    for (int k = 0; k < storage::index_id::kCount; ++k) {
      const storage::Field f = storage::kCatalogIndexes[size_t(k)].keyField();
      std::memcpy(pass.keys[size_t(k)].data() + (e - 1) * size_t(f.width), rec + f.offset,
                  size_t(f.width));
    }
    const uint32_t entry = static_cast<uint32_t>(e);
    links.next[e] = LinkValue(rec, cat::kNextEntry, n);
    links.previous[e] = LinkValue(rec, cat::kPreviousEntry, n);
    if (status != 0 || links.next[e] != 0 || links.previous[e] != 0) pass.lastHandedOut = e;
    if (status == storage::status::kInUse || status == storage::status::kDeleted) {
      pass.kind[e] = kEntry;
      ++r.entries;
      std::string_view value = storage::TextView(span, cat::kValue);
      if (!ReadsAsNumber(value))
        r.Add({FindingKind::kValue, file, entry, "VALUE " + Quoted(value) + " is not a number"});
      std::string_view year = storage::TextView(span, cat::kYearReleased);
      if (!ReadsAsYear(year))
        r.Add({FindingKind::kYear, file, entry, "YEAR " + Quoted(year) + " is not a year"});
    } else if (status != storage::status::kNone) {
      pass.kind[e] = kOtherStatus;
      r.Add({FindingKind::kStatus, file, entry,
             "status " + std::to_string(status) + " is not 0, 2 or 9"});
    }
    if (progress && (e % 65536 == 0 || e == n)) progress(e, n);
    // What is done with is let go, so the pass holds little of the file.
    if (e % 8192 == 0) data.Release(0, e * cat::kRecordLength);
  }
}

// Each link must be answered by the entry it names: the entry after this one
// names this one as its previous, and the other way round. A link to the
// entry itself marks an end of the chain.
void CheckChain(const ChainLinks& links, uint64_t records, CheckReport& r,
                const std::string& file) {
  for (uint64_t e = 1; e <= records; ++e) {
    const uint32_t entry = static_cast<uint32_t>(e);
    const uint32_t next = links.next[e], prev = links.previous[e];
    if (next == kBadLink) {
      r.Add({FindingKind::kChainLink, file, entry, "next link names no entry"});
    } else if (next != 0 && next != e && links.previous[next] != e) {
      r.Add({FindingKind::kChainLink, file, entry,
             "next link " + std::to_string(next) + ", but entry " + std::to_string(next) +
                 " links back to " +
                 Number(links.previous[next] == kBadLink ? -1 : links.previous[next])});
    }
    if (prev == kBadLink) {
      r.Add({FindingKind::kChainLink, file, entry, "previous link names no entry"});
    } else if (prev != 0 && prev != e && links.next[prev] != e) {
      r.Add({FindingKind::kChainLink, file, entry,
             "previous link " + std::to_string(prev) + ", but entry " + std::to_string(prev) +
                 " links on to " + Number(links.next[prev] == kBadLink ? -1 : links.next[prev])});
    }
  }
}

// False, with the error, when the control file cannot be read.
bool CheckControl(const Catalog& c, const DataPass& pass, ChainLinks& links, CheckReport& r) {
  const std::string& file = c.names().controlFileName;
  MappedFile ctl;
  if (!ctl.Open(c.Path(file))) {
    r.error = file + ": " + std::strerror(errno);
    return false;
  }
  auto record = [&](int n) {
    std::array<uint8_t, storage::control::kRecordLength> rec{};
    uint64_t at = uint64_t(n - 1) * storage::control::kRecordLength;
    for (uint64_t i = 0; i < rec.size() && at + i < ctl.size(); ++i) rec[i] = ctl.data()[at + i];
    return rec;
  };
  const double count =
      storage::CountsRecord::Decode(record(storage::control::kCountsRecord)).entryCount();
  double newest =
      storage::NewestRecord::Decode(record(storage::control::kNewestRecord)).newestEntry();
  if (newest < 1) newest = 1;
  links.newestEntry = newest;
  links.lastHandedOut = pass.lastHandedOut;
  if (count != static_cast<double>(pass.lastHandedOut))
    r.Add({FindingKind::kEntryCount, file, 0,
           "entry count " + Number(count) + ", but the last entry stored is " +
               std::to_string(pass.lastHandedOut)});
  // The newest entry is the end of the chain: the one entry whose next link
  // names itself. With no chain yet it reads as 1.
  uint64_t ends = 0, end = 0;
  for (uint64_t e = 1; e <= pass.records; ++e)
    if (links.next[e] == e) ++ends, end = e;
  double want = ends == 1 ? static_cast<double>(end) : ends == 0 && pass.lastHandedOut == 0 ? 1 : 0;
  if (want != 0 && newest != want)
    r.Add({FindingKind::kNewestEntry, file, 0,
           "newest entry " + Number(newest) + ", but the creation chain ends at " + Number(want)});
  return true;
}

void CheckIndex(const Catalog& c, int k, const std::string& name, const DataPass& pass,
                CheckReport& r) {
  const std::string path = c.Path(name);
  uint64_t size = 0;
  if (!FileSize(path, size)) {
    if (c.settings.indexingOn)
      r.Add({FindingKind::kIndexMissing, name, 0, "missing while the index feature is on"});
    return;
  }
  int16_t result = 0;
  ndx::IndexStats stats;
  ndx::VerifyIndex(path, result, &stats);
  const int16_t verified = result;
  // Keys out of order and entries naming no record are reported key by key
  // from the walk below; every other fault stops the walk.
  if (result != 0 && result != ndx::kBadOrder && result != ndx::kBadLeafEntry) {
    r.Add({FindingKind::kIndexStructure, name, 0,
           std::string(IndexResultText(result)) +
               (stats.problemBlock ? " (block " + std::to_string(stats.problemBlock) + ")" : "")});
    return;
  }
  const storage::CatalogIndex& index = storage::kCatalogIndexes[size_t(k)];
  if (result == 0 && stats.keyLength != index.keyLength) {
    r.Add({FindingKind::kIndexStructure, name, 0,
           "key length " + std::to_string(stats.keyLength) + ", not " +
               std::to_string(index.keyLength)});
    return;
  }
  ndx::Kit kit(256);
  int16_t handle = 0;
  kit.OpenIndex(handle, result, path, 0, 0, 0, 0, 0, ndx::kOpenReadOnly);
  if (result != 0) {
    r.Add({FindingKind::kIndexStructure, name, 0, IndexResultText(result)});
    return;
  }
  const size_t len = static_cast<size_t>(index.keyLength);
  std::vector<uint8_t> seen;  // 1 right key, 2 stale key
  ReserveLarge(seen, pass.records + 1);
  seen.assign(pass.records + 1, 0);
  std::string previous;
  uint64_t orderFaults = 0, zeroEntries = 0;
  // The walk takes its keys a batch at a time and fetches the keys the
  // entries hold before it compares them: in key order the entries are
  // scattered, and waiting for each in turn costs the most.
  constexpr size_t kBatch = 64;
  std::array<std::string, kBatch> keys;
  std::array<int32_t, kBatch> entries{};
  bool walking = true;
  for (int mode = ndx::kSeekFirst; walking;) {
    size_t got = 0;
    for (; got < kBatch; ++got, mode = ndx::kSeekNext) {
      kit.SeekKey(handle, result, keys[got], entries[got], mode);
      if (result != 0) break;
      const int32_t e = entries[got];
      if (e >= 1 && uint64_t(e) <= pass.records)
        __builtin_prefetch(pass.Key(k, uint64_t(e)).data());
    }
    walking = result == 0;
    for (size_t i = 0; i < got; ++i) {
      const std::string& key = keys[i];
      const int32_t entry = entries[i];
      const uint32_t e = static_cast<uint32_t>(entry);
      // Keys compare as unsigned bytes, as the kit compares them.
      if (!previous.empty() && std::memcmp(key.data(), previous.data(), len) < 0) {
        ++orderFaults;
        r.Add({FindingKind::kKeyOrder, name, e, "key " + Quoted(key) + " is out of order"});
      }
      previous = key;
      if (entry < 1) {
        ++zeroEntries;
        r.Add({FindingKind::kKeyWithoutEntry, name, 0, "key " + Quoted(key) + " names entry 0"});
        continue;
      }
      if (e > pass.records || pass.kind[e] != kEntry) {
        r.Add({FindingKind::kKeyWithoutEntry, name, e,
               "key " + Quoted(key) + " names a record that holds no entry"});
        continue;
      }
      const std::string_view held = pass.Key(k, e);
      if (held != key) {
        r.Add({FindingKind::kStaleKey, name, e,
               "key " + Quoted(key) + ", but the entry holds " + Quoted(held)});
        if (seen[e] == 0) seen[e] = 2;
      } else if (seen[e] == 1) {
        r.Add({FindingKind::kStaleKey, name, e, "key " + Quoted(key) + " is stored twice"});
      } else {
        seen[e] = 1;
      }
    }
    if (result != 0 && result != ndx::kNoFurtherKey)
      r.Add({FindingKind::kIndexStructure, name, 0, IndexResultText(result)});
  }
  int16_t closed = 0;
  kit.CloseIndex(handle, closed);
  // What the checker found that the walk does not show: a separator that
  // does not match its child, a child number in a leaf.
  if ((verified == ndx::kBadOrder && orderFaults == 0) ||
      (verified == ndx::kBadLeafEntry && zeroEntries == 0))
    r.Add({FindingKind::kIndexStructure, name, 0,
           std::string(IndexResultText(verified)) + " (block " +
               std::to_string(stats.problemBlock) + ")"});
  for (uint64_t e = 1; e <= pass.records; ++e) {
    if (pass.kind[e] != kEntry || seen[e] != 0) continue;
    const std::string_view held = pass.Key(k, e);
    if (Empty(held)) continue;
    r.Add({FindingKind::kMissingKey, name, static_cast<uint32_t>(e), "no key for " + Quoted(held)});
  }
}

// The chain in creation order (oldest first) read backwards from its end,
// or forwards from its start; empty when that direction is broken or does
// not reach every record that carries a link.
std::vector<uint32_t> WalkChain(const ChainLinks& l, bool backwards) {
  const size_t n = l.next.size() - 1;
  uint64_t linked = 0;
  for (size_t e = 1; e <= n; ++e)
    if (l.next[e] != 0 || l.previous[e] != 0) ++linked;
  const std::vector<uint32_t>& step = backwards ? l.previous : l.next;
  const std::vector<uint32_t>& other = backwards ? l.next : l.previous;
  // The walk starts at the end that links to itself in the direction not
  // walked (the newest entry's next link, the first entry's previous link;
  // the first entry's may also be 0). Only one such start may exist, apart
  // from the newest entry named by the control file.
  std::vector<uint32_t> starts;
  for (size_t e = 1; e <= n; ++e) {
    bool start = backwards ? other[e] == e : (other[e] == e || (other[e] == 0 && step[e] != 0));
    if (start) starts.push_back(static_cast<uint32_t>(e));
  }
  uint32_t from = 0;
  if (starts.size() == 1) {
    from = starts[0];
  } else if (backwards) {
    for (uint32_t s : starts)
      if (s == l.newestEntry) from = s;
  }
  if (from == 0) return {};
  std::vector<uint8_t> visited(n + 1, 0);
  std::vector<uint32_t> order;
  for (uint32_t e = from;;) {
    if (visited[e]) return {};
    visited[e] = 1;
    order.push_back(e);
    const uint32_t s = step[e];
    if (s == e || (backwards && s == 0)) break;
    if (s == kBadLink || s == 0) return {};
    e = s;
  }
  if (order.size() != linked) return {};
  if (backwards) std::reverse(order.begin(), order.end());
  return order;
}

// The loans file: lines that were not taken (a last line cut short by a
// stop among them) and loans of entries that do not exist or are deleted.
void CheckLoans(const Catalog& c, const MappedFile& data, CheckReport& r) {
  const LoanBook book = LoanBook::Read(c);
  if (!book.exists()) return;
  const std::string file = LoansFileName(c.names());
  for (const std::string& p : book.problems()) r.Add({FindingKind::kLoan, file, 0, Printable(p)});
  if (book.tornBytes())
    r.Add({FindingKind::kLoan, file, 0,
           "the last line (" + std::to_string(book.tornBytes()) +
               " bytes) is cut short, a change that did not finish; ignored"});
  const uint64_t records = data.size() / cat::kRecordLength;
  for (const Loan* loan : book.open()) {
    const Loan& l = *loan;
    const int status =
        l.entry <= records
            ? storage::GetInt16(
                  std::span<const uint8_t>(data.data() + uint64_t(l.entry - 1) * cat::kRecordLength,
                                           cat::kRecordLength),
                  cat::kStatus)
            : storage::status::kNone;
    if (status == storage::status::kInUse) continue;
    r.Add(
        {FindingKind::kLoan, file, l.entry,
         std::string(status == storage::status::kDeleted ? "on loan, but the entry is deleted"
                                                         : "on loan, but there is no such entry") +
             " (line " + std::to_string(l.line) + ")"});
  }
}

}  // namespace

namespace {
bool Digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool ReadsAsNumber(std::string_view s) {
  s = Trim(s);
  if (s.empty()) return true;
  if (s.front() == '+' || s.front() == '-') s.remove_prefix(1);
  size_t dot = s.find('.');
  std::string_view whole = s.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  if (whole.empty() && frac.empty()) return false;
  return (whole.empty() || Digits(whole)) && (frac.empty() || Digits(frac));
}

bool ReadsAsYear(std::string_view s) {
  s = Trim(s);
  if (s.empty()) return true;
  if (!Digits(s)) return false;
  if (s.size() == 2) return true;
  return s.size() == 4 && (s[0] == '1' || s[0] == '2');
}

std::vector<uint32_t> ChainOrder(const ChainLinks& links) {
  if (links.next.size() < 2) return {};
  std::vector<uint32_t> order = WalkChain(links, true);
  return order.empty() ? WalkChain(links, false) : order;
}

bool Repairable(FindingKind kind) {
  switch (kind) {
    case FindingKind::kLoan:
    case FindingKind::kStatus:
    case FindingKind::kValue:
    case FindingKind::kYear: return false;
    default: return true;
  }
}

std::string FindingText(const Finding& f) {
  std::string s = Printable(f.file);
  if (f.entry) s += " entry " + std::to_string(f.entry);
  return s + ": " + f.what;
}

uint64_t CheckReport::total() const {
  uint64_t t = 0;
  for (uint64_t c : counts) t += c;
  return t;
}

uint64_t CheckReport::repairable() const {
  uint64_t t = 0;
  for (int k = 0; k < kFindingKinds; ++k) {
    const FindingKind kind = static_cast<FindingKind>(k);
    if (Repairable(kind) && (kind != FindingKind::kChainLink || chainMendable))
      t += counts[size_t(k)];
  }
  return t;
}

void CheckReport::Add(Finding f) {
  ++counts[static_cast<size_t>(f.kind)];
  if (findings.size() < kMaxListedFindings) findings.push_back(std::move(f));
}

CheckReport CheckCatalog(const Catalog& c, const Progress& progress, ChainLinks* linksOut) {
  CheckReport r;
  const storage::CatalogNames& n = c.names();
  r.catalogFileName = n.catalogFileName;
  ChainLinks local;
  ChainLinks& links = linksOut ? *linksOut : local;
  try {
    MappedFile data;
    if (!data.Open(c.Path(n.catalogFileName))) {
      r.error = n.catalogFileName + ": " + std::strerror(errno);
      return r;
    }
    if (c.settingsFileExists)
      CheckSize(c, std::string(storage::kSettingsFileName), storage::settings::kRecordLength, r);
    CheckSize(c, n.catalogFileName, cat::kRecordLength, r);
    CheckSize(c, n.advancedFileName, storage::advanced::kRecordLength, r);
    CheckSize(c, n.professionalFileName, storage::professional::kRecordLength, r);
    CheckSize(c, n.controlFileName, storage::control::kRecordLength, r);
    DataPass pass;
    pass.records = data.size() / cat::kRecordLength;
    if (pass.records > cat::kMaxEntryNumber) {
      r.error = n.catalogFileName + ": more records than entry numbers can name";
      return r;
    }
    r.records = pass.records;
    CheckRecords(data, pass, links, r, n.catalogFileName, progress);
    CheckChain(links, pass.records, r, n.catalogFileName);
    if (!CheckControl(c, pass, links, r)) return r;
    if (r.counts[size_t(FindingKind::kChainLink)]) r.chainMendable = !ChainOrder(links).empty();
    if (auto indexNames = storage::IndexFileNames(n.catalogFileName)) {
      // The three walks only read: each on a thread of its own, its
      // findings gathered apart (parts[k] and errors[k] are walk k's alone)
      // and added in the indexes' order.
      std::array<CheckReport, storage::index_id::kCount> parts;
      std::array<std::string, storage::index_id::kCount> errors;
      static_assert(threads::kCheck.most == storage::index_id::kCount);
      if (std::exception_ptr failure =
              RunOnThreads(threads::kCheck, storage::index_id::kCount, [&](int k) {
                try {
                  CheckIndex(c, k, (*indexNames)[size_t(k)], pass, parts[size_t(k)]);
                } catch (const std::exception& e) {
                  errors[size_t(k)] = e.what();
                }
              }))
        std::rethrow_exception(failure);
      for (int k = 0; k < storage::index_id::kCount; ++k) {
        if (!errors[size_t(k)].empty()) {
          r.error = (*indexNames)[size_t(k)] + ": " + errors[size_t(k)];
          return r;
        }
        CheckReport& part = parts[size_t(k)];
        for (size_t kind = 0; kind < r.counts.size(); ++kind) r.counts[kind] += part.counts[kind];
        for (Finding& f : part.findings)
          if (r.findings.size() < kMaxListedFindings) r.findings.push_back(std::move(f));
      }
    }
    CheckUnfinishedWork(c, SnapshotFileNames(c), r);
    CheckLoans(c, data, r);
    r.checked = true;
  } catch (const PlatformError& e) {
    r.error = e.what();
  } catch (const CatalogProblem& e) {
    r.error = e.what();
  } catch (const std::bad_alloc&) {
    r.error = "not enough memory to check the catalog";
  }
  return r;
}

}  // namespace vellora::toolbox
