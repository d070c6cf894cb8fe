// Checking a catalog: a read-only report of everything that can be wrong
// with its files, each finding naming the file or entry and what is wrong.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "toolbox/toolbox.h"

namespace vellora::toolbox {

enum class FindingKind {
  kPartialRecord,    // a file's size is not a whole number of records
  kStatus,           // a data record's status is not 0, 2 or 9
  kChainLink,        // a creation-chain link that does not pair up
  kEntryCount,       // the control file's count against the data
  kNewestEntry,      // the control file's newest entry against the chain
  kIndexMissing,     // an index file missing while the index feature is on
  kIndexStructure,   // the index file's structure is damaged
  kMissingKey,       // an entry without its key
  kStaleKey,         // a key that no longer matches its entry's field
  kKeyWithoutEntry,  // a key naming entry 0 or a record holding no entry
  kKeyOrder,         // a key out of order
  kValue,            // a VALUE that does not read as a number
  kYear,             // a YEAR RELEASED that does not read as a year
  kLoan,             // a loans file line not taken, or a loan of no entry in use
  kUnfinishedWork,   // what a save or rebuild left behind when it stopped
};
constexpr int kFindingKinds = static_cast<int>(FindingKind::kUnfinishedWork) + 1;

// Whether repair mends findings of this kind without asking a person.
bool Repairable(FindingKind kind);

struct Finding {
  FindingKind kind;
  std::string file;    // the file concerned
  uint32_t entry = 0;  // the entry concerned, 0 for a finding about a file
  std::string what;    // printable code page 437 text
};

// "MUSIC.DAT entry 12: status 5 is not 0, 2 or 9"
std::string FindingText(const Finding& f);

// Findings past this many are counted but not listed, so a badly damaged
// catalog gives a report of reasonable size.
constexpr size_t kMaxListedFindings = 10000;

struct CheckReport {
  bool checked = false;  // false: the catalog could not be checked (error)
  std::string error;
  std::string catalogFileName;
  uint64_t records = 0;  // whole records of the data file
  uint64_t entries = 0;  // records with status 2 or 9
  std::vector<Finding> findings;
  std::array<uint64_t, kFindingKinds> counts{};  // listed and unlisted
  // Whether one direction of the creation chain is whole, so that repair
  // can mend the other from it.
  bool chainMendable = true;

  uint64_t total() const;
  uint64_t repairable() const;
  uint64_t unlisted() const { return total() - findings.size(); }
  void Add(Finding f);
  // 0 clean, 1 with findings, 2 when it could not check.
  int ExitStatus() const { return !checked ? 2 : total() ? 1 : 0; }
};

// The creation chain as the check read it, for repair. Link values that
// are not whole numbers of a record in the data file are kBadLink.
constexpr uint32_t kBadLink = UINT32_MAX;
struct ChainLinks {
  std::vector<uint32_t> next, previous;  // index = entry number; [0] unused
  double newestEntry = 1;                // as stored, below 1 read as 1
  uint64_t lastHandedOut = 0;            // highest record with a status or a link
};

// The entries of the chain in creation order, read backwards from the
// newest entry along the previous links or else forwards from the first
// along the next links; empty when neither direction is whole and reaches
// every record that carries a link.
std::vector<uint32_t> ChainOrder(const ChainLinks& links);

// An amount as the reports read it, and nothing after it: a sign, digits,
// a point and digits, blanks around them (blank is no amount, and fine).
bool ReadsAsNumber(std::string_view s);
// A year of four digits from 1000 to 2999, or two digits ("75"), or blank.
bool ReadsAsYear(std::string_view s);

// One pass over the data file (and its companions' sizes), then one walk of
// each index file. Reads only; never creates or changes a file. `progress`
// counts records of the data file. `links`, when given, receives the chain.
CheckReport CheckCatalog(const Catalog& cat, const Progress& progress = {},
                         ChainLinks* links = nullptr);

}  // namespace vellora::toolbox
