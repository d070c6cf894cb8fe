// The catalog's index files: names, opening and closing, and the keys kept
// for each saved entry.
#include "session/catalog_indexes.h"

#include "platform/error.h"
#include "session/pages.h"
#include "session/session.h"
#include "storage/catalog_files.h"
#include "storage/index_table.h"
#include "storage/journal.h"
#include "storage/layout.h"
#include "storage/ndx.h"

namespace vellora {

namespace {

using storage::kCatalogIndexes;

// The handle of each index, in the order of the catalog's index table.
constexpr int16_t IndexState::*kHandles[storage::index_id::kCount] = {
    &IndexState::catalogNumberIndex, &IndexState::titleIndex, &IndexState::artistIndex};

// An empty key counts as blank too, since the search then also finds no character other than a
// space.
bool Blank(const std::string& key) { return key.find_first_not_of(' ') == std::string::npos; }

}  // namespace

// Safe to repeat: a zero handle marks an index as not open and is skipped. The close result is
// dropped and the handle is zeroed either way, even without a kit, so no stale handle outlives
// this call.
void CloseCatalogIndexes(Session& s) {
  for (int16_t IndexState::*handle : kHandles) {
    int16_t& h = s.index.*handle;
    int16_t result = 0;
    if (s.kit && h != 0) s.kit->CloseIndex(h, result);
    h = 0;
  }
}

// The closing comes before the name is looked at, so a rejected name also leaves all three handles
// at zero.
bool CatalogNameGivesIndexNames(Session& s) {
  CloseCatalogIndexes(s);
  if (storage::IndexFileNames(s.shell.names.catalogFileName)) return true;
  Console& c = s.console;
  c.Cls();
  c.PrintAt(5, 1, "You are using filename: " + s.shell.names.catalogFileName, End::NewLine);
  c.Print("", End::NewLine);
  c.Print("Numbers may not be used in a filename.", End::NewLine);
  c.Print("", End::NewLine);
  c.Print("Push any key for menu... ");
  s.keyboard.WaitChar();
  return false;
}

bool OpenCatalogIndexes(Session& s) {
  // Cleared ahead of the name check, so an earlier open's result does not linger when this one
  // returns early.
  s.index.fileMissing = false;
  if (!CatalogNameGivesIndexNames(s)) return false;
  Console& c = s.console;
  // The dereference below relies on the check above having just accepted this same name.
  auto names = storage::IndexFileNames(s.shell.names.catalogFileName);
  for (int i = 0; i < storage::index_id::kCount; ++i) {
    // This starting value stands when there is no kit: the first round then takes the missing-file
    // branch, which turns indexing off and ends the loop.
    int16_t result = ndx::kFileMissing;
    int16_t& handle = s.index.*kHandles[i];
    if (s.kit) {
      try {
        std::string path = s.paths.Resolve((*names)[i]);
        s.kit->OpenIndex(handle, result, path, 0, 0, 0, 0, 0, ndx::kOpenExisting);
      } catch (const PlatformError&) {
        // A drive without a mapping holds no index; the catalog files on
        // it report the drive when they are opened.
        result = ndx::kFileMissing;
      }
    }
    s.index.indexResult = result;
    if (result == 0) continue;
    if (result == ndx::kFileMissing) {
      c.PrintAt(25, 1, " THE INDEX IS OFF... ");
      // With this off, the removal, adding and journal steps of a save return at once.
      s.shell.indexingOn = false;
      s.index.fileMissing = true;
    } else {
      c.Cls();
      c.Locate(22, 1);
      for (const char* line :
           {"CAN'T USE and/or FIND THE INDEXES", "", "GO TO THE UTILITIES AND EITHER TURN ON", "",
            "THE INDEX FEATURE OR REBUILD YOUR INDEXES.", "", ""})
        c.Print(line, End::NewLine);
      c.Print("Push any key to continue... ");
      s.keyboard.WaitChar();
    }
    // The first failure ends the opening. If the title index fails, the catalog number index stays
    // open and the artist handle stays zero from the closing.
    break;
  }
  // True means only that the name was usable. Whether the indexes opened is told by indexResult,
  // fileMissing and indexingOn.
  return true;
}

bool RemoveEntryKeys(Session& s, uint32_t entry) {
  if (!s.shell.indexingOn || !s.kit) return true;
  // The keys come from the texts kept at loading, not from the edited form, because they must
  // match what was indexed. The order must follow kHandles and kCatalogIndexes.
  const std::string* old[3] = {&s.load.loadedCatalogNumber, &s.load.loadedTitle,
                               &s.load.loadedArtist};
  Console& c = s.console;
  for (int i = 0; i < storage::index_id::kCount; ++i) {
    int16_t result = 0;
    s.kit->DeleteKey(s.index.*kHandles[i], result, storage::KeyOf(kCatalogIndexes[i], *old[i]),
                     static_cast<int32_t>(entry));
    s.index.indexResult = result;
    if (result == 0) continue;
    if (result == ndx::kKeyNotFound) {
      // Not there (saved while indexing was off, or blank then): the other
      // indexes may still hold keys of the entry, so go on with them.
      for (int r = 19; r <= 22; ++r) c.Blank(r, 47, 32);
      continue;
    }
    c.PrintAt(19, 1, "7270 - INDEXING PROBLEM - CAN NOT DELETE EXISTING INDEX ENTRY.",
              End::NewLine);
    c.Print("INDEXING ERROR CODE ");
    c.PrintNumber(result, End::NewLine);
    c.Print("", End::NewLine);
    c.Print("Push any key to complete catalog changes... ");
    s.keyboard.WaitChar();
    // The error has been shown, and the false return reports it from here. Indexes after the
    // failing one have not been tried.
    s.index.indexResult = 0;
    return false;
  }
  return true;
}

void AddEntryKeys(Session& s, uint32_t entry, const std::string& catalogNumber,
                  const std::string& title, const std::string& artist) {
  if (!s.shell.indexingOn || !s.kit) return;
  const std::string* fields[3] = {&catalogNumber, &title, &artist};
  Console& c = s.console;
  for (int i = 0; i < storage::index_id::kCount; ++i) {
    std::string key = storage::KeyOf(kCatalogIndexes[i], *fields[i]);
    // Tested on the finished key, so a field of spaces gets none. A later removal of that entry
    // then meets kKeyNotFound, which RemoveEntryKeys tolerates.
    if (Blank(key)) continue;
    int16_t result = 0;
    s.kit->AddKey(s.index.*kHandles[i], result, key, static_cast<int32_t>(entry));
    s.index.indexResult = result;
    if (result == 0) continue;
    c.Cls();
    c.Print("7470 - INDEXING PROBLEM - ENTRY WAS SAVED IN CATALOG, BUT NOT IN INDEX.",
            End::NewLine);
    c.Print("", End::NewLine);
    c.Print("INDEXING ERROR CODE ");
    c.PrintNumber(result, End::NewLine);
    c.Print("", End::NewLine);
    c.Print("Push any key for menu... ");
    s.keyboard.WaitChar();
    // The throw skips whatever the caller would do next, and keys already added to earlier indexes
    // stay.
    throw Handover{{Entry::RestartShell}};
  }
}

void BeginKeyChange(Session& s, uint32_t entry, bool removesOld,
                    const storage::EntryKeys& newKeys) {
  if (!s.shell.indexingOn || !s.kit) return;
  storage::KeyIntent intent;
  intent.entry = entry;
  intent.removesOld = removesOld;
  const std::string* old[3] = {&s.load.loadedCatalogNumber, &s.load.loadedTitle,
                               &s.load.loadedArtist};
  // Built from the same loaded texts and with the same KeyOf as in RemoveEntryKeys, so the two
  // must change together. The old keys are filled in even when removesOld is false.
  for (int i = 0; i < storage::index_id::kCount; ++i)
    intent.oldKeys[i] = storage::KeyOf(kCatalogIndexes[i], *old[i]);
  intent.newKeys = newKeys;
  storage::AppendIntent(s.paths, s.shell.names, intent);
}

void EndKeyChange(Session& s) {
  if (!s.shell.indexingOn || !s.kit) return;
  // This save's own intent counts as one. If an earlier save left its intent behind, there are
  // two, and the whole journal is finished instead of just being closed.
  if (storage::ReadIntents(s.paths, s.shell.names).size() > 1)
    FinishKeyJournal(s);
  else
    storage::CloseJournal(s.paths, s.shell.names);
}

void FinishKeyJournal(Session& s) {
  if (!s.kit) return;
  const std::array<int16_t, 3> handles = {s.index.catalogNumberIndex, s.index.titleIndex,
                                          s.index.artistIndex};
  for (int16_t h : handles)
    if (h == 0) return;  // the indexes are not all there: a rebuild settles it
  // The callback fetches an entry's record from the data file by number, so finishing can consult
  // what was really stored.
  storage::FinishJournal(s.paths, s.shell.names, *s.kit, handles, [&](uint32_t n) {
    return std::span<const uint8_t>(s.files.Get(storage::kCatalogHandle, n));
  });
}

// The order of the three seeks matters, as each moves the index's position. With keys A, B, C and
// restoreText B, the find lands on B and the step back on A, so the next step forward gives B
// again. The results and entry numbers are not looked at.
void RestoreSearchPosition(Session& s) {
  if (!s.kit) return;
  int16_t h = s.index.searchIndex;
  int16_t result = 0;
  int32_t entry = 0;
  std::string work;
  s.kit->SeekKey(h, result, work, entry, ndx::kSeekFirst);
  s.kit->SeekKey(h, result, s.index.restoreText, entry, ndx::kSeekFind);
  // Emptied so that text from the first seek is not handed to the step back.
  work.clear();
  s.kit->SeekKey(h, result, work, entry, ndx::kSeekPrevious);
}

void IndexRequiredNotice(Session& s) {
  MenuNotice(s, "INDEXING IS REQUIRED FOR THIS FUNCTION.",
             "THE INDEX IS OFF OR THERE IS NO INDEX FOR THE", "SELECTED CATALOG FILE.");
  // MenuNotice returns once a key is pressed; this throw is what keeps the function from returning
  // to its caller.
  throw Handover{{Entry::RestartShell}};
}

}  // namespace vellora
