// Helpers shared by the search scenarios: catalogs written record by record,
// a harness started on them, the keys that type criteria on the search
// screen, and read-outs of a running search.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "session/fields.h"
#include "session/session.h"
#include "storage/codec.h"
#include "storage/layout.h"
#include "storage/ndx.h"

namespace vellora::test {

namespace lay = storage;
using Bytes = std::vector<uint8_t>;

// One entry. Page-1 fields by name; page-2 and page-3 fields by FieldSlot.
struct Song {
  std::string title{};
  std::string artist{};
  std::string year{};
  std::string note{};
  std::string value{};
  std::string number{};  // catalog number
  int status = lay::status::kInUse;
  std::map<int, std::string> more{};
};

// A key put into one of the index files besides those of the entries:
// index 0 is the catalog-number index, 1 the title index, 2 the artist index.
struct ExtraKey {
  int index;
  std::string key;  // padded to the key length
  int32_t entry;
};

struct Catalog {
  int level = 1;
  std::vector<Song> songs{};
  double count = -1;      // entry count in the control file; -1: songs.size()
  bool pageFiles = true;  // write DA2 (and DA3) when the level has them
  // The settings file's indexing flag; when on, the three index files are
  // built from the entries in use.
  bool indexing = false;
  // Keys as the program leaves them: deleted entries keep theirs, and a
  // blank field gives no key.
  bool keysAsKept = false;
  std::vector<ExtraKey> extraKeys{};
};

inline std::string Pad(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}

inline Bytes PageRecord(const Song& s, int page, size_t length) {
  Bytes r(length, 0);
  for (const FieldDef& f : PageFields(page)) {
    auto it = s.more.find(f.slot);
    lay::PutText(r, f.record, it == s.more.end() ? "" : it->second);
  }
  return r;
}

inline void WriteCatalogFiles(Harness& h, const Catalog& c) {
  const size_t n = c.songs.size();
  Bytes dat, da2, da3;
  for (size_t i = 0; i < n; ++i) {
    const Song& s = c.songs[i];
    Bytes r(lay::catalog::kRecordLength, 0);
    lay::PutText(r, lay::catalog::kTitle, s.title);
    lay::PutText(r, lay::catalog::kArtist, s.artist);
    lay::PutText(r, lay::catalog::kYearReleased, s.year);
    lay::PutText(r, lay::catalog::kNote, s.note);
    lay::PutText(r, lay::catalog::kValue, s.value);
    lay::PutText(r, lay::catalog::kCatalogNumber, s.number);
    lay::PutInt16(r, lay::catalog::kStatus, s.status);
    const double k = double(i + 1);
    lay::PutSingle(r, lay::catalog::kPreviousEntry, k > 1 ? k - 1 : 1);
    lay::PutSingle(r, lay::catalog::kNextEntry, i + 1 < n ? k + 1 : k);
    dat.insert(dat.end(), r.begin(), r.end());
    Bytes a = PageRecord(s, 2, lay::advanced::kRecordLength);
    lay::PutInt16(a, lay::advanced::kStatus, s.status);
    da2.insert(da2.end(), a.begin(), a.end());
    Bytes p = PageRecord(s, 3, lay::professional::kRecordLength);
    lay::PutInt16(p, lay::professional::kStatus, s.status);
    da3.insert(da3.end(), p.begin(), p.end());
  }
  h.WriteFile("MUSIC.DAT", dat);
  if (c.pageFiles && c.level > 2) h.WriteFile("MUSIC.DA2", da2);
  if (c.pageFiles && c.level > 4) h.WriteFile("MUSIC.DA3", da3);

  Bytes ctl(5 * size_t(lay::control::kRecordLength), 0);
  std::span<uint8_t> r1(ctl.data(), size_t(lay::control::kRecordLength));
  lay::PutInt16(r1, lay::control::kLevelCode, c.level);
  lay::PutDouble(r1, lay::control::kEntryCount, c.count >= 0 ? c.count : double(n));
  std::span<uint8_t> r5(ctl.data() + 4 * lay::control::kRecordLength,
                        size_t(lay::control::kRecordLength));
  lay::PutSingle(r5, lay::control::kNewestEntry, n > 0 ? double(n) : 1);
  lay::PutText(r5, lay::control::kNewestPadding, "    ");
  h.WriteFile("MUSIC.FRC", ctl);

  Bytes set(2 * size_t(lay::settings::kRecordLength), 0);
  std::span<uint8_t> s1(set.data(), size_t(lay::settings::kRecordLength));
  lay::PutInt16(s1, lay::settings::kForeground, 7);
  lay::PutText(s1, lay::settings::kCatalogFileName, "MUSIC.DAT");
  std::span<uint8_t> s2(set.data() + lay::settings::kRecordLength,
                        size_t(lay::settings::kRecordLength));
  lay::PutInt16(s2, lay::settings::kIndexingFlag, c.indexing ? 1 : 0);
  h.WriteFile("QUIRAN.FRC", set);

  if (!c.indexing) return;
  struct Index {
    const char* file;
    int keyLength;
    std::string Song::*field;
  };
  int which = 0;
  for (const Index& x :
       {Index{"MUSICX01.NDX", 8, &Song::number}, Index{"MUSICX02.NDX", 20, &Song::title},
        Index{"MUSICX03.NDX", 20, &Song::artist}}) {
    std::vector<std::pair<std::string, int32_t>> keys;
    for (size_t i = 0; i < n; ++i) {
      const Song& s = c.songs[i];
      const std::string key = Pad(s.*x.field, size_t(x.keyLength));
      const bool kept =
          c.keysAsKept ? (s.status == lay::status::kInUse || s.status == lay::status::kDeleted) &&
                             key != std::string(key.size(), ' ')
                       : s.status == lay::status::kInUse;
      if (kept) keys.push_back({key, int32_t(i + 1)});
    }
    for (const ExtraKey& e : c.extraKeys)
      if (e.index == which) keys.push_back({Pad(e.key, size_t(x.keyLength)), e.entry});
    ++which;
    int16_t result = 0;
    ndx::BuildIndex((h.dir() / x.file).string(), x.keyLength, "", keys, result);
    ASSERT_EQ(result, ndx::kOk) << x.file;
  }
}

// A harness started on a catalog written beforehand.
inline std::unique_ptr<Harness> StartOn(const Catalog& c) {
  HarnessOptions options;
  options.start = false;
  auto h = std::make_unique<Harness>(options);
  WriteCatalogFiles(*h, c);
  h->Start();
  return h;
}

// A harness started on a catalog whose files `change` alters first.
template <class Change>
std::unique_ptr<Harness> StartOnChanged(const Catalog& c, Change change) {
  HarnessOptions options;
  options.start = false;
  auto h = std::make_unique<Harness>(options);
  WriteCatalogFiles(*h, c);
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
constexpr int kContinuous = 1, kDisk = 3, kLineDsk = 5;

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
// VARIOUS 5 6. `keysAsKept` as in Catalog.
inline Catalog BeatlesCatalog(bool keysAsKept) {
  Catalog c;
  c.indexing = true;
  c.keysAsKept = keysAsKept;
  c.songs = {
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
