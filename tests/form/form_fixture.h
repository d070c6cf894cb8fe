// Helpers shared by the form scenarios: catalog files built byte by byte,
// a harness started on them, and read-outs of the form's cells.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "session/fields.h"
#include "session/session.h"
#include "storage/codec.h"
#include "storage/layout.h"

namespace vellora::test {

namespace lay = storage;

using Bytes = std::vector<uint8_t>;

// One entry of the data file, fields as text of any length (padded or cut).
struct EntrySeed {
  std::string title;
  std::string artist;
  std::string year;
  std::string note;
  std::string value;
  std::string number;  // catalog number
  int status = 2;
  double next = 0;  // links, 0 = four zero bytes
  double previous = 0;
  std::array<uint8_t, 4> spare{};
};

inline Bytes CatalogRecord(const EntrySeed& e) {
  Bytes r(lay::catalog::kRecordLength, 0);
  lay::PutText(r, lay::catalog::kTitle, e.title);
  lay::PutText(r, lay::catalog::kArtist, e.artist);
  lay::PutText(r, lay::catalog::kYearReleased, e.year);
  lay::PutText(r, lay::catalog::kNote, e.note);
  lay::PutText(r, lay::catalog::kValue, e.value);
  lay::PutText(r, lay::catalog::kCatalogNumber, e.number);
  lay::PutInt16(r, lay::catalog::kStatus, e.status);
  lay::PutSingle(r, lay::catalog::kNextEntry, e.next);
  lay::PutSingle(r, lay::catalog::kPreviousEntry, e.previous);
  for (int i = 0; i < 4; ++i) r[size_t(lay::catalog::kSpareLink.offset + i)] = e.spare[size_t(i)];
  return r;
}

// Entries 1..n in use, entry k titled "TITLE k" with catalog number "Nk".
inline std::vector<EntrySeed> NumberedEntries(int n) {
  std::vector<EntrySeed> v;
  for (int k = 1; k <= n; ++k) {
    EntrySeed e;
    e.title = "TITLE " + std::to_string(k);
    e.number = "N" + std::to_string(k);
    e.value = std::to_string(k) + ".00";
    e.next = k == n ? k : k + 1;
    e.previous = k == 1 ? 1 : k - 1;
    v.push_back(e);
  }
  return v;
}

inline Bytes DataFile(const std::vector<EntrySeed>& entries) {
  Bytes out;
  for (const EntrySeed& e : entries) {
    Bytes r = CatalogRecord(e);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

// Control file: record 1 level and entry count; record 5 the newest entry
// when given (records 2-4 zero bytes, so the default labels apply).
inline Bytes ControlFile(int level, double count, double newest = 0) {
  Bytes out(size_t(lay::control::kRecordLength) * (newest > 0 ? 5 : 1), 0);
  std::span<uint8_t> r1(out.data(), size_t(lay::control::kRecordLength));
  lay::PutInt16(r1, lay::control::kLevelCode, level);
  lay::PutDouble(r1, lay::control::kEntryCount, count);
  if (newest > 0) {
    std::span<uint8_t> r5(out.data() + 4 * lay::control::kRecordLength,
                          size_t(lay::control::kRecordLength));
    lay::PutSingle(r5, lay::control::kNewestEntry, newest);
    lay::PutText(r5, lay::control::kNewestPadding, "    ");
  }
  return out;
}

// Settings file with the given colours and the default catalog name.
inline Bytes SettingsFile(int fg, int bg) {
  Bytes out(2 * size_t(lay::settings::kRecordLength), 0);
  std::span<uint8_t> r1(out.data(), size_t(lay::settings::kRecordLength));
  lay::PutInt16(r1, lay::settings::kForeground, fg);
  lay::PutInt16(r1, lay::settings::kBackground, bg);
  lay::PutText(r1, lay::settings::kCatalogFileName, "MUSIC.DAT");
  return out;
}

struct CatalogSeed {
  int level = 1;
  double count = -1;  // -1: the number of entries
  std::vector<EntrySeed> entries;
  double newest = -1;  // -1: the last entry (nothing when there is none)
  int pageCount = 4;
};

// A harness started on a catalog written beforehand.
inline std::unique_ptr<Harness> Seeded(const CatalogSeed& c) {
  HarnessOptions options;
  options.pageCount = c.pageCount;
  options.start = false;
  auto h = std::make_unique<Harness>(options);
  double count = c.count >= 0 ? c.count : double(c.entries.size());
  double newest = c.newest >= 0 ? c.newest : double(c.entries.size());
  h->WriteFile("MUSIC.FRC", ControlFile(c.level, count, newest));
  h->WriteFile("MUSIC.DAT", DataFile(c.entries));
  h->Start();
  return h;
}

// Cells of a slot over columns first..last: each cell's character, '_' for an
// empty cell (no scenario types '_').
inline std::string Cells(Harness& h, int slot, int first, int last) {
  std::string s;
  for (int c = first; c <= last; ++c)
    s += h.session().grid.Empty(slot, c) ? '_' : char(h.session().grid.At(slot, c));
  return s;
}

// The cells of a whole field.
inline std::string FieldCells(Harness& h, int slot) {
  const FieldDef& f = *FieldForSlot(slot);
  return Cells(h, slot, f.first, f.last);
}

// The entry number the title bar shows (row 1, columns 68-77), trimmed.
inline std::string ShownEntry(Harness& h) {
  std::string t = h.Text(1, 68, 10);
  size_t at = t.find_first_not_of(' ');
  return at == std::string::npos ? "" : t.substr(at);
}

inline std::string Fill(int n) { return std::string(size_t(n), '\xB1'); }
inline std::string Pad(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}

inline Bytes Slice(const Bytes& rec, lay::Field f) {
  return Bytes(rec.begin() + f.offset, rec.begin() + f.offset + f.width);
}
inline std::string TextOf(const Bytes& rec, lay::Field f) { return lay::GetText(rec, f); }
inline int StatusOf(const Bytes& rec) { return lay::GetInt16(rec, lay::catalog::kStatus); }

inline Bytes DatRecord(Harness& h, int n) {
  return h.Record("MUSIC.DAT", lay::catalog::kRecordLength, n);
}
inline Bytes FrcRecord(Harness& h, int n) {
  return h.Record("MUSIC.FRC", lay::control::kRecordLength, n);
}

// Every byte of `after` outside the field equals `before`.
inline void ExpectOnlyChanged(const Bytes& before, const Bytes& after, lay::Field f) {
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < before.size(); ++i) {
    if (int(i) >= f.offset && int(i) < f.offset + f.width) continue;
    EXPECT_EQ(before[i], after[i]) << "byte " << i;
  }
}

}  // namespace vellora::test
