// The entry writer.
#include "storage/entry_writer.h"

#include <algorithm>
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
  // Only widths are added up, so the check relies on the fields not overlapping.
  int sum = status.width;
  for (const Field& f : fields) sum += f.width;
  return sum == length;
}
// A change to a record's length or fields that leaves bytes uncovered stops the build here.
static_assert(Covers(advanced::kTextFields, advanced::kStatus, advanced::kRecordLength));
static_assert(Covers(professional::kTextFields, professional::kStatus,
                     professional::kRecordLength));
// A new data-file record is its texts, status, links and spare link; the
// appender builds it whole from these.
static_assert(Covers(catalog::kTextFields, catalog::kStatus,
                     catalog::kRecordLength - catalog::kNextEntry.width -
                         catalog::kSpareLink.width - catalog::kPreviousEntry.width));

// Finds a field's place in its record's kTextFields by offset and width. EntryTexts keeps its
// strings in the same order, so this place is also the index of the field's text.
template <size_t N>
int PositionOf(const std::array<Field, N>& fields, Field f) {
  for (size_t i = 0; i < N; ++i)
    if (fields[i].offset == f.offset && fields[i].width == f.width) return static_cast<int>(i);
  assert(!"not a text field of the record");
  return 0;
}

template <size_t N>
void PutTexts(std::span<uint8_t> rec, const std::array<Field, N>& fields, const EntryTexts& texts,
              RecordFile file) {
  // A text that was never set is empty, and PutText turns it into blanks.
  for (const Field& f : fields) PutText(rec, f, texts.Get(file, f));
}

// A companion record: every field set, status 2.
template <size_t N>
void FillCompanion(std::span<uint8_t> rec, const std::array<Field, N>& fields, Field statusField,
                   const EntryTexts& texts, RecordFile file) {
  PutTexts(rec, fields, texts, file);
  PutInt16(rec, statusField, status::kInUse);
}

template <size_t N>
void WriteCompanion(Files& files, int handle, uint32_t n, const std::array<Field, N>& fields,
                    Field statusField, const EntryTexts& texts, RecordFile file) {
  // The buffer is filled without reading record n first, which works because the fields cover the
  // whole record.
  FillCompanion(files.Buffer(handle), fields, statusField, texts, file);
  files.Put(handle, n);
}

EntryKeys KeysOf(std::span<const uint8_t> rec) {
  EntryKeys keys;
  // Keys are taken from the record's bytes, so they are cut and padded just as the stored fields
  // are.
  for (int i = 0; i < index_id::kCount; ++i) keys[i] = KeyOf(kCatalogIndexes[i], rec);
  return keys;
}

// Grows a run buffer by one zeroed record and returns it.
std::span<uint8_t> NewRecord(std::vector<uint8_t>& run, int length) {
  // Growing the run may move its memory, so a span from an earlier call on the same run must not
  // be used afterwards.
  run.resize(run.size() + static_cast<size_t>(length), 0);
  return std::span<uint8_t>(run).last(static_cast<size_t>(length));
}

// Runs `change` on the control file, which borrows handle 3; at
// PROFESSIONAL the third data file gets the handle back afterwards, so later
// writes of page 3 never land in the control file.
template <typename Change>
void WithControlFile(const OpenCatalog& c, Change change) {
  OpenControlFile(c.files, c.names);
  change();
  // Below PROFESSIONAL the control file simply stays on the handle.
  if (ProfessionalLevel(c.levelCode)) OpenProfessionalFile(c.files, c.names);
}

// A read-modify-write of control record n through its type.
template <typename Record, typename Change>
void ChangeControlRecord(const OpenCatalog& c, int n, Change change) {
  WithControlFile(c, [&] {
    // The span refers to the handle's buffer, so what EncodeInto writes into it is what Put
    // stores.
    auto rec = c.files.Get(kSharedHandle, n);
    Record record = Record::Decode(rec);
    change(record);
    record.EncodeInto(rec);
    c.files.Put(kSharedHandle, n);
  });
}

// Control record 5 names `entry` as the newest.
void WriteNewest(const OpenCatalog& c, double entry) {
  ChangeControlRecord<NewestRecord>(c, control::kNewestRecord,
                                    [&](NewestRecord& r) { r.setNewestEntry(entry); });
}

// The data-file record in the handle's buffer gets the texts and status 2
// and is written; then the companions the catalog's level has.
EntryKeys WriteRecords(const OpenCatalog& c, double entry, const EntryTexts& texts,
                       EntryWriteSteps* steps) {
  Files& files = c.files;
  const uint32_t n = static_cast<uint32_t>(entry);
  // The caller must have prepared this buffer: only texts and status are set here, and both links
  // and the spare link are written as they stand in it.
  std::span<uint8_t> rec = files.Buffer(kCatalogHandle);
  PutTexts(rec, catalog::kTextFields, texts, RecordFile::Catalog);
  PutInt16(rec, catalog::kStatus, status::kInUse);
  if (steps) steps->BeforeCatalogWrite();
  files.Put(kCatalogHandle, n);
  // The record is complete at this point, so the keys match what was just written.
  EntryKeys keys = KeysOf(rec);
  if (steps) steps->PageWritten(1);
  if (AdvancedLevel(c.levelCode)) {
    WriteCompanion(files, kAdvancedHandle, n, advanced::kTextFields, advanced::kStatus, texts,
                   RecordFile::Advanced);
    if (steps) steps->PageWritten(2);
  }
  if (ProfessionalLevel(c.levelCode)) {
    // Handle 3 must hold the third file by now; WithControlFile has put it back if a control
    // record was changed before.
    WriteCompanion(files, kSharedHandle, n, professional::kTextFields, professional::kStatus, texts,
                   RecordFile::Professional);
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
  // The Professional case ends up here, so the function returns a reference on every path.
  return professional_[PositionOf(professional::kTextFields, f)];
}

void EntryTexts::Clear() {
  for (std::string& t : catalog_) t.clear();
  for (std::string& t : advanced_) t.clear();
  for (std::string& t : professional_) t.clear();
}

void EntryTexts::Set(RecordFile file, Field f, std::string_view text) { At(file, f) = text; }

const std::string& EntryTexts::Get(RecordFile file, Field f) const {
  // At only looks up a slot and changes nothing, so casting const away lets both accessors share
  // one lookup.
  return const_cast<EntryTexts*>(this)->At(file, f);
}

EntryKeys WriteNewEntry(const OpenCatalog& c, double entry, const EntryTexts& texts,
                        EntryWriteSteps* steps) {
  Files& files = c.files;
  const double formerNewest = c.newestEntry;
  // With 7 as the newest entry and 8 as the new one, record 7 gets next link 8, control record 5
  // names 8, and record 8 gets previous link 7 and next link 8.
  std::span<uint8_t> rec = files.Get(kCatalogHandle, static_cast<uint32_t>(formerNewest));
  PutSingle(rec, catalog::kNextEntry, entry);
  files.Put(kCatalogHandle, static_cast<uint32_t>(formerNewest));
  // This works on handle 3, so the data-file buffer on handle 1 is left alone.
  WriteNewest(c, entry);
  // The buffer still holds the former newest entry's record.
  rec = files.Buffer(kCatalogHandle);
  PutSingle(rec, catalog::kPreviousEntry, formerNewest);
  // The last entry of the chain names itself as its next one, until another entry is linked after
  // it.
  PutSingle(rec, catalog::kNextEntry, entry);
  // newestEntry is a reference, so this moves the caller's own tail although c is const.
  c.newestEntry = entry;
  return WriteRecords(c, entry, texts, steps);
}

EntryKeys RewriteEntry(const OpenCatalog& c, double entry, const EntryTexts& texts,
                       EntryWriteSteps* steps) {
  // The read is needed for its effect on the buffer: WriteRecords then changes texts and status
  // around the stored links.
  c.files.Get(kCatalogHandle, static_cast<uint32_t>(entry));
  return WriteRecords(c, entry, texts, steps);
}

// A run length of 0 is raised to 1; with 0 the full-run test in Append would never match, and the
// size of a run would not end it.
EntryAppender::EntryAppender(const OpenCatalog& c, uint32_t runRecords)
    : c_(c), formerNewest_(c.newestEntry), runRecords_(std::max(1u, runRecords)) {
  auto rec = c.files.Peek(kCatalogHandle, static_cast<uint32_t>(formerNewest_));
  // Saved one by one, each new record would be built on the one before it and inherit its spare
  // link, so one copy serves the whole import.
  std::copy_n(rec.begin() + catalog::kSpareLink.offset, catalog::kSpareLink.width, spareLink_);
}

EntryKeys EntryAppender::Append(double entry, const EntryTexts& texts, int statusCode) {
  assert(entry > last_);
  const uint32_t n = static_cast<uint32_t>(entry);
  if (appended_ == 0) {
    // The former newest entry names the first new one, written first as a
    // save writes it.
    Files& files = c_.files;
    std::span<uint8_t> rec = files.Get(kCatalogHandle, static_cast<uint32_t>(formerNewest_));
    PutSingle(rec, catalog::kNextEntry, entry);
    files.Put(kCatalogHandle, static_cast<uint32_t>(formerNewest_));
  } else if (runCount_ > 0) {
    // The last gathered record still names itself as next. It must be corrected before the Flush
    // below, while it is still in memory.
    PutSingle(std::span<uint8_t>(catalog_).last(catalog::kRecordLength), catalog::kNextEntry,
              entry);
  }
  // A run holds consecutive record numbers only. After 8 and 9, entry 12 first sets the next link
  // of 9 to 12, then 8 and 9 are written and a new run starts at 12.
  if (runCount_ > 0 && (n != runFirst_ + runCount_ || runCount_ == runRecords_)) Flush();
  if (runCount_ == 0) runFirst_ = n;
  ++runCount_;

  // The companions below grow other vectors, so this span stays valid until the keys are taken
  // from it at the end.
  std::span<uint8_t> rec = NewRecord(catalog_, catalog::kRecordLength);
  PutTexts(rec, catalog::kTextFields, texts, RecordFile::Catalog);
  PutInt16(rec, catalog::kStatus, statusCode);
  PutSingle(rec, catalog::kNextEntry, entry);
  std::copy_n(spareLink_, catalog::kSpareLink.width, rec.begin() + catalog::kSpareLink.offset);
  PutSingle(rec, catalog::kPreviousEntry, appended_ == 0 ? formerNewest_ : last_);
  // Each companion run grows by one record per entry, in step with the data-file run, so runFirst_
  // holds for all of them.
  if (AdvancedLevel(c_.levelCode))
    FillCompanion(NewRecord(advanced_, advanced::kRecordLength), advanced::kTextFields,
                  advanced::kStatus, texts, RecordFile::Advanced);
  if (ProfessionalLevel(c_.levelCode))
    FillCompanion(NewRecord(professional_, professional::kRecordLength), professional::kTextFields,
                  professional::kStatus, texts, RecordFile::Professional);
  // Set only now, because the previous link above still needed the entry before this one.
  last_ = entry;
  ++appended_;
  return KeysOf(rec);
}

void EntryAppender::Flush() {
  if (runCount_ == 0) return;
  c_.files.PutRun(kCatalogHandle, runFirst_, catalog_);
  // An empty companion run means that the catalog's level does not have that file.
  if (!advanced_.empty()) c_.files.PutRun(kAdvancedHandle, runFirst_, advanced_);
  if (!professional_.empty()) c_.files.PutRun(kSharedHandle, runFirst_, professional_);
  // clear() keeps the vectors' memory, so the next run can fill it again.
  catalog_.clear();
  advanced_.clear();
  professional_.clear();
  runCount_ = 0;
}

void EntryAppender::Finish() {
  Flush();
  // Without appended entries, control record 5 and the catalog's newest entry stay as they are.
  if (appended_ == 0) return;
  // Comes after Flush, so control record 5 names the last entry only once its records have been
  // written, and handle 3 still held the third file for that run.
  WriteNewest(c_, last_);
  c_.newestEntry = last_;
}

void WriteEntryCount(const OpenCatalog& c, double count) {
  // Handle 3 is borrowed for this as well, and at PROFESSIONAL it is back on the third file on
  // return.
  ChangeControlRecord<CountsRecord>(c, control::kCountsRecord,
                                    [&](CountsRecord& r) { r.setEntryCount(count); });
}

}  // namespace vellora::storage
