// The entry writer.
#include "storage/entry_writer.h"

#include <cassert>

#include "storage/codec.h"
#include "storage/records.h"

namespace vellora::storage {

namespace {

// The companion records are written with every field set, so nothing of
// what the buffer held before survives: their text fields and status cover
// them whole.
template <size_t N>
constexpr bool Covers(const std::array<Field, N>& fields, Field status, int length) {
  int sum = status.width;
  for (const Field& f : fields) sum += f.width;
  return sum == length;
}
static_assert(Covers(advanced::kTextFields, advanced::kStatus, advanced::kRecordLength));
static_assert(Covers(professional::kTextFields, professional::kStatus,
                     professional::kRecordLength));

template <size_t N>
int PositionOf(const std::array<Field, N>& fields, Field f) {
  for (size_t i = 0; i < N; ++i)
    if (fields[i].offset == f.offset && fields[i].width == f.width) return static_cast<int>(i);
  assert(!"not a text field of the record");
  return 0;
}

template <size_t N>
void PutTexts(std::span<uint8_t> rec, const std::array<Field, N>& fields,
              const EntryTexts& texts, RecordFile file) {
  for (const Field& f : fields) PutText(rec, f, texts.Get(file, f));
}

// A companion record: every field set, status 2, written on its handle.
template <size_t N>
void WriteCompanion(Files& files, int handle, uint32_t n, const std::array<Field, N>& fields,
                    Field statusField, const EntryTexts& texts, RecordFile file) {
  std::span<uint8_t> rec = files.Buffer(handle);
  PutTexts(rec, fields, texts, file);
  PutInt16(rec, statusField, status::kInUse);
  files.Put(handle, n);
}

// Runs `change` on the control file, which borrows handle 3; at
// PROFESSIONAL the third data file gets the handle back afterwards, so later
// writes of page 3 never land in the control file.
template <typename Change>
void WithControlFile(const OpenCatalog& c, Change change) {
  OpenControlFile(c.files, c.names);
  change();
  if (ProfessionalLevel(c.levelCode)) OpenProfessionalFile(c.files, c.names);
}

// The data-file record in the handle's buffer gets the texts and status 2
// and is written; then the companions the catalog's level has.
EntryKeys WriteRecords(const OpenCatalog& c, double entry, const EntryTexts& texts,
                       EntryWriteSteps* steps) {
  Files& files = c.files;
  const uint32_t n = static_cast<uint32_t>(entry);
  std::span<uint8_t> rec = files.Buffer(kCatalogHandle);
  PutTexts(rec, catalog::kTextFields, texts, RecordFile::Catalog);
  PutInt16(rec, catalog::kStatus, status::kInUse);
  if (steps) steps->BeforeCatalogWrite();
  files.Put(kCatalogHandle, n);
  EntryKeys keys;
  for (int i = 0; i < index_id::kCount; ++i) keys[i] = KeyOf(kCatalogIndexes[i], rec);
  if (steps) steps->PageWritten(1);
  if (AdvancedLevel(c.levelCode)) {
    WriteCompanion(files, kAdvancedHandle, n, advanced::kTextFields, advanced::kStatus, texts,
                   RecordFile::Advanced);
    if (steps) steps->PageWritten(2);
  }
  if (ProfessionalLevel(c.levelCode)) {
    WriteCompanion(files, kSharedHandle, n, professional::kTextFields, professional::kStatus,
                   texts, RecordFile::Professional);
    if (steps) steps->PageWritten(3);
  }
  return keys;
}

}  // namespace

std::string& EntryTexts::At(RecordFile file, Field f) {
  switch (file) {
    case RecordFile::Catalog: return catalog_[PositionOf(catalog::kTextFields, f)];
    case RecordFile::Advanced: return advanced_[PositionOf(advanced::kTextFields, f)];
    case RecordFile::Professional: break;
  }
  return professional_[PositionOf(professional::kTextFields, f)];
}

void EntryTexts::Set(RecordFile file, Field f, std::string_view text) { At(file, f) = text; }

const std::string& EntryTexts::Get(RecordFile file, Field f) const {
  return const_cast<EntryTexts*>(this)->At(file, f);
}

EntryKeys WriteNewEntry(const OpenCatalog& c, double entry, const EntryTexts& texts,
                        EntryWriteSteps* steps) {
  Files& files = c.files;
  const double formerNewest = c.newestEntry;
  std::span<uint8_t> rec = files.Get(kCatalogHandle, static_cast<uint32_t>(formerNewest));
  PutSingle(rec, catalog::kNextEntry, entry);
  files.Put(kCatalogHandle, static_cast<uint32_t>(formerNewest));
  WithControlFile(c, [&] {
    auto ctl = files.Get(kSharedHandle, control::kNewestRecord);
    NewestRecord newest = NewestRecord::Decode(ctl);
    newest.setNewestEntry(entry);
    newest.EncodeInto(ctl);
    files.Put(kSharedHandle, control::kNewestRecord);
  });
  // The buffer still holds the former newest entry's record.
  rec = files.Buffer(kCatalogHandle);
  PutSingle(rec, catalog::kPreviousEntry, formerNewest);
  PutSingle(rec, catalog::kNextEntry, entry);
  c.newestEntry = entry;
  return WriteRecords(c, entry, texts, steps);
}

EntryKeys RewriteEntry(const OpenCatalog& c, double entry, const EntryTexts& texts,
                       EntryWriteSteps* steps) {
  c.files.Get(kCatalogHandle, static_cast<uint32_t>(entry));
  return WriteRecords(c, entry, texts, steps);
}

void WriteEntryCount(const OpenCatalog& c, double count) {
  WithControlFile(c, [&] {
    auto rec = c.files.Get(kSharedHandle, control::kCountsRecord);
    CountsRecord counts = CountsRecord::Decode(rec);
    counts.setEntryCount(count);
    counts.EncodeInto(rec);
    c.files.Put(kSharedHandle, control::kCountsRecord);
  });
}

}  // namespace vellora::storage
