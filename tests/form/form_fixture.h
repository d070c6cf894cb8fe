// Helpers shared by the form scenarios: a harness started on a catalog,
// and read-outs of the form's cells and records.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "harness/catalog_seed.h"
#include "harness/harness.h"
#include "session/fields.h"
#include "session/session.h"
#include "storage/codec.h"
#include "storage/layout.h"

namespace vellora::test {

// The form scenarios start on the data and control files alone: the
// program creates the companions empty, so every page-2 and page-3 record
// lies past the end of its file; an empty catalog has control record 1
// alone, as before its first save.
inline std::unique_ptr<Harness> Seeded(CatalogSeed c, int pageCount = 4) {
  c.companions = false;
  if (c.entries.empty() && !c.newest) c.controlRecords = 1;
  HarnessOptions options;
  options.pageCount = pageCount;
  return StartOn(c, options);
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

inline Bytes Slice(const Bytes& rec, storage::Field f) {
  return Bytes(rec.begin() + f.offset, rec.begin() + f.offset + f.width);
}
inline std::string TextOf(const Bytes& rec, storage::Field f) { return storage::GetText(rec, f); }
inline int StatusOf(const Bytes& rec) { return storage::GetInt16(rec, storage::catalog::kStatus); }

inline Bytes DatRecord(Harness& h, int n) {
  return h.Record("MUSIC.DAT", storage::catalog::kRecordLength, n);
}
inline Bytes FrcRecord(Harness& h, int n) {
  return h.Record("MUSIC.FRC", storage::control::kRecordLength, n);
}

// Every byte of `after` outside the field equals `before`.
inline void ExpectOnlyChanged(const Bytes& before, const Bytes& after, storage::Field f) {
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < before.size(); ++i) {
    if (int(i) >= f.offset && int(i) < f.offset + f.width) continue;
    EXPECT_EQ(before[i], after[i]) << "byte " << i;
  }
}

}  // namespace vellora::test
