// The catalog's three index files: their names, opening and closing, and the
// key maintenance of a save.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "storage/entry_writer.h"

namespace vellora {

struct Session;

// Closes the three indexes and looks at the catalog name. Returns false
// when it cannot give index names: the digit message has been shown and the
// caller goes to the catalog-name prompt.
bool CatalogNameGivesIndexNames(Session& s);
// Closes and reopens the three indexes; false as CatalogNameGivesIndexNames.
bool OpenCatalogIndexes(Session& s);
void CloseCatalogIndexes(Session& s);

// Key maintenance of a save; each does nothing while indexing is off.
// Removes the keys the entry had when it was loaded; false when a removal
// failed (reported), which leaves the save's intent for a later finish.
bool RemoveEntryKeys(Session& s, uint32_t entry);
// Adds the keys of the record just written (blank keys are not added).
void AddEntryKeys(Session& s, uint32_t entry, const std::string& catalogNumber,
                  const std::string& title, const std::string& artist);
// The journal of a save's key changes; both do nothing while indexing is
// off. Before the data file is written: the entry's keys as loaded (when
// `removesOld`) and the keys it is about to get. Raises the file error when
// the intent cannot be stored, before anything of the save is written.
void BeginKeyChange(Session& s, uint32_t entry, bool removesOld, const storage::EntryKeys& newKeys);
// The save's keys are done: the journal is removed (earlier intents it
// still holds are finished first).
void EndKeyChange(Session& s);
// Finishes the intents a stopped program left, once the start-up pass has
// opened the data file and the three indexes; a failure leaves them for
// the next pass.
void FinishKeyJournal(Session& s);
// Puts the running indexed search back before its first match after a save.
void RestoreSearchPosition(Session& s);
// The notice for a function that needs the indexes while indexing is off;
// ends in the start-up pass.
[[noreturn]] void IndexRequiredNotice(Session& s);

}  // namespace vellora
