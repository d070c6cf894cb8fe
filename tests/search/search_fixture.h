// Helpers shared by the search scenarios: the settings their catalogs start
// with, a harness started on a catalog changed after seeding, the keys that
// type criteria on the search screen, and read-outs of a running search.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "harness/catalog_seed.h"
#include "harness/harness.h"
#include "session/fields.h"
#include "session/session.h"
#include "storage/codec.h"
#include "storage/layout.h"

namespace vellora::test {

inline std::string Pad(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}

// A catalog of the search scenarios: a settings file always stands beside
// it, its indexing flag on when `keys` writes the three index files.
inline CatalogSeed SearchCatalog(KeyRule keys = KeyRule::None) {
  CatalogSeed c;
  c.keys = keys;
  c.settings = SettingsSeed{.indexingFlag = keys == KeyRule::None ? 0 : 1};
  return c;
}

// A harness started on a catalog whose files `change` alters first.
template <class Change>
std::unique_ptr<Harness> StartOnChanged(const CatalogSeed& c, Change change) {
  HarnessOptions options;
  options.start = false;
  auto h = std::make_unique<Harness>(options);
  c.WriteTo(h->dir());
  change(*h);
  h->Start();
  return h;
}

// Makes block `block` of an index file claim more keys than a block holds,
// so the kit reports the file damaged when a walk reaches that block. The
// leaves of a built index are blocks 1, 2, ... in key order.
inline void OverfillIndexBlock(Harness& h, const std::string& file, size_t block) {
  Bytes ndx = h.FileBytes(file);
  ASSERT_GE(ndx.size(), (block + 1) * 512) << file;
  ndx[block * 512] = 0xFF;
  ndx[block * 512 + 1] = 0xFF;
  h.WriteFile(file, ndx);
}

// The keys that type criteria into page-1 fields, from the first field with
// the cursor where the search screen leaves it; slots in form order.
inline std::string Page1Keys(const std::vector<std::pair<int, std::string>>& criteria) {
  std::string keys;
  int row = FieldForSlot(slot::kCatalogNumber)->row;
  for (const auto& [slot, text] : criteria) {
    const FieldDef& f = *FieldForSlot(slot);
    for (; row < f.row; row += 2) keys += "{Down}";
    keys += text;
  }
  return keys;
}

// F2 presses, one at a time: each switch drops a key typed ahead.
inline void PickMode(Harness& h, int presses) {
  for (int i = 0; i < presses; ++i) h.Type("{F2}");
}
constexpr int kContinuous = 1, kDisk = 3, kLineCp = 4, kLineDsk = 5;

inline bool SearchEnded(Harness& h) { return h.Text(18, 48, 22) == "NO OTHER MATCHES FOUND"; }
inline bool OnSearchScreen(Harness& h) {
  return h.session().form.formMode == mode::kSearchCriteria &&
         h.Text(14, 48, 21) == "ENTER THE INFORMATION";
}

// The entries a MONITOR search shows, stepping with F1, once it has been
// started; stops at the end screen (left waiting for its key) or when the
// search screen is back.
inline std::vector<int> ShownMatches(Harness& h, size_t limit = 200) {
  std::vector<int> shown;
  while (!SearchEnded(h) && !OnSearchScreen(h) && shown.size() < limit) {
    shown.push_back(int(h.session().shell.currentEntry));
    h.Type("{F1}");
  }
  return shown;
}

inline std::string FileText(Harness& h, const std::string& name) {
  Bytes b = h.FileBytes(name);
  return std::string(b.begin(), b.end());
}

// Six indexed entries with equal artists and shared title prefixes.
// Title order: ABBEY ROAD 4, BEACH PARTY 3, BEAT STREET 5, BEATLES FOR
// SALE 2, BEST OF 6, THE BEATLES 1. Catalog-number order: C-100 2, C-150 6,
// C-200 4, C-300 1, D-1 5, X-1 3. Artist order: ANNETTE 3, THE BEATLES 1 2 4,
// VARIOUS 5 6. `keys` as the index files get them.
inline CatalogSeed BeatlesCatalog(KeyRule keys) {
  CatalogSeed c = SearchCatalog(keys);
  c.entries = {
      {.title = "THE BEATLES", .artist = "THE BEATLES", .value = "1", .number = "C-300"},
      {.title = "BEATLES FOR SALE", .artist = "THE BEATLES", .value = "2", .number = "C-100"},
      {.title = "BEACH PARTY", .artist = "ANNETTE", .value = "4", .number = "X-1"},
      {.title = "ABBEY ROAD", .artist = "THE BEATLES", .value = "8", .number = "C-200"},
      {.title = "BEAT STREET", .artist = "VARIOUS", .value = "16", .number = "D-1"},
      {.title = "BEST OF", .artist = "VARIOUS", .value = "32", .number = "C-150"},
  };
  return c;
}

}  // namespace vellora::test
