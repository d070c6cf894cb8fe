// Looking entries up across the catalogs of the catalog directory: the
// entries whose catalog number, title or artist holds a text once case,
// blanks and punctuation are ignored (folded as the duplicates report folds
// titles), each marked WANTED when its catalog is the want list and OWNED
// otherwise, with its loan.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/catalog_lock.h"
#include "toolbox/loans.h"
#include "toolbox/toolbox.h"

namespace vellora::toolbox {

// A text (code page 437) as it is matched: its letters and digits, letters
// in upper case. Empty when it has none, which matches nothing.
std::string FoldedLookupText(std::string_view cp437);

// A text given in UTF-8 (on the command line) in code page 437, as typed
// and imported text goes (platform/transliterate.h): each character's
// code, or its transliteration; nothing when a character has neither, for
// a control code, or when the text is not UTF-8.
std::optional<std::string> Cp437Of(std::string_view utf8);

// An entry that matched: in use, or deleted.
struct LookupMatch {
  uint32_t entry;
  bool deleted;
};

// The folded catalog number, title and artist of a catalog's entries (in
// use and deleted), held in memory so that each typed character is answered
// without reading the files again: about the length of the three texts,
// less their blanks and punctuation, and 9 bytes more an entry.
class LookupKeys {
 public:
  // The keys of `count` data-file records laid end to end, the first being
  // entry `firstEntry`; records of no entry are left out.
  void Add(const uint8_t* records, uint64_t count, uint32_t firstEntry);
  void Clear();
  uint64_t size() const { return entry_.size(); }
  // Appends the entries whose keys hold `text` (folded, not empty), in
  // entry order; deleted ones only `withDeleted`. Large sets are searched
  // in pieces on several threads.
  void Find(std::string_view text, bool withDeleted, std::vector<LookupMatch>& out) const;

 private:
  friend LookupKeys ReadLookupKeys(const struct Catalog& c);
  friend std::vector<LookupMatch> ScanCatalog(const struct Catalog& c, std::string_view text,
                                              bool withDeleted, std::vector<uint8_t>* found);
  // Find over the entries [first, last) of the set, on this thread.
  void FindIn(std::string_view text, bool withDeleted, size_t first, size_t last,
              std::vector<LookupMatch>& out) const;
  std::vector<char> text_;       // each entry's keys, each key ended by a 0
  std::vector<uint32_t> start_;  // where each entry's keys start in text_
  std::vector<uint32_t> entry_;
  std::vector<uint8_t> deleted_;
};

// Reads the keys of a catalog's data file, in pieces on several threads.
// Raises CatalogProblem when it cannot be read.
LookupKeys ReadLookupKeys(const Catalog& c);

// Scans a catalog's data file once for `text` (folded) without keeping its
// keys: the entries that match, in entry order. `found`, when given,
// receives the data-file record of each, in the same order.
std::vector<LookupMatch> ScanCatalog(const Catalog& c, std::string_view text, bool withDeleted,
                                     std::vector<uint8_t>* found = nullptr);

// The catalogs' locks a lookup holds while it reads and changes them; the
// lock of a catalog that this program holds already is adopted rather than
// taken twice.
class CatalogLocks {
 public:
  explicit CatalogLocks(const PathResolver& paths) : paths_(paths) {}
  // Marks the catalog of the data file as held by this program already.
  void Adopt(const std::string& catalogFileName);
  // Takes the catalog's lock unless held; false when another program holds
  // it. Raises PlatformError when the lock file cannot be made.
  bool Hold(const storage::CatalogNames& names);

 private:
  const PathResolver& paths_;
  std::vector<std::string> adopted_;
  std::map<std::string, std::unique_ptr<storage::CatalogLock>> held_;
};

// A catalog's data file mapped for reading its records in place: page 1,
// and page 3 at PROFESSIONAL (for the location). Records past the end read
// as zero bytes.
class CatalogView {
 public:
  explicit CatalogView(const Catalog& c);
  uint64_t records() const { return data_.size() / storage::catalog::kRecordLength; }
  std::span<const uint8_t> Page1(uint32_t entry) const;
  // The location, or empty below PROFESSIONAL.
  std::string_view Location(uint32_t entry) const;

 private:
  bool professional_;
  MappedFile data_, third_;
};

// One catalog as the lookup shows it.
struct LookupCatalog {
  Catalog catalog;
  bool wantList = false;
  LoanBook loans;
  LookupKeys keys;                    // held only by the screen's lookup
  std::unique_ptr<CatalogView> view;  // its records, read in place
};

// One entry found, by its catalog's place in the lookup; a scan keeps the
// record it read (its place among those the lookup holds).
inline constexpr uint32_t kNoRecord = UINT32_MAX;
struct LookupHit {
  uint32_t catalog;
  uint32_t entry;
  bool deleted;
  uint32_t record = kNoRecord;
};

// What the listing shows of an entry found (texts in code page 437 without
// trailing blanks; the location empty below PROFESSIONAL).
struct LookupLine {
  std::string catalogName;
  uint32_t entry = 0;
  bool deleted = false, wanted = false;
  std::string_view number, title, artist, year, location;
  const Loan* loan = nullptr;
  // "OWNED", "WANTED" or "DELETED".
  const char* Mark() const { return deleted ? "DELETED" : wanted ? "WANTED" : "OWNED"; }
};

// The catalogs of a lookup, read once, with their keys when `keepKeys`:
// every catalog in the catalog directory, or those named. A catalog whose
// lock another program holds, or that cannot be read, is left out and named
// in `leftOut`. A move cut short in a catalog is finished as it is read.
class Lookup {
 public:
  Lookup(const PathResolver& paths, CatalogLocks& locks) : paths_(paths), locks_(locks) {}
  void Load(const std::vector<std::string>& catalogFiles, bool keepKeys,
            const Progress& progress = nullptr);
  // Reads one catalog again after it changed, or only its loans.
  void Reload(size_t catalog);
  void ReloadLoans(size_t catalog);

  const std::vector<LookupCatalog>& catalogs() const { return catalogs_; }
  const std::vector<std::string>& leftOut() const { return leftOut_; }
  // The entries found for a typed text, catalog by catalog, in entry order;
  // the hits of a scan stay good until the next Find.
  std::vector<LookupHit> Find(std::string_view cp437, bool withDeleted) const;
  LookupLine Line(const LookupHit& hit) const;
  // The place of a catalog, or -1.
  int IndexOf(const std::string& catalogFileName) const;

 private:
  bool ReadOne(const std::string& catalogFile, LookupCatalog& out);

  const PathResolver& paths_;
  CatalogLocks& locks_;
  bool keepKeys_ = false;
  std::vector<LookupCatalog> catalogs_;
  std::vector<std::string> leftOut_;
  // The records the last scan found; its hits point into them.
  mutable std::vector<uint8_t> scanned_;
};

// The loan of a line as the listing says it: "ON LOAN TO NAME SINCE DATE,
// DUE DATE, OVERDUE"; empty for none. UTF-8.
std::string LoanSummary(const Loan* loan, const Date& today);

// The lines found as text (a heading, then one line an entry) or as CSV,
// UTF-8 with LF line ends.
std::string LookupListing(const Lookup& lookup, const std::vector<LookupHit>& hits, bool csv,
                          const Date& today);
// The same handed to `sink` a piece at a time.
void WriteLookupListing(const Lookup& lookup, const std::vector<LookupHit>& hits, bool csv,
                        const Date& today, const std::function<void(std::string_view)>& sink);

}  // namespace vellora::toolbox
