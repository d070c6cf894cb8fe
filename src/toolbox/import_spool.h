// The import's checked entries kept between the check and the writing, so
// that the file imported is read once and memory holds one record: an
// unnamed temporary file in the catalog's folder (no name, so nothing is
// left behind whatever happens), or in the system's temporary folder where
// the file system has no unnamed files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/entry_writer.h"
#include "toolbox/import_source.h"

namespace vellora::toolbox {

// One entry as checked, to be written.
struct CheckedEntry {
  storage::EntryTexts texts;
  uint32_t given = 0;  // its own entry number (a CSV entry column), 0 for none
  int status = storage::status::kInUse;
};

// A record as the check passed it: its entries and its loans.
struct CheckedRecord {
  uint64_t line = 0;
  std::string id;                     // the file's own id of the record, for loans given apart
  std::vector<CheckedEntry> entries;  // the first `used` of them
  size_t used = 0;
  std::vector<ImportLoan> loans;
};

class EntrySpool {
 public:
  // Raises CatalogProblem when no temporary file can be made.
  explicit EntrySpool(const std::string& folder);
  ~EntrySpool();
  EntrySpool(const EntrySpool&) = delete;
  EntrySpool& operator=(const EntrySpool&) = delete;

  void Put(const CheckedRecord& r);
  // Writes out what is pending; then the records read back from the first.
  void Rewind();
  // The next record, false at the end.
  bool Next(CheckedRecord& r);

 private:
  void Flush();
  bool Fill(size_t n);

  int fd_ = -1;
  std::string buffer_;
  size_t at_ = 0;
  bool reading_ = false, eof_ = false;
};

}  // namespace vellora::toolbox
