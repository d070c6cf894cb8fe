// Moving an entry from one catalog into another, as a wanted record moves
// from the want list into the collection once it is bought.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toolbox/toolbox.h"

namespace vellora::toolbox {

struct MoveReport {
  bool done = false;
  std::string message;  // what was done, or why nothing was (printable)
  uint32_t newEntry = 0;
  // The fields of the entry that hold text and that the target's level
  // lacks, each as its label and text: they stay in the deleted entry only.
  std::vector<std::string> notKept;
  // Set when the index keys could not be added; the key journal keeps them
  // for the next program that opens the catalog.
  std::string keyProblem;
};

// The fields a move of `entry` from `from` into `to` would leave out.
std::vector<std::string> FieldsNotKept(const Catalog& from, uint32_t entry, const Catalog& to);

// Moves entry `entry` of `from` (in use and not on loan) into `to` as a
// new entry, written by the entry writer at `to`'s level with the fields
// it has (creation chain, companions, entry count), its index keys added
// through the key journal when `to` has its three index files; then marks
// it deleted in `from`, where all its fields stay. The caller holds both
// catalogs' locks. A move intent (NAME.MOV beside `from`, one line) is
// written and synced first and removed last, so a move cut short is
// finished by FinishMove. Raises CatalogProblem when a file cannot be
// read or written.
MoveReport MoveEntry(const Catalog& from, uint32_t entry, const Catalog& to);

// NAME.MOV beside the catalog's data file.
std::string MoveIntentFileName(const storage::CatalogNames& names);

// Finishes a move from `from` that stopped part-way, if its intent is
// there: when the target holds the entry the intent names with the same
// page-1 texts, the entry is marked deleted in `from`; otherwise the move
// never wrote it and nothing changes. Then the intent is removed. The
// caller holds `from`'s lock. Raises CatalogProblem when it cannot finish.
void FinishMove(const Catalog& from);

}  // namespace vellora::toolbox
