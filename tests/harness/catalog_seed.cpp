// Catalogs and settings files written before the program starts.
#include "harness/catalog_seed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>

#include "harness/processes.h"
#include "session/fields.h"
#include "storage/catalog_files.h"
#include "storage/index_table.h"
#include "storage/ndx.h"
#include "storage/records.h"

namespace vellora::test {

namespace {

// Records count from 1, so record 2 of 47-byte records starts at byte 47 and a shorter file grows
// to 94 bytes, zeros filling the gap. The span points into the vector itself: any later growth of
// the file can leave it dangling, so finish with one record before asking for another.
std::span<uint8_t> RecordOf(Bytes& file, int recordLength, int n) {
  const size_t at = size_t(n - 1) * size_t(recordLength);
  if (file.size() < at + size_t(recordLength)) file.resize(at + size_t(recordLength), 0);
  return std::span<uint8_t>(file).subspan(at, size_t(recordLength));
}

// The record of page 2 or 3 of an entry: its texts from `more`, blank where
// not given, and its page status.
Bytes PageRecord(const EntrySeed& e, int page, int recordLength, storage::Field status) {
  Bytes r(size_t(recordLength), 0);
  for (const FieldDef& f : PageFields(page)) {
    // Each page looks up only its own slots, so one `more` map serves pages 2 and 3, and a slot
    // belonging to another page is passed over here.
    auto it = e.more.find(f.slot);
    storage::PutText(r, f.record, it == e.more.end() ? "" : it->second);
  }
  storage::PutInt16(r, status, e.pageStatus.value_or(e.status));
  return r;
}

// Records are appended in entry order with none skipped, which keeps record n of a companion file
// paired with entry n of the data file.
Bytes PageFile(const std::vector<EntrySeed>& entries, int page, int recordLength,
               storage::Field status) {
  Bytes out;
  for (const EntrySeed& e : entries) {
    Bytes r = PageRecord(e, page, recordLength, status);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

// An empty key counts as blank too, since the search finds nothing in it either.
bool Blank(std::string_view key) { return key.find_first_not_of(' ') == std::string_view::npos; }

}  // namespace

Patch Patch::Text(int record, storage::Field field, std::string_view text) {
  std::string bytes(size_t(field.width), ' ');
  // The scratch buffer holds this one field, so the text is encoded at offset 0; the field's real
  // offset goes into the patch instead.
  storage::PutText(std::span<uint8_t>(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()),
                   {0, field.width}, text);
  return {record, field.offset, bytes};
}

Patch Patch::Int16(int record, storage::Field field, int value) {
  uint8_t b[2] = {};
  // Two bytes are written whatever width the field has; only its offset is taken from it.
  storage::PutInt16(b, {0, 2}, value);
  return {record, field.offset, std::string(reinterpret_cast<char*>(b), 2)};
}

Patch Patch::Byte(int record, int offset, uint8_t value) {
  return {record, offset, std::string(1, char(value))};
}

// Patches go on in list order, so where two overlap the later one wins. Records must count from 1,
// and an offset past the record length lands in a following record.
void ApplyPatches(Bytes& file, int recordLength, const std::vector<Patch>& patches) {
  for (const Patch& p : patches) {
    const size_t at = size_t(p.record - 1) * size_t(recordLength) + size_t(p.offset);
    if (file.size() < at + p.bytes.size()) file.resize(at + p.bytes.size(), 0);
    std::copy(p.bytes.begin(), p.bytes.end(), file.begin() + std::ptrdiff_t(at));
  }
}

std::vector<Patch> FillAround(int records, int recordLength, const std::vector<RecordField>& kept,
                              const std::function<uint8_t(size_t)>& fill) {
  std::vector<Patch> out;
  for (int rec = 1; rec <= records; ++rec)
    for (int at = 0; at < recordLength; ++at) {
      // The range is half open: a kept field at offset 4 of width 2 protects bytes 4 and 5, and
      // byte 6 is filled. The record number must match as well, so the same offset in other
      // records is still filled.
      const bool inKept = std::any_of(kept.begin(), kept.end(), [&](const RecordField& k) {
        return k.record == rec && at >= k.field.offset && at < k.field.offset + k.field.width;
      });
      if (!inKept)
        out.push_back(
            Patch::Byte(rec, at, fill(size_t(rec - 1) * size_t(recordLength) + size_t(at))));
    }
  return out;
}

Bytes SettingsSeed::File() const {
  namespace set = storage::settings;
  Bytes out(size_t(records) * set::kRecordLength, 0);
  std::span<uint8_t> colours = RecordOf(out, set::kRecordLength, set::kColoursRecord);
  storage::ColoursRecord{foreground, background, catalogFileName.value_or("")}.EncodeInto(colours);
  // This has to follow the encoding, which writes the name field as text and would replace the
  // zeros.
  if (!catalogFileName)
    std::fill_n(colours.begin() + set::kCatalogFileName.offset, set::kCatalogFileName.width, 0);
  // Without this check RecordOf would grow a one-record file to make room for the flags.
  if (records >= set::kFlagsRecord)
    storage::FlagsRecord{indexingFlag, launchMarker}.EncodeInto(
        RecordOf(out, set::kRecordLength, set::kFlagsRecord));
  // Patches come last so that they override the encoded fields; they may also lengthen the file
  // beyond `records`.
  ApplyPatches(out, set::kRecordLength, patches);
  return out;
}

void SettingsSeed::WriteTo(const std::filesystem::path& dir) const {
  WriteBytes(dir / storage::kSettingsFileName, File());
}

std::vector<EntrySeed> NumberedEntries(int n) {
  std::vector<EntrySeed> v;
  for (int k = 1; k <= n; ++k)
    v.push_back({.title = "TITLE " + std::to_string(k),
                 .value = std::to_string(k) + ".00",
                 .number = "N" + std::to_string(k)});
  return v;
}

Bytes CatalogSeed::DataRecord(int n) const {
  namespace cat = storage::catalog;
  // `at` throws for n = 0 or a number past the last entry, so a wrong number cannot yield a
  // made-up record.
  const EntrySeed& e = entries.at(size_t(n - 1));
  Bytes r(cat::kRecordLength, 0);
  storage::PutText(r, cat::kTitle, e.title);
  storage::PutText(r, cat::kArtist, e.artist);
  storage::PutText(r, cat::kYearReleased, e.year);
  storage::PutText(r, cat::kNote, e.note);
  storage::PutText(r, cat::kValue, e.value);
  storage::PutText(r, cat::kCatalogNumber, e.number);
  storage::PutInt16(r, cat::kStatus, e.status);
  const double last = double(entries.size());
  // With three entries the default next links are 2, 3, 3 and the previous links 1, 1, 2: both
  // ends of the chain point to themselves.
  storage::PutSingle(r, cat::kNextEntry, e.next.value_or(n < last ? n + 1 : n));
  storage::PutSingle(r, cat::kPreviousEntry, e.previous.value_or(n > 1 ? n - 1 : 1));
  std::copy(e.spare.begin(), e.spare.end(), r.begin() + cat::kSpareLink.offset);
  return r;
}

Bytes CatalogSeed::DataFile() const {
  Bytes out;
  for (size_t i = 0; i < entries.size(); ++i) {
    Bytes r = DataRecord(int(i + 1));
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

Bytes CatalogSeed::AdvancedFile() const {
  return PageFile(entries, 2, storage::advanced::kRecordLength, storage::advanced::kStatus);
}

Bytes CatalogSeed::ProfessionalFile() const {
  return PageFile(entries, 3, storage::professional::kRecordLength, storage::professional::kStatus);
}

Bytes CatalogSeed::ControlFile() const {
  namespace ctl = storage::control;
  Bytes out(size_t(controlRecords) * ctl::kRecordLength, 0);
  if (controlRecords >= ctl::kCountsRecord) {
    storage::CountsRecord counts;
    counts.levelCode = level;
    // The count may disagree with the entries, for example 8 stored over ten records, which is how
    // a test sets up a stale count.
    counts.setEntryCount(count.value_or(double(entries.size())));
    counts.EncodeInto(RecordOf(out, ctl::kRecordLength, ctl::kCountsRecord));
  }
  // A file asked to have fewer records stays short, because RecordOf is not called to extend it.
  if (controlRecords >= ctl::kNewestRecord) {
    storage::NewestRecord n;
    n.setNewestEntry(newest.value_or(entries.empty() ? 1 : double(entries.size())));
    n.EncodeInto(RecordOf(out, ctl::kRecordLength, ctl::kNewestRecord));
  }
  ApplyPatches(out, ctl::kRecordLength, controlPatches);
  return out;
}

void CatalogSeed::WriteTo(const std::filesystem::path& dir) const {
  const storage::CatalogNames names = storage::DeriveFileNames(catalogFile);
  WriteBytes(dir / names.catalogFileName, DataFile());
  if (companions && storage::AdvancedLevel(level))
    WriteBytes(dir / names.advancedFileName, AdvancedFile());
  if (companions && storage::ProfessionalLevel(level))
    WriteBytes(dir / names.professionalFileName, ProfessionalFile());
  if (control) WriteBytes(dir / names.controlFileName, ControlFile());
  if (settings) settings->WriteTo(dir);
  if (keys == KeyRule::None) return;

  const auto files = storage::IndexFileNames(catalogFile);
  // A failed assertion returns from this function only: the files written above remain and the
  // caller carries on.
  ASSERT_TRUE(files) << catalogFile << " has no index file names";
  // The limit is clamped to the entries present, since the loop below indexes the vector directly.
  const size_t keyed = std::min(indexedEntries.value_or(entries.size()), entries.size());
  for (int x = 0; x < storage::index_id::kCount; ++x) {
    const storage::CatalogIndex& index = storage::kCatalogIndexes[size_t(x)];
    std::vector<std::pair<std::string, int32_t>> all;
    for (size_t i = 0; i < keyed; ++i) {
      const int status = entries[i].status;
      // Taking the key from the encoded record gives it the same cutting and padding as the data
      // file.
      const std::string key = storage::KeyOf(index, DataRecord(int(i + 1)));
      const bool kept = keys == KeyRule::InUse ? status == storage::status::kInUse
                                               : (status == storage::status::kInUse ||
                                                  status == storage::status::kDeleted) &&
                                                     !Blank(key);
      if (kept) all.push_back({key, int32_t(i + 1)});
    }
    // Extra keys bypass the status and blank tests and the `indexedEntries` limit, so an index can
    // hold keys that no entry accounts for.
    for (const ExtraKey& e : extraKeys)
      if (e.index == x) all.push_back({storage::KeyOf(index, e.key), e.entry});
    int16_t result = 0;
    const std::string& file = (*files)[size_t(x)];
    ndx::BuildIndex((dir / file).string(), index.keyLength, index.expression, all, result);
    ASSERT_EQ(result, ndx::kOk) << file;
  }
}

std::unique_ptr<Harness> StartOn(const CatalogSeed& catalog, HarnessOptions options) {
  // The harness is built unstarted because its directory is needed first; the catalog must be in
  // place before Start, when the program begins reading it.
  options.start = false;
  auto h = std::make_unique<Harness>(options);
  catalog.WriteTo(h->dir());
  h->Start();
  return h;
}

}  // namespace vellora::test
