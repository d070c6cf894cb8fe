// Writing an entry into a catalog's record files: a new entry at the end of
// the creation chain, or an existing entry rewritten in place. The form's
// save and the import both write entries through it, so an imported entry
// holds the same bytes as one typed into the form.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "storage/catalog_files.h"
#include "storage/index_table.h"
#include "storage/layout.h"

namespace vellora::storage {

// The catalog an entry is written into, its files open as a start-up leaves
// them: the data file on handle 1, the second file on handle 2 at ADVANCED
// and up, and on handle 3 the third file at PROFESSIONAL, else the control
// file.
struct OpenCatalog {
  Files& files;
  const CatalogNames& names;
  int levelCode;
  // The tail of the creation chain; each new entry becomes it.
  double& newestEntry;
};

// The texts of an entry, one for each text field of its three records. A
// field never set is written blank; a text is cut to its field's width.
class EntryTexts {
 public:
  void Set(RecordFile file, Field field, std::string_view text);
  const std::string& Get(RecordFile file, Field field) const;
  // Every field blank again (the strings keep their memory, for loops).
  void Clear();
  // The text of the field at `position` in its file's kTextFields, for
  // code that walks every field in that order.
  std::string& ByPosition(RecordFile file, size_t position) {
    return file == RecordFile::Catalog    ? catalog_[position]
           : file == RecordFile::Advanced ? advanced_[position]
                                          : professional_[position];
  }
  const std::string& ByPosition(RecordFile file, size_t position) const {
    return const_cast<EntryTexts*>(this)->ByPosition(file, position);
  }

 private:
  std::array<std::string, catalog::kTextFields.size()> catalog_;
  std::array<std::string, advanced::kTextFields.size()> advanced_;
  std::array<std::string, professional::kTextFields.size()> professional_;
  std::string& At(RecordFile file, Field field);
};

// What the form does between the writes of a save (its key discards and
// the clearing of each page's cells), called at the same points as before.
class EntryWriteSteps {
 public:
  virtual ~EntryWriteSteps() = default;
  // The data-file record is built and about to be written.
  virtual void BeforeCatalogWrite() {}
  // The record of form page 1, 2 or 3 has been written.
  virtual void PageWritten(int /*page*/) {}
};

// The index keys of the written data-file record, in the order of the
// catalog's index table; blank keys are for the caller to leave out.
using EntryKeys = std::array<std::string, index_id::kCount>;

// Writes `entry` as a new entry, linked after the newest one: the former
// newest's next link names it, control record 5 names it, and its own
// record is built on the former newest's (so the spare link carries over)
// with both links set. Then the data-file record, and at the catalog's level
// the second and third, each with status 2.
EntryKeys WriteNewEntry(const OpenCatalog& catalog, double entry, const EntryTexts& texts,
                        EntryWriteSteps* steps = nullptr);

// Rewrites an existing entry: its data-file record as stored, links and
// spare link untouched, with the texts and status 2; the companions as for
// a new entry.
EntryKeys RewriteEntry(const OpenCatalog& catalog, double entry, const EntryTexts& texts,
                       EntryWriteSteps* steps = nullptr);

// Writes a run of new entries as WriteNewEntry would one after another, for
// imports: the former newest entry's next link, each record with its links
// and spare link, the companions at the catalog's level and control record 5
// end as they would, but records are gathered in memory and written in long
// runs, and the control file is opened once. An entry given status 9 is
// written as a save followed by the form's deletion mark leaves it: status 9
// in the data file, 2 in the companions.
class EntryAppender {
 public:
  // `runRecords`: records gathered before they are written out.
  explicit EntryAppender(const OpenCatalog& catalog, uint32_t runRecords = 8192);
  // `entry` must be above every entry appended before. Returns the keys.
  EntryKeys Append(double entry, const EntryTexts& texts, int statusCode = status::kInUse);
  // Writes the records still gathered and control record 5, and makes the
  // last entry the catalog's newest. Records gathered but not finished are
  // never written.
  void Finish();
  uint64_t appended() const { return appended_; }

 private:
  void Flush();

  const OpenCatalog& c_;
  double formerNewest_;
  uint8_t spareLink_[4] = {};
  double last_ = 0;
  uint64_t appended_ = 0;
  uint32_t runRecords_;
  uint32_t runFirst_ = 0, runCount_ = 0;
  std::vector<uint8_t> catalog_, advanced_, professional_;
};

// Stores the entry count in control record 1.
void WriteEntryCount(const OpenCatalog& catalog, double count);

}  // namespace vellora::storage
