// The lookup across catalogs: folded keys, scans and the listing.
#include "toolbox/lookup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>

#include "platform/cp437.h"
#include "platform/error.h"
#include "platform/key_decode.h"
#include "platform/processors.h"
#include "platform/transliterate.h"
#include "storage/codec.h"
#include "storage/layout.h"
#include "toolbox/catalogs.h"
#include "toolbox/duplicates.h"
#include "toolbox/export.h"
#include "toolbox/wants.h"

namespace vellora::toolbox {

namespace cat = storage::catalog;

namespace {

// Pieces of at least this many entries go to a thread of their own.
constexpr uint64_t kPieceEntries = 65536;
// A key of each field: catalog number, title, artist; each ended by a 0.
constexpr std::array<storage::Field, 3> kKeyFields = {cat::kCatalogNumber, cat::kTitle,
                                                      cat::kArtist};
// The widths of the three key fields and one ending 0 for each. Add writes a record's keys without
// checking for room, so this must not fall below what a record can yield; folding gives at most
// one byte for each byte read.
constexpr size_t kMaxKeyBytes = 8 + 40 + 35 + 3;

// The length of a field without the blanks and zero bytes that pad it,
// passed over eight bytes at a time (most fields are half padding).
size_t Trimmed(const uint8_t* p, size_t width) {
  constexpr uint64_t kBlanks = 0x2020202020202020ull;
  while (width >= 8) {
    uint64_t w;
    std::memcpy(&w, p + width - 8, 8);
    // Eight bytes that mix blanks and zeros equal neither pattern and stop here; the loop by
    // single bytes below takes off what is left of the padding.
    if (w != kBlanks && w != 0) break;
    width -= 8;
  }
  while (width > 0 && (p[width - 1] == ' ' || p[width - 1] == 0)) --width;
  return width;
}

// Built at the first call and only read afterwards, so the threads can share it. A 0 in the table
// means the byte is dropped from a key.
const std::array<char, 256>& FoldTable() {
  static const std::array<char, 256> table = [] {
    std::array<char, 256> t{};
    for (int b = 0; b < 256; ++b) t[size_t(b)] = FoldedByte(static_cast<unsigned char>(b));
    return t;
  }();
  return table;
}

// How many threads share `entries`.
uint64_t Pieces(uint64_t entries) { return ThreadsFor(entries, kPieceEntries); }

void MapData(const Catalog& c, MappedFile& data, bool sequential) {
  const std::string path = c.Path(c.names().catalogFileName);
  if (!data.Open(path, sequential)) throw CatalogProblem(path + ": " + std::strerror(errno));
  // Open also succeeds for a file that is not there, so a missing file has to be asked for
  // separately and gets a message of its own.
  if (!data.exists())
    throw CatalogProblem(c.names().catalogFileName + ": no such catalog file (" + path + ")");
}

void TrimLine(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

}  // namespace

// Uses the same table as LookupKeys::Add, which is why a search can compare plain bytes. No 0 ever
// goes into the result, so it can't match the 0 that ends a key.
std::string FoldedLookupText(std::string_view cp437) {
  const auto& fold = FoldTable();
  std::string out;
  for (char ch : cp437)
    if (char f = fold[static_cast<unsigned char>(ch)]) out += f;
  return out;
}

std::optional<std::string> Cp437Of(std::string_view utf8) {
  std::u32string chars;
  if (!DecodeUtf8(utf8, chars)) return std::nullopt;
  // Control codes are refused before the conversion: those below 32 (tab and line end among them),
  // 127, and 0x80 to 0x9F.
  for (char32_t c : chars)
    if (c < 32 || c == 127 || (c >= 0x80 && c < 0xA0)) return std::nullopt;
  // The way typed and imported text goes, so that what is looked for
  // reads as what was stored.
  Cp437Text text;
  ToCp437(chars, text);
  if (text.refused) return std::nullopt;
  return text.text;
}

void LookupKeys::Clear() {
  text_.clear();
  start_.clear();
  entry_.clear();
  deleted_.clear();
}

// Appends to what the set holds, so records can be added in several calls. Entries must come in
// rising order, because FindIn and its callers give matches in the order of the set.
void LookupKeys::Add(const uint8_t* records, uint64_t count, uint32_t firstEntry) {
  const auto& fold = FoldTable();
  size_t at = text_.size();
  // Room for the longest possible keys of all the records is made at once, so that the loop can
  // write through a bare pointer; the unused rest is cut off at the end.
  text_.resize(at + count * kMaxKeyBytes);
  char* out = text_.data() + at;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* rec = records + i * cat::kRecordLength;
    const int status = rec[cat::kStatus.offset] | rec[cat::kStatus.offset + 1] << 8;
    // Records with any other status leave no key. Places in the set therefore differ from entry
    // numbers, and entry_ holds the number for each place.
    if (status != storage::status::kInUse && status != storage::status::kDeleted) continue;
    start_.push_back(static_cast<uint32_t>(out - text_.data()));
    entry_.push_back(firstEntry + static_cast<uint32_t>(i));
    deleted_.push_back(status == storage::status::kDeleted);
    for (const storage::Field& f : kKeyFields) {
      const uint8_t* p = rec + f.offset;
      const size_t n = Trimmed(p, static_cast<size_t>(f.width));
      for (size_t k = 0; k < n; ++k) {
        const char folded = fold[p[k]];
        *out = folded;
        // The byte is stored in any case, but the place moves on only when it is kept, so a
        // dropped byte is overwritten by the next one. If '-' folds to 0, "A-1" stores A, then 0,
        // then 1 over that 0, and the ending 0 follows.
        out += folded != 0;
      }
      *out++ = 0;
    }
  }
  text_.resize(static_cast<size_t>(out - text_.data()));
}

// Searches the joined keys of the range as one run of bytes and works out afterwards which entry a
// hit lies in. A match can't run from one field or entry into the next, since each key ends with a
// 0 and the folded text has none. The text must not be empty.
void LookupKeys::FindIn(std::string_view text, bool withDeleted, size_t first, size_t last,
                        std::vector<LookupMatch>& out) const {
  if (first >= last) return;
  const char* base = text_.data();
  size_t pos = start_[first];
  const size_t end = last < start_.size() ? start_[last] : text_.size();
  size_t cur = first;
  while (pos < end) {
    const void* hit = ::memmem(base + pos, end - pos, text.data(), text.size());
    if (!hit) break;
    const size_t off = static_cast<size_t>(static_cast<const char*>(hit) - base);
    // The entry holding the match: at or after `cur`, found by steps that
    // double and then halving.
    size_t lo = cur, step = 1;
    // Keeps start_[lo] at or before the hit. With cur 10 and a hit in entry place 15, lo goes 10,
    // 11, 13 while step goes 1, 2, 4; start_[17] lies past the hit, so the halving search looks
    // only at places 13 to 16.
    while (lo + step < last && start_[lo + step] <= off) {
      lo += step;
      step *= 2;
    }
    const auto from = start_.begin() + static_cast<std::ptrdiff_t>(lo);
    const auto to = start_.begin() + static_cast<std::ptrdiff_t>(std::min(lo + step, last));
    // The first start past the hit belongs to the entry after the one wanted, hence the 1 taken
    // off.
    const size_t i = static_cast<size_t>(std::upper_bound(from, to, off) - start_.begin()) - 1;
    if (withDeleted || !deleted_[i]) out.push_back({entry_[i], deleted_[i] != 0});
    // The search goes on at the next entry, so an entry that holds the text several times, or in
    // several fields, is given once. This also passes over a deleted entry that was not asked for.
    cur = i + 1;
    pos = cur < last ? start_[cur] : end;
  }
}

void LookupKeys::Find(std::string_view text, bool withDeleted,
                      std::vector<LookupMatch>& out) const {
  if (text.empty()) return;
  const uint64_t n = entry_.size();
  const uint64_t pieces = Pieces(n);
  if (pieces == 1) return FindIn(text, withDeleted, 0, n, out);
  std::vector<std::vector<LookupMatch>> parts(pieces);
  // Rounded up so that the pieces cover every entry: 200000 entries in 3 pieces make 66667 each,
  // and the last piece ends at 200000 because of the min below.
  const uint64_t each = (n + pieces - 1) / pieces;
  OnThreads(pieces, [&](uint64_t i) {
    FindIn(text, withDeleted, std::min(n, i * each), std::min(n, (i + 1) * each), parts[i]);
  });
  // Joining the parts in the order of the pieces, not in the order the threads finish, keeps the
  // matches in entry order.
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
}

LookupKeys ReadLookupKeys(const Catalog& c) {
  MappedFile data;
  MapData(c, data, true);
  // The division leaves out a last record that is not complete.
  const uint64_t records = data.size() / cat::kRecordLength;
  const uint64_t pieces = Pieces(records);
  const uint64_t each = (records + pieces - 1) / pieces;
  std::vector<LookupKeys> parts(pieces);
  OnThreads(pieces, [&](uint64_t i) {
    const uint64_t first = std::min(records, i * each);
    const uint64_t count = std::min(records, first + each) - first;
    // Entry numbers count from 1 and record places from 0, so the record at place `first` is entry
    // first + 1.
    parts[i].Add(data.data() + first * cat::kRecordLength, count, static_cast<uint32_t>(first + 1));
  });
  if (pieces == 1) return std::move(parts[0]);
  LookupKeys all;
  size_t text = 0, entries = 0;
  for (const LookupKeys& p : parts) text += p.text_.size(), entries += p.entry_.size();
  all.text_.reserve(text);
  all.start_.reserve(entries);
  all.entry_.reserve(entries);
  all.deleted_.reserve(entries);
  for (const LookupKeys& p : parts) {
    // The starts of a part count from the beginning of its own text and must be moved by the text
    // already joined: after 500 bytes, starts 0 and 40 become 500 and 540.
    const uint32_t shift = static_cast<uint32_t>(all.text_.size());
    all.text_.insert(all.text_.end(), p.text_.begin(), p.text_.end());
    for (uint32_t s : p.start_) all.start_.push_back(s + shift);
    all.entry_.insert(all.entry_.end(), p.entry_.begin(), p.entry_.end());
    all.deleted_.insert(all.deleted_.end(), p.deleted_.begin(), p.deleted_.end());
  }
  return all;
}

std::vector<LookupMatch> ScanCatalog(const Catalog& c, std::string_view text, bool withDeleted,
                                     std::vector<uint8_t>* found) {
  std::vector<LookupMatch> out;
  if (text.empty()) return out;
  const std::string path = c.Path(c.names().catalogFileName);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT)
      throw CatalogProblem(c.names().catalogFileName + ": no such catalog file (" + path + ")");
    throw CatalogProblem(path + ": " + std::strerror(errno));
  }
  // Closes the file on every way out of the function, including the exceptions thrown below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) throw CatalogProblem(path + ": " + std::strerror(errno));
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // The number of records is settled once, before the threads start, so all pieces divide the same
  // range.
  const uint64_t records = static_cast<uint64_t>(st.st_size) / cat::kRecordLength;
  const uint64_t pieces = Pieces(records);
  const uint64_t each = (records + pieces - 1) / pieces;
  std::vector<std::vector<LookupMatch>> parts(pieces);
  std::vector<std::vector<uint8_t>> partRecords(pieces);
  OnThreads(pieces, [&](uint64_t i) {
    // A few thousand records at a time, read into memory of the thread's own
    // that each chunk reuses, and their keys.
    constexpr uint64_t kChunk = 4096;
    std::vector<uint8_t> block(kChunk * cat::kRecordLength);
    LookupKeys keys;
    const uint64_t end = std::min(records, (i + 1) * each);
    for (uint64_t first = std::min(records, i * each); first < end; first += kChunk) {
      const uint64_t count = std::min(kChunk, end - first);
      const size_t want = static_cast<size_t>(count * cat::kRecordLength);
      size_t got = 0;
      while (got < want) {
        // pread is given its own offset and leaves the file position alone, so the threads can
        // share one descriptor. It may return less than asked for, so the loop goes on until the
        // chunk is full.
        const ssize_t r = ::pread(fd, block.data() + got, want - got,
                                  static_cast<off_t>(first * cat::kRecordLength + got));
        if (r < 0 && errno == EINTR) continue;
        // An end of file inside the counted records, as when the file has shrunk, is raised as an
        // I/O error, so a partly filled block is never searched.
        if (r <= 0) throw CatalogProblem(path + ": " + std::strerror(r < 0 ? errno : EIO));
        got += static_cast<size_t>(r);
      }
      // Emptied for each chunk, since the keys belong to the block just read; the vectors keep
      // their memory for the next round.
      keys.Clear();
      keys.Add(block.data(), count, static_cast<uint32_t>(first + 1));
      const size_t before = parts[i].size();
      // FindIn rather than Find: this already runs on one of the threads, and a chunk needs no
      // further division.
      keys.FindIn(text, withDeleted, 0, keys.size(), parts[i]);
      if (!found) continue;
      for (size_t m = before; m < parts[i].size(); ++m) {
        // Turns the entry number back into a place in the block: with `first` 4096, entry 4100 is
        // at place 3. The record must be copied now, because the next chunk overwrites the block.
        const uint8_t* rec = block.data() + (parts[i][m].entry - first - 1) * cat::kRecordLength;
        partRecords[i].insert(partRecords[i].end(), rec, rec + cat::kRecordLength);
      }
    }
  });
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  if (found)
    for (const auto& p : partRecords) found->insert(found->end(), p.begin(), p.end());
  return out;
}

void CatalogLocks::Adopt(const std::string& catalogFileName) {
  // Names are kept in upper case here and in Hold, so the two agree whatever the case of the name
  // given.
  adopted_.push_back(storage::UpperName(catalogFileName));
}

bool CatalogLocks::Hold(const storage::CatalogNames& names) {
  const std::string key = storage::UpperName(names.catalogFileName);
  // An adopted catalog is answered before a lock object is made, so this class never tries to lock
  // it.
  if (std::find(adopted_.begin(), adopted_.end(), key) != adopted_.end()) return true;
  // One lock object for each catalog, kept as long as this CatalogLocks. A later Hold, such as the
  // one from Lookup::Reload, reaches the same object, and a lock refused earlier is tried again.
  auto& lock = held_[key];
  if (!lock) lock = std::make_unique<storage::CatalogLock>();
  return lock->Acquire(paths_, names);
}

CatalogView::CatalogView(const Catalog& c) : professional_(c.professional()) {
  MapData(c, data_, false);
  if (professional_) {
    const std::string path = c.Path(c.names().professionalFileName);
    if (!third_.Open(path, false)) throw CatalogProblem(path + ": " + std::strerror(errno));
  }
}

std::span<const uint8_t> CatalogView::Page1(uint32_t entry) const {
  static const std::array<uint8_t, cat::kRecordLength> kNothing{};
  // Callers get a full record of zero bytes instead of an empty span, so they can read any field
  // of it without a check.
  if (entry < 1 || entry > records()) return kNothing;
  return {data_.data() + uint64_t(entry - 1) * cat::kRecordLength, size_t(cat::kRecordLength)};
}

std::string_view CatalogView::Location(uint32_t entry) const {
  constexpr int kLength = storage::professional::kRecordLength;
  // The bound comes from this file's own size and record length, not from records(), as it may
  // hold fewer records than the data file.
  if (!professional_ || entry < 1 || entry > third_.size() / kLength) return {};
  return StoredText({third_.data() + uint64_t(entry - 1) * kLength, size_t(kLength)},
                    storage::professional::kLocation);
}

// Returns false with one line added to leftOut_ when the catalog is missing, in use or unreadable.
// `out` may be partly filled by then, so callers pass a fresh object and drop it on failure.
bool Lookup::ReadOne(const std::string& file, LookupCatalog& out) {
  const std::string name = CatalogNameOf(file);
  try {
    out.catalog = OpenNamedCatalog(paths_, file);
    const Catalog& c = out.catalog;
    struct stat st;
    if (::stat(c.Path(c.names().catalogFileName).c_str(), &st) != 0) {
      leftOut_.push_back("THERE IS NO CATALOG " + name + " (NO " + c.names().catalogFileName +
                         ").");
      return false;
    }
    if (!locks_.Hold(c.names())) {
      leftOut_.push_back(storage::CatalogInUseText(c.names()) + " IT IS LEFT OUT.");
      return false;
    }
    // Done only once the lock is held, and before the loans, keys and view are read, so that these
    // see the files as the finished move leaves them.
    FinishMove(c);
    out.wantList = SameCatalog(c.names().catalogFileName, WantListFileName(paths_));
    out.loans = LoanBook::Read(c);
    if (keepKeys_) out.keys = ReadLookupKeys(c);
    // Needed also when the keys are kept: they hold folded text only, and Line takes the texts it
    // shows from the view.
    out.view = std::make_unique<CatalogView>(c);
    return true;
  } catch (const CatalogProblem& e) {
    leftOut_.push_back("CANNOT READ " + name + ": " + e.what());
  } catch (const PlatformError& e) {
    leftOut_.push_back("CANNOT READ " + name + ": " + e.what());
  }
  return false;
}

void Lookup::Load(const std::vector<std::string>& files, bool keepKeys, const Progress& progress) {
  keepKeys_ = keepKeys;
  catalogs_.clear();
  leftOut_.clear();
  uint64_t done = 0;
  for (const std::string& file : files) {
    // Reports how many catalogs are finished before each one, and the full count after the loop:
    // for 3 files 0, 1, 2 and 3 of 3.
    if (progress) progress(done, files.size());
    LookupCatalog c;
    if (ReadOne(file, c)) catalogs_.push_back(std::move(c));
    ++done;
  }
  if (progress) progress(done, files.size());
}

// The catalog is read into a fresh object first and replaces the old one only on success. Hits and
// Line results taken before the call must not be used afterwards.
void Lookup::Reload(size_t i) {
  if (i >= catalogs_.size()) return;
  LookupCatalog fresh;
  const std::string file = catalogs_[i].catalog.names().catalogFileName;
  if (ReadOne(file, fresh)) {
    catalogs_[i] = std::move(fresh);
  } else {
    // A catalog that can't be read any more is removed, which moves those behind it down one
    // place; places got from IndexOf before then no longer hold.
    catalogs_.erase(catalogs_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void Lookup::ReloadLoans(size_t i) {
  // The new book replaces the old, so Loan pointers from earlier Line calls end here. A
  // CatalogProblem goes to the caller, unlike in ReadOne, and then the old book stays, since the
  // reading comes before the assignment.
  if (i < catalogs_.size()) catalogs_[i].loans = LoanBook::Read(catalogs_[i].catalog);
}

int Lookup::IndexOf(const std::string& catalogFileName) const {
  for (size_t i = 0; i < catalogs_.size(); ++i)
    if (SameCatalog(catalogs_[i].catalog.names().catalogFileName, catalogFileName))
      return static_cast<int>(i);
  return -1;
}

std::vector<LookupHit> Lookup::Find(std::string_view cp437, bool withDeleted) const {
  std::vector<LookupHit> hits;
  scanned_.clear();
  const std::string text = FoldedLookupText(cp437);
  if (text.empty()) return hits;
  std::vector<LookupMatch> matches;
  for (size_t i = 0; i < catalogs_.size(); ++i) {
    matches.clear();
    // The records of all catalogs go into one buffer, and ScanCatalog adds one for each match in
    // the same order. If the first catalog gave 3 matches, the second one's match m has record 3 +
    // m. Hits hold this number, not a pointer, because the buffer may move as it grows.
    const size_t firstRecord = scanned_.size() / cat::kRecordLength;
    if (keepKeys_)
      catalogs_[i].keys.Find(text, withDeleted, matches);
    else
      matches = ScanCatalog(catalogs_[i].catalog, text, withDeleted, &scanned_);
    for (size_t m = 0; m < matches.size(); ++m)
      hits.push_back({static_cast<uint32_t>(i), matches[m].entry, matches[m].deleted,
                      keepKeys_ ? kNoRecord : static_cast<uint32_t>(firstRecord + m)});
  }
  return hits;
}

// The texts of the result are views, into scanned_ for a hit of a scan and otherwise into the
// catalog's mapping, so they last no longer than the hit does.
LookupLine Lookup::Line(const LookupHit& hit) const {
  const LookupCatalog& c = catalogs_[hit.catalog];
  LookupLine l;
  l.catalogName = c.catalog.names().catalogName;
  l.entry = hit.entry;
  l.deleted = hit.deleted;
  l.wanted = c.wantList;
  std::span<const uint8_t> rec =
      hit.record == kNoRecord
          ? c.view->Page1(hit.entry)
          : std::span<const uint8_t>(scanned_.data() + size_t(hit.record) * cat::kRecordLength,
                                     size_t(cat::kRecordLength));
  l.number = StoredText(rec, cat::kCatalogNumber);
  l.title = StoredText(rec, cat::kTitle);
  l.artist = StoredText(rec, cat::kArtist);
  l.year = StoredText(rec, cat::kYearReleased);
  // Read through the view for a scan's hit too, because a scan keeps only the record of the data
  // file.
  l.location = c.view->Location(hit.entry);
  l.loan = c.loans.Of(hit.entry);
  return l;
}

std::string LoanSummary(const Loan* loan, const Date& today) {
  if (!loan) return {};
  // Held in a local because each accessor of Loan calls Fields() anew.
  const LoanFields f = loan->Fields();
  std::string s = "ON LOAN TO " + LoanTextShown(f.borrower) + " SINCE " + DateText(f.date);
  if (f.due) s += ", DUE " + DateText(*f.due);
  if (loan->Overdue(today)) s += ", OVERDUE";
  return s;
}

void WriteLookupListing(const Lookup& lookup, const std::vector<LookupHit>& hits, bool csv,
                        const Date& today, const std::function<void(std::string_view)>& sink) {
  // Lines gathered a piece at a time, so a long listing never sits whole
  // in memory.
  constexpr size_t kPiece = 1 << 20;
  std::string out;
  out.reserve(kPiece + 4096);
  if (csv) {
    out +=
        "catalog,entry,status,mark,catalog_number,title,artist,year_released,location,borrower,"
        "lent,due,overdue\n";
  } else {
    std::string head;
    AppendColumn(head, "CATALOG", 8);
    // Twelve characters, to stand over the entry number set right in 10 places and the two blanks
    // after it. The widths in this heading must change together with those of the lines below.
    head += "     ENTRY  ";
    AppendColumn(head, "MARK", 7);
    head += "  ";
    AppendColumn(head, "CATALOG#", 8);
    head += "  ";
    AppendColumn(head, "TITLE", 40);
    head += "  ";
    AppendColumn(head, "ARTIST", 35);
    head += "  YEAR  LOCATION    LOAN";
    out += head + "\n";
  }
  std::string line;
  for (const LookupHit& hit : hits) {
    const LookupLine l = lookup.Line(hit);
    line.clear();
    if (csv) {
      AppendCsvField(line, l.catalogName);
      line += ',' + std::to_string(l.entry) + (l.deleted ? ",deleted," : ",in use,") +
              (l.wanted ? "wanted," : "owned,");
      for (std::string_view t : {l.number, l.title, l.artist, l.year, l.location}) {
        AppendCsvField(line, t);
        line += ',';
      }
      if (l.loan) {
        const LoanFields f = l.loan->Fields();
        // The borrower is UTF-8 already, while the texts above are in code page 437, so each kind
        // has its own function.
        AppendCsvUtf8Field(line, f.borrower);
        line += ',' + DateText(f.date) + ',' + (f.due ? DateText(*f.due) : std::string()) +
                (l.loan->Overdue(today) ? ",yes" : ",no");
      } else {
        // Three commas leave the four loan columns empty, so the line has 13 columns like the
        // heading.
        line += ",,,";
      }
      out += line + '\n';
      // The sink gets a view of a buffer that is emptied right after, so it must copy or write out
      // what it needs before it returns.
      if (out.size() >= kPiece) sink(out), out.clear();
      continue;
    }
    AppendColumn(line, l.catalogName, 8);
    std::string number = std::to_string(l.entry);
    // Sets the number right in 10 places, enough for any 32-bit entry number: 42 gets 8 blanks
    // before it.
    line += std::string(number.size() < 10 ? 10 - number.size() : 0, ' ') + number + "  ";
    AppendColumn(line, l.Mark(), 7);
    line += "  ";
    AppendColumn(line, l.number, 8);
    line += "  ";
    AppendColumn(line, l.title, 40);
    line += "  ";
    AppendColumn(line, l.artist, 35);
    line += "  ";
    AppendColumn(line, l.year, 4);
    line += "  ";
    AppendColumn(line, l.location, 10);
    line += "  " + LoanSummary(l.loan, today);
    TrimLine(line);
    out += line;
    out += '\n';
    if (out.size() >= kPiece) sink(out), out.clear();
  }
  // Hands over what is left. With no hits this is the heading alone; the piece is empty when the
  // last line happened to fill one.
  sink(out);
}

std::string LookupListing(const Lookup& lookup, const std::vector<LookupHit>& hits, bool csv,
                          const Date& today) {
  std::string all;
  WriteLookupListing(lookup, hits, csv, today, [&](std::string_view piece) { all.append(piece); });
  return all;
}

}  // namespace vellora::toolbox
