// What keeps the indexes whole when a program is stopped at any moment: the
// key journal (intents on disk, finishing an intent from every state a
// stopped save can leave), the kit's splits that overwrite no block in use
// but the one that switches them in, and the switch of the index set (a
// rebuild stopped at each step).
#include "storage/journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "harness/catalog_seed.h"
#include "harness/index_walk.h"
#include "harness/processes.h"
#include "storage/codec.h"
#include "storage/index_rebuild.h"
#include "storage/index_set.h"
#include "storage/index_table.h"
#include "storage/layout.h"
#include "storage/ndx.h"

namespace vellora::storage {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

EntryKeys Keys(const std::string& number, const std::string& title, const std::string& artist) {
  return {KeyOf(kCatalogIndexes[0], number), KeyOf(kCatalogIndexes[1], title),
          KeyOf(kCatalogIndexes[2], artist)};
}

KeyIntent Intent(uint32_t entry, bool removesOld, const EntryKeys& oldKeys,
                 const EntryKeys& newKeys) {
  KeyIntent in;
  in.entry = entry;
  in.removesOld = removesOld;
  in.oldKeys = oldKeys;
  in.newKeys = newKeys;
  return in;
}

TEST(KeyJournal, IntentsRoundTripAndDamagedOnesAreRefused) {
  const KeyIntent in = Intent(16777216, true, Keys("N1", "OLD", "A"), Keys("N2", "NEW", "B"));
  const auto bytes = EncodeIntent(in);
  ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "JNL1");
  KeyIntent out;
  ASSERT_TRUE(DecodeIntent(bytes, out));
  EXPECT_EQ(out.entry, in.entry);
  EXPECT_TRUE(out.removesOld);
  EXPECT_EQ(out.oldKeys, in.oldKeys);
  EXPECT_EQ(out.newKeys, in.newKeys);

  struct Case {
    const char* what;
    size_t at;  // byte changed, or the length cut to when `cut`
    bool cut;
  } cases[] = {{"a key byte", 60, false}, {"the entry number", 5, false}, {"the flag", 8, false},
               {"the hash", 107, false},  {"cut short", 100, true},       {"the magic", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b(bytes.begin(), bytes.end());
    if (c.cut)
      b.resize(c.at);
    else
      b[c.at] ^= 0x01;
    EXPECT_FALSE(DecodeIntent(b, out));
  }
  // Entry numbers a save cannot have, even with a matching hash.
  for (uint32_t bad : {0u, 16777217u}) {
    KeyIntent e = in;
    e.entry = bad;
    EXPECT_FALSE(DecodeIntent(EncodeIntent(e), out)) << bad;
  }
}

TEST(KeyJournal, AppendAfterAStopMidWriteDropsTheCutIntent) {
  test::TempDir d;
  PathResolver paths(d.path.string());
  const CatalogNames names = DeriveFileNames("MUSIC.DAT");
  EXPECT_EQ(JournalFileName(names), "MUSIC.JNL");
  EXPECT_FALSE(JournalExists(paths, names));
  AppendIntent(paths, names, Intent(3, false, {}, Keys("A", "B", "C")));
  // A second intent cut short by a stop, then the next save's.
  Bytes b = test::ReadBytes(d.path / "MUSIC.JNL");
  const auto cut = EncodeIntent(Intent(4, false, {}, Keys("X", "Y", "Z")));
  b.insert(b.end(), cut.begin(), cut.begin() + 50);
  test::WriteBytes(d.path / "MUSIC.JNL", b);
  AppendIntent(paths, names, Intent(5, true, Keys("A", "B", "C"), Keys("D", "E", "F")));
  EXPECT_EQ(fs::file_size(d.path / "MUSIC.JNL"), size_t(2 * kIntentSize));
  std::vector<KeyIntent> got = ReadIntents(paths, names);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].entry, 3u);
  EXPECT_EQ(got[1].entry, 5u);
  CloseJournal(paths, names);
  EXPECT_FALSE(fs::exists(d.path / "MUSIC.JNL"));
}

// ---------------------------------------------------------------------------
// Finishing an intent.

using Entries = std::set<std::pair<std::string, int>>;  // trimmed key, entry

struct IndexRig {
  test::TempDir d;
  ndx::Kit kit;
  std::array<int16_t, 3> handles{};

  IndexRig() {
    for (int k = 0; k < 3; ++k) {
      int16_t r = 0;
      ndx::CreateIndex(Path(k), kCatalogIndexes[k].keyLength, "K", r);
      EXPECT_EQ(r, 0);
      kit.OpenIndex(handles[k], r, Path(k), 0, 0, 0, 0, 0, ndx::kOpenExisting);
      EXPECT_EQ(r, 0);
    }
  }
  std::string Path(int k) const { return (d.path / ("X0" + std::to_string(k + 1))).string(); }
  void Add(int k, const std::string& text, int entry, int times = 1) {
    for (int i = 0; i < times; ++i) {
      int16_t r = 0;
      kit.AddKey(handles[k], r, KeyOf(kCatalogIndexes[k], text), entry);
      ASSERT_EQ(r, 0);
    }
  }
  // The index's entries; an entry held twice shows as "text*2".
  std::vector<std::pair<std::string, int>> Held(int k) {
    std::vector<std::pair<std::string, int>> out;
    std::string key;
    int32_t n = 0;
    int16_t r = 0;
    kit.SeekKey(handles[k], r, key, n, ndx::kSeekFirst);
    while (r == 0) {
      out.emplace_back(TrimRight(key), n);
      key.clear();
      kit.SeekKey(handles[k], r, key, n, ndx::kSeekNext);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The record of a catalog of this one entry.
Bytes DataRecord(const test::EntrySeed& e) {
  test::CatalogSeed c;
  c.entries = {e};
  return c.DataRecord(1);
}

TEST(KeyJournal, FinishingLeavesExactlyTheKeysOfTheRecordAsItStands) {
  using Held = std::vector<std::pair<std::string, int>>;
  struct Case {
    const char* stop;
    KeyIntent intent;
    Bytes record;              // entry 2 as the data file holds it
    std::vector<Held> before;  // entry 2's keys in the indexes, one per index
    std::vector<Held> after;
  };
  const EntryKeys oldKeys = Keys("N2", "OLD TITLE", "OLD ARTIST");
  const EntryKeys newKeys = Keys("M2", "NEW TITLE", "NEW ARTIST");
  const Held oldN = {{"N2", 2}}, oldT = {{"OLD TITLE", 2}}, oldA = {{"OLD ARTIST", 2}};
  const Held newN = {{"M2", 2}}, newT = {{"NEW TITLE", 2}}, newA = {{"NEW ARTIST", 2}};
  const Case cases[] = {
      {"edit, before the data file was written",
       Intent(2, true, oldKeys, newKeys),
       DataRecord({.title = "OLD TITLE", .artist = "OLD ARTIST", .number = "N2"}),
       {oldN, oldT, oldA},
       {oldN, oldT, oldA}},
      {"edit, record written, no key changed",
       Intent(2, true, oldKeys, newKeys),
       DataRecord({.title = "NEW TITLE", .artist = "NEW ARTIST", .number = "M2"}),
       {oldN, oldT, oldA},
       {newN, newT, newA}},
      {"edit, old keys gone, one new key added twice",
       Intent(2, true, oldKeys, newKeys),
       DataRecord({.title = "NEW TITLE", .artist = "NEW ARTIST", .number = "M2"}),
       {newN, {{"NEW TITLE", 2}, {"NEW TITLE", 2}}, {}},
       {newN, newT, newA}},
      {"edit to a blank title, record written",
       Intent(2, true, oldKeys, Keys("N2", "", "A2")),
       DataRecord({.artist = "A2", .number = "N2"}),
       {oldN, oldT, oldA},
       {oldN, {}, {{"A2", 2}}}},
      {"new entry, record never written",
       Intent(2, false, {}, newKeys),
       Bytes(catalog::kRecordLength, 0),  // never written
       {{}, {}, {}},
       {{}, {}, {}}},
      {"new entry written, one key added",
       Intent(2, false, {}, newKeys),
       DataRecord({.title = "NEW TITLE", .artist = "NEW ARTIST", .number = "M2"}),
       {newN, {}, {}},
       {newN, newT, newA}},
      {"deleted entry keeps its keys",
       Intent(2, true, oldKeys, newKeys),
       DataRecord({.title = "NEW TITLE",
                   .artist = "NEW ARTIST",
                   .number = "M2",
                   .status = status::kDeleted}),
       {oldN, oldT, oldA},
       {newN, newT, newA}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stop);
    IndexRig rig;
    // Entries 1 and 3 share entry 2's keys; they must stay as they are.
    for (int k = 0; k < 3; ++k) {
      rig.Add(k, k == 0 ? "N2" : k == 1 ? "OLD TITLE" : "NEW ARTIST", 1);
      rig.Add(k, k == 0 ? "M2" : k == 1 ? "NEW TITLE" : "OLD ARTIST", 3);
      for (const auto& [text, n] : c.before[k]) rig.Add(k, text, n);
    }
    ASSERT_EQ(FinishIntent(rig.kit, rig.handles, c.intent, c.record), 0);
    for (int k = 0; k < 3; ++k) {
      Held want = c.after[k];
      want.emplace_back(k == 0 ? "N2" : k == 1 ? "OLD TITLE" : "NEW ARTIST", 1);
      want.emplace_back(k == 0 ? "M2" : k == 1 ? "NEW TITLE" : "OLD ARTIST", 3);
      std::sort(want.begin(), want.end());
      EXPECT_EQ(rig.Held(k), want) << "index " << k;
    }
  }
}

// ---------------------------------------------------------------------------
// Splits in the kit.

// The blocks reachable from the header's root in an index image whose
// entries take `entrySize` bytes (a leaf's first child number is 0).
std::set<uint32_t> TreeBlocks(const Bytes& image, size_t entrySize) {
  auto get32 = [&](size_t at) {
    return uint32_t(image[at]) | uint32_t(image[at + 1]) << 8 | uint32_t(image[at + 2]) << 16 |
           uint32_t(image[at + 3]) << 24;
  };
  std::set<uint32_t> seen;
  std::vector<uint32_t> todo{get32(0)};
  while (!todo.empty()) {
    const uint32_t b = todo.back();
    todo.pop_back();
    if (!seen.insert(b).second || (b + 1) * 512 > image.size()) continue;
    const size_t at = size_t(b) * 512;
    const uint32_t count = get32(at);
    if (get32(at + 4) == 0) continue;  // a leaf
    for (uint32_t i = 0; i <= count; ++i) todo.push_back(get32(at + 4 + i * entrySize));
  }
  return seen;
}

// An add changes at most one block of the tree in use (the header's root
// counts as one): every other block it writes is one the tree does not
// reach. So with that one block put back, each added key's file reads
// exactly as before the add, and a program stopped before that write loses
// nothing. Adds run from the first split of a leaf to splits two levels up,
// and equal keys fill whole blocks.
TEST(IndexSplits, NoBlockInUseIsOverwrittenButTheOneThatSwitchesTheChangeIn) {
  test::TempDir d;
  const std::string path = (d.path / "T.NDX").string();
  int16_t r = 0;
  ndx::CreateIndex(path, 8, "K", r);
  ASSERT_EQ(r, 0);
  ndx::Kit kit(64);
  int16_t h = 0;
  kit.OpenIndex(h, r, path, 0, 0, 0, 0, 0, ndx::kOpenExisting);
  ASSERT_EQ(r, 0);
  const std::string copy = (d.path / "COPY.NDX").string();
  test::IndexKeys held;
  int splits = 0;
  for (int i = 1; i <= 1500; ++i) {
    const Bytes before = test::ReadBytes(path);
    char key[16];
    std::snprintf(key, sizeof key, "%08d", i % 3 == 0 ? 7 : (i * 7919) % 100000);
    kit.AddKey(h, r, key, i);
    ASSERT_EQ(r, 0);
    Bytes after = test::ReadBytes(path);
    ASSERT_GE(after.size(), before.size());
    int written = 0;
    for (size_t at = 512; at < after.size(); at += 512)
      written += at >= before.size() ||
                 !std::equal(after.begin() + long(at), after.begin() + long(at) + 512,
                             before.begin() + long(at));
    splits += written > 1;
    // Put back what changed of the tree in use: the root field, or the
    // block that tree reaches.
    std::vector<uint32_t> inUse;
    if (!std::equal(before.begin(), before.begin() + 4, after.begin())) inUse.push_back(0);
    for (uint32_t b : TreeBlocks(before, 16)) {
      const long at = long(b) * 512;
      if (b != 0 && !std::equal(before.begin() + at, before.begin() + at + 512, after.begin() + at))
        inUse.push_back(b);
    }
    ASSERT_LE(inUse.size(), 1u) << "after add " << i;
    for (uint32_t b : inUse) {
      const long at = long(b) * 512, size = b == 0 ? 8 : 512;
      std::copy(before.begin() + at, before.begin() + at + size, after.begin() + at);
    }
    test::WriteBytes(copy, after);
    int16_t v = 0;
    ndx::VerifyIndex(copy, v);
    ASSERT_EQ(v, 0) << "after add " << i;
    test::IndexKeys got = test::WalkIndexFile(copy);
    std::sort(got.begin(), got.end());
    std::sort(held.begin(), held.end());
    ASSERT_EQ(got, held) << "after add " << i;
    held.emplace_back(TrimRight(key), i);
  }
  EXPECT_GT(splits, 50);
  kit.CloseIndex(h, r);
  test::IndexKeys got = test::WalkIndexFile(path);
  std::sort(got.begin(), got.end());
  std::sort(held.begin(), held.end());
  EXPECT_EQ(got, held);
}

// ---------------------------------------------------------------------------
// The index set.

struct SetRig {
  test::TempDir d;
  PathResolver paths{d.path.string()};
  CatalogNames names = DeriveFileNames("MUSIC.DAT");
  const std::array<std::string, 3> files = {"MUSICX01.NDX", "MUSICX02.NDX", "MUSICX03.NDX"};
  const std::array<std::string, 3> temps = {"MUSICX01.NEW", "MUSICX02.NEW", "MUSICX03.NEW"};
  const Bytes oldBytes = {'o', 'l', 'd'}, newBytes = {'n', 'e', 'w'};

  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(d.path)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  // "old", "new" or "mixed".
  std::string Set() const {
    int o = 0, n = 0;
    for (const std::string& f : files) {
      Bytes b = test::ReadBytes(d.path / f);
      o += b == oldBytes;
      n += b == newBytes;
    }
    return o == 3 ? "old" : n == 3 ? "new" : "mixed";
  }
};

TEST(IndexSet, ASwitchStoppedAtAnyStepSettlesToOneWholeSet) {
  struct Case {
    const char* stop;
    bool marker;
    int renamed;                      // temporaries already renamed over their files
    int written;                      // temporaries written (of those not renamed)
    std::vector<std::string> strays;  // other leftovers of a stopped write
    const char* set;
  } cases[] = {
      {"while writing the second temporary", false, 0, 1, {"MUSICX02.NEW.tmp77_0"}, "old"},
      {"before the marker", false, 0, 3, {"MUSICX01.RUN"}, "old"},
      {"an older single-file write", false, 0, 0, {"MUSICX03.NDX.tmp12_1"}, "old"},
      {"after the marker", true, 0, 3, {}, "new"},
      {"after the first rename", true, 1, 2, {}, "new"},
      {"after the last rename", true, 3, 0, {}, "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stop);
    SetRig rig;
    test::CatalogSeed{.control = false}.WriteTo(rig.d.path);  // no entries
    for (int k = 0; k < 3; ++k) {
      test::WriteBytes(rig.d.path / rig.files[k], k < c.renamed ? rig.newBytes : rig.oldBytes);
      if (k >= c.renamed && k < c.renamed + c.written)
        test::WriteBytes(rig.d.path / rig.temps[k], rig.newBytes);
    }
    for (const std::string& s : c.strays) test::WriteBytes(rig.d.path / s, {1});
    if (c.marker) test::WriteBytes(rig.d.path / "MUSIC.SET", {'M'});
    SettleIndexSet(rig.paths, rig.names);
    EXPECT_EQ(rig.Set(), c.set);
    EXPECT_EQ(rig.Names(), (std::vector<std::string>{"MUSIC.DAT", "MUSICX01.NDX", "MUSICX02.NDX",
                                                     "MUSICX03.NDX"}));
  }
}

TEST(IndexSet, ARebuildReplacesAllThreeOrNone) {
  SetRig rig;
  test::CatalogSeed c;
  c.entries = {{.title = "T1", .artist = "A1", .number = "N1"},
               {.title = "T2", .artist = "A2", .number = "N2"}};
  c.control = false;
  c.WriteTo(rig.d.path);
  for (const std::string& f : rig.files) test::WriteBytes(rig.d.path / f, rig.oldBytes);
  test::WriteBytes(rig.d.path / "MUSICX01.NEW", {1});  // left by a stopped rebuild
  AppendIntent(rig.paths, rig.names, Intent(2, false, {}, Keys("N2", "T2", "A2")));

  // A temporary that cannot be written (a directory holds its name): no
  // file of the set changes.
  fs::create_directory(rig.d.path / "MUSICX02.NEW");
  RebuildResult r = RebuildIndexes(rig.paths, rig.names, nullptr);
  EXPECT_NE(r.result, 0);
  EXPECT_EQ(rig.Set(), "old");
  EXPECT_FALSE(fs::exists(rig.d.path / "MUSICX01.NEW"));
  EXPECT_FALSE(fs::exists(rig.d.path / "MUSIC.SET"));

  fs::remove(rig.d.path / "MUSICX02.NEW");
  r = RebuildIndexes(rig.paths, rig.names, nullptr);
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(rig.Names(),
            (std::vector<std::string>{"MUSIC.DAT", "MUSICX01.NDX", "MUSICX02.NDX", "MUSICX03.NDX"}))
      << "no temporary, marker or journal is left";
  EXPECT_EQ(test::WalkIndexFile(rig.d.path / "MUSICX02.NDX"),
            (test::IndexKeys{{"T1", 1}, {"T2", 2}}));
}

}  // namespace
}  // namespace vellora::storage
