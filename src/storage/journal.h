// The key journal: what a save is about to change in the three indexes,
// written and synced beside the catalog before the data file is touched and
// removed once the keys are done, so that a program stopped in between can
// be finished by whoever opens the catalog next.
//
// NAME.JNL (NAME the catalog's name, e.g. MUSIC.JNL) is a sequence of intent
// records of kIntentSize bytes, little-endian:
//
//   OFFSET SIZE CONTENT
//   0      4    "JNL1"
//   4      4    entry number (1 .. kMaxEntryNumber)
//   8      1    1 when the old keys are to be removed (edit), else 0
//   9      48   old keys: catalog number (8), title (20), artist (20)
//   57     48   new keys, the same way
//   105    4    FNV-1a hash of bytes 0-104
//
// A record whose hash does not match (a write cut short) is ignored: the
// data file is changed only after its intent is complete on disk.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/files.h"
#include "storage/catalog_files.h"
#include "storage/entry_writer.h"

namespace vellora::ndx {
class Kit;
}

namespace vellora::storage {

constexpr int kIntentKeyBytes = 8 + 20 + 20;
constexpr int kIntentSize = 4 + 4 + 1 + 2 * kIntentKeyBytes + 4;  // 109

struct KeyIntent {
  uint32_t entry = 0;
  bool removesOld = false;
  EntryKeys oldKeys;  // each as long as its index key
  EntryKeys newKeys;
};

// The FNV-1a hash that closes each intent record (and an import's intent).
uint32_t IntentHash(const uint8_t* bytes, size_t size);

// NAME.JNL beside the data file (on its drive when it has one).
std::string JournalFileName(const CatalogNames& names);

std::array<uint8_t, kIntentSize> EncodeIntent(const KeyIntent& intent);
// False for a record that is damaged or cut short.
bool DecodeIntent(std::span<const uint8_t> bytes, KeyIntent& intent);

// The keys of an entry's texts, cut and padded to the key lengths.
EntryKeys KeysOfTexts(const EntryTexts& texts);

// The most intents a journal is read with: those of one save, or of an
// import that adds its keys one entry at a time.
constexpr size_t kMaxJournalIntents = 65536;

// Adds an intent to the journal (after any intents still there) and syncs
// it, and the directory when the journal is new. Raises the file error.
void AppendIntent(const PathResolver& paths, const CatalogNames& names, const KeyIntent& intent);
// The same for several intents, written and synced at once.
void AppendIntents(const PathResolver& paths, const CatalogNames& names,
                   std::span<const KeyIntent> intents);

// The intents the journal holds (none when there is no journal).
std::vector<KeyIntent> ReadIntents(const PathResolver& paths, const CatalogNames& names);
bool JournalExists(const PathResolver& paths, const CatalogNames& names);

// Syncs the data file and the index files so that the changes made under
// the journal are on disk, then removes the journal. Errors are ignored: a
// journal left behind is finished again, which changes nothing.
void CloseJournal(const PathResolver& paths, const CatalogNames& names);

// Makes the indexes hold exactly the keys of entry `intent.entry` as its
// data-file record `record` now stands: the intent's old and new keys and
// the record's keys are removed wherever present, then the record's
// non-blank keys are added. Returns 0 or the kit's failing result code.
int16_t FinishIntent(ndx::Kit& kit, const std::array<int16_t, 3>& handles, const KeyIntent& intent,
                     std::span<const uint8_t> record);

// Finishes every intent of the journal with indexes already open in `kit`,
// reading data-file records through `record`; removes the journal when all
// are finished. Returns 0 (also with no journal) or the first failing code,
// leaving the journal for a later try.
int16_t FinishJournal(const PathResolver& paths, const CatalogNames& names, ndx::Kit& kit,
                      const std::array<int16_t, 3>& handles,
                      const std::function<std::span<const uint8_t>(uint32_t)>& record);

}  // namespace vellora::storage
