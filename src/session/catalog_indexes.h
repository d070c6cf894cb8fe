// The catalog's three index files: their names, opening and closing, and the
// key maintenance of a save.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace vellora {

struct Session;

// Closes and reopens the three indexes. Returns false when the catalog name
// cannot give index names: the digit message has been shown and the caller
// goes to the catalog-name prompt.
bool OpenCatalogIndexes(Session& s);
void CloseCatalogIndexes(Session& s);

// Key maintenance of a save; each does nothing while indexing is off.
// Removes the keys the entry had when it was loaded.
void RemoveEntryKeys(Session& s, uint32_t entry);
// Adds the keys of the record just written (blank keys are not added).
void AddEntryKeys(Session& s, uint32_t entry, const std::string& catalogNumber,
                  const std::string& title, const std::string& artist);
// Puts the running indexed search back before its first match after a save.
void RestoreSearchPosition(Session& s);
// The notice for a function that needs the indexes while indexing is off;
// ends in the start-up pass.
[[noreturn]] void IndexRequiredNotice(Session& s);

}  // namespace vellora
