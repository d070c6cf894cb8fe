// Moving an entry between catalogs, all or nothing.
#include "toolbox/wants.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/error.h"
#include "platform/output_file.h"
#include "storage/codec.h"
#include "storage/durable.h"
#include "storage/entry_writer.h"
#include "storage/index_rebuild.h"
#include "storage/index_set.h"
#include "storage/journal.h"
#include "storage/layout.h"
#include "storage/ndx.h"
#include "storage/records.h"
#include "toolbox/catalogs.h"
#include "toolbox/import.h"
#include "toolbox/loans.h"
#include "toolbox/lookup.h"

namespace vellora::toolbox {

namespace cat = storage::catalog;

namespace {

// ParseIntent refuses a text whose first word is not this one, so IntentText and ParseIntent must
// keep sharing it.
constexpr std::string_view kIntentWord = "MOVE";

struct MoveIntent {
  uint32_t entry = 0;
  std::string target;  // data file name
  // The number is chosen before anything is written, so that FinishMove knows which record of the
  // target to look at.
  uint32_t newEntry = 0;
};

// Entry 12 going to X as entry 345 gives "MOVE 12 TO X AS 345" and a newline. ParseIntent splits
// on blanks and expects this order, so the two change together.
std::string IntentText(const MoveIntent& m) {
  return std::string(kIntentWord) + " " + std::to_string(m.entry) + " TO " + m.target + " AS " +
         std::to_string(m.newEntry) + "\n";
}

// Reads the words strictly in order. On false, `m` may already hold one or both numbers, so it may
// be used only after true.
bool ParseIntent(std::string_view text, MoveIntent& m) {
  auto word = [&]() {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    // A newline ends a word but is not skipped by the loop above, so every call at the line's end
    // gives an empty word, which the checks below refuse.
    size_t end = text.find_first_of(" \n");
    std::string_view w = text.substr(0, end);
    text.remove_prefix(w.size());
    return w;
  };
  auto number = [](std::string_view w) -> uint32_t {
    // Eight digits at most keep the sum below 100,000,000, so it cannot overflow 32 bits. 0 stands
    // for "no valid number", as entries count from 1.
    if (w.empty() || w.size() > 8) return 0;
    uint32_t v = 0;
    for (char ch : w) {
      if (ch < '0' || ch > '9') return 0;
      v = v * 10 + static_cast<uint32_t>(ch - '0');
    }
    return v <= static_cast<uint32_t>(cat::kMaxEntryNumber) ? v : 0;
  };
  if (word() != kIntentWord) return false;
  m.entry = number(word());
  if (word() != "TO") return false;
  std::optional<std::string> target = CatalogFileNameOf(word());
  if (word() != "AS") return false;
  m.newEntry = number(word());
  // The target name is tested only here, after all words are taken. A number that came back as 0
  // also refuses the line.
  if (!target || !m.entry || !m.newEntry) return false;
  m.target = *target;
  return true;
}

// A missing file is no failure: MoveEntry passes the names of all of the target's files, and a
// catalog without the advanced or professional level may lack some.
void Sync(const std::string& path) {
  if (!storage::SyncFile(path) && errno != ENOENT)
    throw CatalogProblem(path + ": " + std::strerror(errno));
}

// Writes the intent whole and synced, with the directory: under another
// name first, renamed to its own, never through what its name holds.
void WriteIntent(const std::string& path, const MoveIntent& m) {
  vellora::OutputFile::Options own;
  own.ownName = true;
  try {
    WriteWholeFile(path, IntentText(m), own);
  } catch (const PlatformError& e) {
    // MoveEntry calls this outside its own try block, so a failure here is reported without the
    // words about a move to be finished later.
    throw CatalogProblem(e.detail());
  }
}

// An intent already gone counts as removed. The directory is synced afterwards so that the removal
// itself lasts; an intent that came back would be looked at again by FinishMove.
void RemoveIntent(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    throw CatalogProblem(path + ": " + std::strerror(errno));
  storage::SyncDirectoryOf(path);
}

// Marks entry `n` of the catalog deleted, as the form's deletion does: only
// the status of its data-file record changes.
void MarkDeleted(const Catalog& c, uint32_t n) {
  {
    // The inner block ends the life of `files` before the data file is synced by its path.
    Files files(*c.paths);
    storage::OpenCatalogFile(files, c.names());
    std::span<uint8_t> rec = files.Get(storage::kCatalogHandle, n);
    storage::PutInt16(rec, cat::kStatus, storage::status::kDeleted);
    files.Put(storage::kCatalogHandle, n);
  }
  Sync(c.Path(c.names().catalogFileName));
}

// Whether two data-file records hold the same page-1 texts.
bool SameTexts(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  // Only data-file fields are compared, since both catalogs have them whatever their levels. One
  // differing field settles it.
  for (const storage::Field& f : cat::kTextFields)
    if (StoredText(a, f) != StoredText(b, f)) return false;
  return true;
}

// The number the next new entry of the catalog gets, as the form finds it:
// after the entry count, past records whose status marks them occupied.
uint32_t NextEntryNumber(const Catalog& c) {
  // With an entry count of 40 and 43 records, where record 41 has status 1 and record 42 status 0,
  // the result is 42. If all records past the count are occupied, it is one past the last record.
  EntryReader reader(c);
  uint64_t n = static_cast<uint64_t>(c.entryCount) + 1;
  for (; n <= reader.total(); ++n) {
    const int s = reader.At(static_cast<uint32_t>(n)).status;
    if (s < 1 || s > 12) break;
  }
  // 0 tells the caller that the catalog is full. The count runs in 64 bits so that adding 1 cannot
  // wrap round before this test.
  return n > static_cast<uint64_t>(cat::kMaxEntryNumber) ? 0 : static_cast<uint32_t>(n);
}

std::string Label(const Catalog& c, const FieldDef& f) { return c.LabelOf(f); }

// The three index files of a catalog open in a kit, for one entry's keys.
class Indexes {
 public:
  // Opens all the index files or throws. MoveEntry builds this before it writes the intent, which
  // is what makes "NOTHING MOVED" in the message true.
  explicit Indexes(const Catalog& c) {
    auto names = storage::IndexFileNames(c.names().catalogFileName);
    for (int i = 0; i < storage::index_id::kCount; ++i) {
      int16_t result = 0;
      kit_.OpenIndex(handles_[i], result, c.Path((*names)[i]), 0, 0, 0, 0, 0, ndx::kOpenExisting);
      if (result != 0) {
        // A constructor that throws does not run its destructor, so the files opened so far are
        // closed here.
        Close();
        throw CatalogProblem("CANNOT USE THE INDEX FILE " + (*names)[i] + " (INDEXING ERROR CODE " +
                             std::to_string(result) + "); NOTHING MOVED. REBUILD THE INDEXES OF " +
                             c.names().catalogName + " FIRST.");
      }
    }
  }
  ~Indexes() { Close(); }
  // Adds the keys that hold more than blanks; 0 or the kit's result code.
  int16_t Add(const storage::EntryKeys& keys, uint32_t entry) {
    // Stops at the first key that fails; keys added to earlier indexes stay there. The caller then
    // leaves the journal open.
    for (int i = 0; i < storage::index_id::kCount; ++i) {
      if (keys[i].find_first_not_of(' ') == std::string::npos) continue;
      int16_t result = 0;
      kit_.AddKey(handles_[size_t(i)], result, keys[i], static_cast<int32_t>(entry));
      if (result != 0) return result;
    }
    return 0;
  }

 private:
  void Close() {
    int16_t result;
    // A handle of 0 means not open and is skipped, which lets a partly filled set be closed.
    // Results of closing are ignored.
    for (int16_t& h : handles_)
      if (h) kit_.CloseIndex(h, result), h = 0;
  }
  ndx::Kit kit_;
  std::array<int16_t, storage::index_id::kCount> handles_{};
};

}  // namespace

std::string MoveIntentFileName(const storage::CatalogNames& names) {
  return names.catalogName + ".MOV";
}

// Data-file fields are kept at every level; the others only if the target has the level they
// belong to. Blank fields are not listed, and an entry number out of range gives an empty list.
std::vector<std::string> FieldsNotKept(const Catalog& from, uint32_t entry, const Catalog& to) {
  std::vector<std::string> out;
  EntryReader reader(from);
  if (entry < 1 || entry > reader.total()) return out;
  const EntryRecords e = reader.At(entry);
  for (const FieldDef* f : from.Fields()) {
    const bool kept = f->file == RecordFile::Catalog ||
                      (f->file == RecordFile::Advanced && to.advanced()) ||
                      (f->file == RecordFile::Professional && to.professional());
    std::string_view text = StoredText(e.Of(f->file), f->record);
    if (!kept && !text.empty()) out.push_back(Label(from, *f) + " (" + std::string(text) + ")");
  }
  return out;
}

MoveReport MoveEntry(const Catalog& from, uint32_t entry, const Catalog& to) {
  MoveReport r;
  const std::string where = "ENTRY " + std::to_string(entry) + " OF " + from.names().catalogName;
  if (SameCatalog(from.names().catalogFileName, to.names().catalogFileName)) {
    r.message = "AN ENTRY CANNOT BE MOVED INTO ITS OWN CATALOG.";
    return r;
  }
  // An earlier move's intent has the same file name and would be replaced by the new one, so it is
  // settled first. This may mark an entry deleted, hence it comes before the reader below looks at
  // any status.
  FinishMove(from);
  struct stat st;
  if (::stat(to.Path(to.names().catalogFileName).c_str(), &st) != 0) {
    r.message = "THERE IS NO CATALOG " + to.names().catalogName + " (NO " +
                to.names().catalogFileName + ").";
    return r;
  }
  EntryReader reader(from);
  if (entry < 1 || entry > reader.total() || reader.At(entry).status != storage::status::kInUse) {
    // Only a record with the deleted status is called deleted; a number out of range or any other
    // status is reported as no entry.
    const bool deleted = entry >= 1 && entry <= reader.total() &&
                         reader.At(entry).status == storage::status::kDeleted;
    r.message = deleted ? where + " IS DELETED."
                        : from.names().catalogName + " HAS NO ENTRY " + std::to_string(entry) + ".";
    return r;
  }
  const LoanBook loans = LoanBook::Read(from);
  if (const Loan* l = loans.Of(entry)) {
    r.message = where + " IS ON LOAN TO " + LoanTextShown(l->borrower()) + "; RETURN IT FIRST.";
    return r;
  }
  const EntryRecords source = reader.At(entry);
  storage::EntryTexts texts;
  for (const FieldDef* f : from.Fields())
    texts.Set(f->file, f->record, StoredText(source.Of(f->file), f->record));
  r.notKept = FieldsNotKept(from, entry, to);

  // What a stopped program left in the target is settled before its keys
  // change.
  storage::RecoverCatalog(*to.paths, to.names());
  // Without index files the move writes neither journal nor keys.
  const bool keyed = storage::IndexFilesExist(*to.paths, to.names());
  const uint32_t number = NextEntryNumber(to);
  if (number == 0) {
    r.message = "THE CATALOG " + to.names().catalogName + " IS FULL; NOTHING MOVED.";
    return r;
  }
  std::unique_ptr<Indexes> indexes;
  if (keyed) indexes = std::make_unique<Indexes>(to);

  const std::string intentPath = from.Path(MoveIntentFileName(from.names()));
  // From here on a stop leaves something to settle, so the intent must be on disk before the
  // target is changed.
  WriteIntent(intentPath, {entry, to.names().catalogFileName, number});
  try {
    if (keyed) {
      // The journal gets the new keys before the entry is written. The entry is new, so its old
      // keys are those of empty texts.
      storage::KeyIntent intent;
      intent.entry = number;
      intent.newKeys = storage::KeysOfTexts(texts);
      for (int i = 0; i < storage::index_id::kCount; ++i)
        intent.oldKeys[size_t(i)] = storage::KeyOf(storage::kCatalogIndexes[size_t(i)], "");
      storage::AppendIntent(*to.paths, to.names(), intent);
    }
    storage::EntryKeys keys;
    {
      Files files(*to.paths);
      storage::OpenControlFile(files, to.names());
      // The newest entry passed to the writer is at least 1, even when the control file gives 0.
      double newest =
          std::max(1.0, storage::ScreenedCount(
                            storage::NewestRecord::Decode(
                                files.Get(storage::kSharedHandle, storage::control::kNewestRecord))
                                .newestEntry()));
      storage::OpenCatalogFile(files, to.names());
      if (to.advanced()) storage::OpenAdvancedFile(files, to.names());
      if (to.professional()) storage::OpenProfessionalFile(files, to.names());
      const storage::OpenCatalog target{files, to.names(), to.levelCode, newest};
      keys = storage::WriteNewEntry(target, number, texts);
      if (number > to.entryCount) storage::WriteEntryCount(target, number);
    }
    // The data file comes last because FinishMove judges by its record whether the entry arrived.
    for (const std::string& name : {to.names().advancedFileName, to.names().professionalFileName,
                                    to.names().controlFileName, to.names().catalogFileName})
      Sync(to.Path(name));
    if (keyed) {
      // A key failure does not stop the move: the entry is already written, so the source is still
      // marked deleted and `done` is set, with `keyProblem` telling the rest.
      if (int16_t code = indexes->Add(keys, number)) {
        r.keyProblem = "THE INDEX KEYS COULD NOT BE ADDED (INDEXING ERROR CODE " +
                       std::to_string(code) + "); THE NEXT PROGRAM TO OPEN " +
                       to.names().catalogName + " TRIES AGAIN, OR REBUILD ITS INDEXES.";
      } else {
        // The index files are closed before the journal, so that the journal outlives the work it
        // covers.
        indexes.reset();
        storage::CloseJournal(*to.paths, to.names());
      }
    }
    // Only now, with the target synced, does the source give the entry up. A stop before this line
    // leaves it in both catalogs rather than in neither.
    MarkDeleted(from, entry);
  } catch (const PlatformError& e) {
    throw CatalogProblem(std::string("THE MOVE STOPPED: ") + e.what() +
                         "; IT IS FINISHED OR UNDONE WHEN THE LOOKUP NEXT OPENS " +
                         from.names().catalogName + ".");
  }
  // If the program stops just before this, FinishMove finds the source entry no longer in use and
  // merely removes the intent.
  RemoveIntent(intentPath);
  r.done = true;
  r.newEntry = number;
  r.message =
      where + " MOVED TO " + to.names().catalogName + " AS ENTRY " + std::to_string(number) + ".";
  return r;
}

void FinishMove(const Catalog& from) {
  const std::string path = from.Path(MoveIntentFileName(from.names()));
  // An intent stopped before it was renamed to its name: no move began.
  RemoveTemporariesBeside(path);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return;
  const std::string text = ReadWholeFile(path);
  MoveIntent m;
  if (ParseIntent(text, m)) {
    const Catalog to = OpenNamedCatalog(*from.paths, m.target);
    struct stat data;
    if (::stat(to.Path(to.names().catalogFileName).c_str(), &data) == 0) {
      EntryReader target(to);
      EntryReader source(from);
      // The target may have been stopped before it grew to the new number, so both numbers are
      // checked before the records are read. ParseIntent has already refused 0.
      if (m.newEntry <= target.total() && m.entry <= source.total()) {
        const EntryRecords written = target.At(m.newEntry);
        const EntryRecords moved = source.At(m.entry);
        // Both must be in use: a source entry already deleted needs nothing more, and a target
        // record not in use was not completed. The texts guard against a different entry holding
        // that number.
        if (written.status == storage::status::kInUse && moved.status == storage::status::kInUse &&
            SameTexts(written.catalog, moved.catalog))
          MarkDeleted(from, m.entry);
      }
    }
  }
  // An intent that does not read was cut short while it was written: the
  // move had not begun.
  RemoveIntent(path);
}

}  // namespace vellora::toolbox
