// Settings and control records.
#include "storage/records.h"

#include <algorithm>
#include <cmath>

#include "storage/codec.h"
#include "storage/layout.h"

namespace vellora::storage {

namespace {

// The count copied is the array's size N, and f.width is not consulted, so array and field must be
// kept the same length. Nothing here checks that the record reaches f.offset + N; the caller
// passes a whole record.
template <size_t N>
void CopyOut(std::span<const uint8_t> rec, Field f, std::array<uint8_t, N>& to) {
  static_assert(N > 0);
  std::copy_n(rec.begin() + f.offset, N, to.begin());
}

template <size_t N>
void CopyIn(const std::array<uint8_t, N>& from, std::span<uint8_t> rec, Field f) {
  std::copy_n(from.begin(), N, rec.begin() + f.offset);
}

// Control record 5's area of eight bytes, of which the single takes four.
constexpr Field kNewestArea{control::kNewestEntry.offset, 8};

// Widths the custom labels of records 7 to 15 are cut to.
constexpr std::array<int, 9> kAdvancedLabelWidths = {6, 8, 5, 4, 13, 14, 5, 14, 10};
constexpr int kWidenedLabel = 7;  // record 14, the eighth of the nine

}  // namespace

ColoursRecord ColoursRecord::Decode(std::span<const uint8_t> rec) {
  return {GetInt16(rec, settings::kForeground), GetInt16(rec, settings::kBackground),
          GetText(rec, settings::kCatalogFileName)};
}

void ColoursRecord::EncodeInto(std::span<uint8_t> rec) const {
  PutInt16(rec, settings::kForeground, foreground);
  PutInt16(rec, settings::kBackground, background);
  PutText(rec, settings::kCatalogFileName, catalogFileName);
}

std::string ColoursRecord::StartupFileName() const {
  // Compared as unsigned, so a first byte above 127 counts as high and its name is kept; as a
  // signed char it would be negative and select the default. A leading blank (32) also selects the
  // default.
  if (catalogFileName.empty() || static_cast<unsigned char>(catalogFileName[0]) < 48)
    return std::string(kDefaultCatalogFileName);
  return catalogFileName;
}

FlagsRecord FlagsRecord::Decode(std::span<const uint8_t> rec) {
  return {GetInt16(rec, settings::kIndexingFlag), GetInt16(rec, settings::kLaunchMarker)};
}

void FlagsRecord::EncodeInto(std::span<uint8_t> rec) const {
  PutInt16(rec, settings::kIndexingFlag, indexingFlag);
  PutInt16(rec, settings::kLaunchMarker, launchMarker);
}

double CountsRecord::entryCount() const { return DecodeMbfDouble(entryCount_); }

void CountsRecord::setEntryCount(double count) { entryCount_ = EncodeMbfDouble(count); }

CountsRecord CountsRecord::Decode(std::span<const uint8_t> rec) {
  CountsRecord r;
  r.levelCode = GetInt16(rec, control::kLevelCode);
  CopyOut(rec, control::kEntryCount, r.entryCount_);
  return r;
}

void CountsRecord::EncodeInto(std::span<uint8_t> rec) const {
  PutInt16(rec, control::kLevelCode, levelCode);
  CopyIn(entryCount_, rec, control::kEntryCount);
}

double NewestRecord::newestEntry() const {
  return DecodeMbfSingle(std::span<const uint8_t, 4>(area_.data(), 4));
}

// Fills all eight bytes although newestEntry reads only the first four, so nothing of the former
// tail is left behind the new value.
void NewestRecord::setNewestEntry(double entry) {
  std::array<uint8_t, 4> single = EncodeMbfSingle(entry);
  std::copy(single.begin(), single.end(), area_.begin());
  std::fill(area_.begin() + 4, area_.end(), ' ');
}

NewestRecord NewestRecord::Decode(std::span<const uint8_t> rec) {
  NewestRecord r;
  CopyOut(rec, kNewestArea, r.area_);
  return r;
}

void NewestRecord::EncodeInto(std::span<uint8_t> rec) const { CopyIn(area_, rec, kNewestArea); }

namespace labels {

// With i = 1 this gives record 7, with i = 8 record 14 and with i = 9 record 15; both ends of the
// range are taken out first because their records lie outside that run.
int RecordOf(int i) {
  if (i == 0) return control::kNoteLabelRecord;
  if (i == kCount - 1) return control::kLocationLabelRecord;
  return control::kFirstAdvancedLabelRecord + i - 1;
}

namespace {

// The bytes label i owns in its record.
Field OwnedArea(int i) {
  if (i == 0) return control::kNoteLabel;
  if (i == kCount - 1) return control::kLocationLabel;
  return control::kLabelText;
}

}  // namespace

int Width(int i) {
  if (i == 0 || i == kCount - 1) return OwnedArea(i).width;
  return kAdvancedLabelWidths[static_cast<size_t>(i - 1)];
}

std::optional<std::string> Decode(int i, std::span<const uint8_t> rec) {
  Field area{OwnedArea(i).offset, Width(i)};
  // Tested before the text is read, so zero bytes mean no label while a blank (32) passes and
  // stays a custom label.
  if (rec[static_cast<size_t>(area.offset)] < 32) return std::nullopt;
  std::string text = GetText(rec, area);
  // True for i = 8 only. The blank is added after the cut to 14 characters, and EncodeInto cuts to
  // 14 again, so it never reaches the record.
  if (i - 1 == kWidenedLabel) text += ' ';
  return text;
}

void EncodeInto(int i, const std::optional<std::string>& label, std::span<uint8_t> rec) {
  // The whole owned area, not just Width(i) bytes, so the padding also overwrites the end of a
  // longer text stored earlier.
  Field area = OwnedArea(i);
  if (!label) {
    std::fill_n(rec.begin() + area.offset, area.width, uint8_t{0});
    return;
  }
  PutText(rec, area, std::string_view(*label).substr(0, static_cast<size_t>(Width(i))));
}

}  // namespace labels

std::array<std::optional<std::string>, labels::kCount> ReadCustomLabels(Files& files) {
  std::array<std::optional<std::string>, labels::kCount> out;
  // Each record is turned into a string of its own before the next Get, so no label keeps a view
  // into a record.
  for (int i = 0; i < labels::kCount; ++i)
    out[static_cast<size_t>(i)] = labels::Decode(i, files.Get(kSharedHandle, labels::RecordOf(i)));
  return out;
}

double ScreenedCount(double v) {
  // Infinity is caught here too and gives 0, not the highest entry number.
  if (!std::isfinite(v) || v < 0) return 0;
  v = std::floor(v);
  return v > catalog::kMaxEntryNumber ? catalog::kMaxEntryNumber : v;
}

}  // namespace vellora::storage
