// Catalogs and settings files written before the program starts: a value
// describing the catalog (its level, entries, counters and index files) or
// the settings, turned into the bytes the program reads. Every record is
// built with the storage layouts and record types, so a test states only
// what it means and never spells out an offset.
//
//   CatalogSeed c;
//   c.level = 3;
//   c.entries = {{.title = "ABBEY ROAD", .number = "C-200"},
//                {.title = "HELP", .more = {{slot::kWriter, "LENNON"}}}};
//   c.keys = KeyRule::InUse;                 // and the three index files
//   c.settings = SettingsSeed{.indexingFlag = 1};
//   auto h = StartOn(c);                     // a harness started on it
//
// or c.WriteTo(dir) for any directory (a SessionRig's, a utility test's).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/harness.h"
#include "storage/codec.h"
#include "storage/layout.h"

namespace vellora::test {

using Bytes = std::vector<uint8_t>;

// Bytes put over a record file after it is built, for states the fields of
// a seed cannot express (a label longer than its width, a stray byte).
// The file grows with zero bytes when the patch lies past its end.
struct Patch {
  int record;         // from 1
  int offset;         // within the record
  std::string bytes;  // put there as they stand

  // `text` left-justified, blank-padded and cut to the field's width.
  static Patch Text(int record, storage::Field field, std::string_view text);
  static Patch Int16(int record, storage::Field field, int value);
  static Patch Byte(int record, int offset, uint8_t value);
};

// Puts the patches over a file of records of `recordLength` bytes.
void ApplyPatches(Bytes& file, int recordLength, const std::vector<Patch>& patches);

// A field of a given record (from 1).
struct RecordField {
  int record;
  storage::Field field;
};

// Patches that fill every byte of records 1..`records` but those of the
// `kept` fields with `fill(i)`, i the byte's place in the file from 0: a
// pattern around what a seed writes, so that a byte written by mistake shows.
std::vector<Patch> FillAround(int records, int recordLength, const std::vector<RecordField>& kept,
                              const std::function<uint8_t(size_t)>& fill);

// The settings file: record 1 the colours and the catalog file name, record
// 2 the indexing flag and the launch marker; bytes no field names are zero
// unless patched.
struct SettingsSeed {
  int foreground = 7;
  int background = 0;
  // Blank-padded to its 14 bytes; nothing leaves the 14 bytes zero.
  std::optional<std::string> catalogFileName = std::string(storage::kDefaultCatalogFileName);
  int indexingFlag = 0;
  int launchMarker = 0;
  int records = 2;  // 1 writes record 1 alone
  std::vector<Patch> patches{};

  Bytes File() const;
  // Writes the settings file into `dir`.
  void WriteTo(const std::filesystem::path& dir) const;
};

// One entry: page-1 fields by name, page-2 and page-3 fields by FieldSlot
// (session/fields.h) in `more`. Texts are cut or blank-padded to their
// fields; every text field of each record written is blank when not given.
struct EntrySeed {
  std::string title{};
  std::string artist{};
  std::string year{};
  std::string note{};
  std::string value{};
  std::string number{};  // catalog number
  int status = storage::status::kInUse;
  std::map<int, std::string> more{};
  // The status of the page-2 and page-3 records; nothing: `status`.
  std::optional<int> pageStatus{};
  // The links; nothing gives the creation chain of the entries in order
  // (entry k: next k + 1, the last itself; previous k - 1, the first 1).
  // A value is stored as given: 0 as four zero bytes.
  std::optional<double> next{};
  std::optional<double> previous{};
  std::array<uint8_t, 4> spare{};  // the spare link's bytes
};

// Entries 1..n in use, entry k titled "TITLE k", catalog number "Nk" and
// value "k.00", linked in a chain.
std::vector<EntrySeed> NumberedEntries(int n);

// Which keys the three index files get from the entries.
enum class KeyRule {
  None,    // no index files are written
  InUse,   // every entry in use, blank keys included
  AsKept,  // entries in use or deleted, blank keys left out: what the
           // program's saves and the index rebuild leave
};

// A key put into an index file besides those of the entries.
struct ExtraKey {
  int index;        // storage::index_id: 0 catalog number, 1 title, 2 artist
  std::string key;  // cut or blank-padded to the key length
  int32_t entry;
};

// A catalog: its data file, the companions its level has, its control file,
// and optionally its index files and the settings file naming it.
struct CatalogSeed {
  std::string catalogFile = std::string(storage::kDefaultCatalogFileName);
  int level = storage::level::kCollectorCode;
  std::vector<EntrySeed> entries{};

  // Control file: records written (zero bytes unless set), the entry count
  // in record 1 (nothing: the number of entries) and the newest entry in
  // record 5 with its four blanks (nothing: the last entry, 1 for none),
  // written only when the file has a record 5.
  int controlRecords = 5;
  std::optional<double> count{};
  std::optional<double> newest{};
  std::vector<Patch> controlPatches{};

  // The data file is always written; the second file at ADVANCED and up and
  // the third at PROFESSIONAL when `companions`, else the program creates
  // them empty as it starts; the control file when `control`.
  bool companions = true;
  bool control = true;

  KeyRule keys = KeyRule::None;
  // Only the first `indexedEntries` entries get keys, as if the rest were
  // saved while indexing was off; nothing: all of them.
  std::optional<size_t> indexedEntries{};
  std::vector<ExtraKey> extraKeys{};

  // Written beside the catalog when given.
  std::optional<SettingsSeed> settings{};

  // The files' bytes.
  Bytes DataFile() const;
  Bytes AdvancedFile() const;
  Bytes ProfessionalFile() const;
  Bytes ControlFile() const;
  // Record n (from 1) of the data file.
  Bytes DataRecord(int n) const;

  // Writes the files into `dir`: the catalog's files under the names its
  // file name derives (a name without a drive letter), the index files
  // under theirs. Fails the current test when an index cannot be built.
  void WriteTo(const std::filesystem::path& dir) const;
};

// A harness started on the catalog written beforehand; `options.start` is
// ignored.
std::unique_ptr<Harness> StartOn(const CatalogSeed& catalog, HarnessOptions options = {});

}  // namespace vellora::test
