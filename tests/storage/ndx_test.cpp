// Tests of the index kit: handles and result codes, seeks on small indexes,
// equal keys across leaves, positions kept across changes, reading files
// laid out by other writers, damaged files, and the bulk writer.
#include "storage/ndx.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace vellora::ndx {
namespace {

namespace fs = std::filesystem;
using Entries = std::vector<std::pair<std::string, int32_t>>;

std::string Pad(std::string s, int length) {
  s.resize(size_t(length), ' ');
  return s;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Walks with first/next (or last/previous) until a non-zero result, which
// lands in *end. Stops after `limit` steps so a fault cannot hang the test.
Entries Walk(Kit& kit, int16_t h, bool forward, int16_t* end = nullptr, size_t limit = 1'000'000) {
  Entries out;
  std::string key;
  int32_t recno = 0;
  int16_t r;
  kit.SeekKey(h, r, key, recno, forward ? kSeekFirst : kSeekLast);
  while (r == kOk && out.size() < limit) {
    out.emplace_back(key, recno);
    kit.SeekKey(h, r, key, recno, forward ? kSeekNext : kSeekPrevious);
  }
  if (end != nullptr) *end = r;
  return out;
}

// Block-by-block .NDX images written here from the layout alone, to check
// the reader against files the kit did not write.
class Image {
 public:
  explicit Image(int keyLength) : kl_(keyLength), es_((keyLength + 8 + 3) & ~3) {}

  void Leaf(uint32_t block, const Entries& entries) {
    uint8_t* b = Block(block);
    Put(b, 0, uint32_t(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
      Put(b, 4 + i * size_t(es_) + 4, uint32_t(entries[i].second));
      std::memcpy(b + 4 + i * size_t(es_) + 8, Pad(entries[i].first, kl_).data(), size_t(kl_));
    }
  }
  // Children with their separators, then the last child; `recnos` fills
  // the interior entry numbers, which some writers set.
  void Interior(uint32_t block, const std::vector<std::pair<uint32_t, std::string>>& keyed,
                uint32_t last, const std::vector<int32_t>& recnos = {}) {
    uint8_t* b = Block(block);
    Put(b, 0, uint32_t(keyed.size()));
    for (size_t i = 0; i < keyed.size(); ++i) {
      uint8_t* e = b + 4 + i * size_t(es_);
      Put(e, 0, keyed[i].first);
      Put(e, 4, recnos.empty() ? 0 : uint32_t(recnos[i]));
      std::memcpy(e + 8, Pad(keyed[i].second, kl_).data(), size_t(kl_));
    }
    Put(b, 4 + keyed.size() * size_t(es_), last);
  }
  std::vector<uint8_t> Bytes(uint32_t root) {
    Block(0);
    uint8_t* h = bytes_.data();
    Put(h, 0, root);
    Put(h, 4, uint32_t(bytes_.size() / 512));
    h[12] = uint8_t(kl_);
    h[14] = uint8_t((512 - 8) / es_);
    h[18] = uint8_t(es_);
    std::memcpy(h + 24, "TITLE", 5);
    return bytes_;
  }

 private:
  uint8_t* Block(uint32_t block) {
    if (bytes_.size() < (block + 1) * 512) bytes_.resize((block + 1) * 512);
    return bytes_.data() + block * 512;
  }
  static void Put(uint8_t* p, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[at + size_t(i)] = uint8_t(v >> (8 * i));
  }
  int kl_;
  int es_;
  std::vector<uint8_t> bytes_;
};

class NdxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "ndx_test_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }
  int16_t Open(Kit& kit, const std::string& path, int16_t& handle) {
    int16_t r;
    kit.OpenIndex(handle, r, path, 0, 0, 0, 0, 0, kOpenExisting);
    return r;
  }
  // A new empty index, opened.
  int16_t Fresh(Kit& kit, const std::string& name, int keyLength) {
    int16_t r;
    CreateIndex(PathOf(name), keyLength, "TITLE", r);
    EXPECT_EQ(r, kOk);
    int16_t h = 0;
    EXPECT_EQ(Open(kit, PathOf(name), h), kOk);
    return h;
  }

  fs::path dir_;
};

// ---------------------------------------------------------------------------
// Handles and refusals

TEST_F(NdxTest, OpenCloseAndHandleErrors) {
  Kit kit;
  int16_t h = 7, r;
  kit.OpenIndex(h, r, PathOf("missing.ndx"), 0, 0, 0, 0, 0, kOpenExisting);
  EXPECT_EQ(r, kFileMissing);
  EXPECT_EQ(h, 0);

  h = Fresh(kit, "a.ndx", 20);
  ASSERT_NE(h, 0);
  EXPECT_EQ(kit.KeyLength(h), 20);
  const int16_t stale = h;
  kit.CloseIndex(h, r);
  EXPECT_EQ(r, kOk);
  EXPECT_EQ(h, 0);
  kit.CloseIndex(h, r);  // closing 0 is harmless
  EXPECT_EQ(r, kOk);

  std::string key = "X";
  int32_t recno = 0;
  for (int16_t bad : {stale, int16_t(0), int16_t(-3), int16_t(999)}) {
    kit.AddKey(bad, r, Pad("X", 20), 1);
    EXPECT_EQ(r, kNotOpen);
    kit.DeleteKey(bad, r, Pad("X", 20), 1);
    EXPECT_EQ(r, kNotOpen);
    for (int mode = -2; mode <= 3; ++mode) {
      kit.SeekKey(bad, r, key, recno, mode);
      EXPECT_EQ(r, kNotOpen) << "mode " << mode;
    }
  }
  int16_t copy = stale;
  kit.CloseIndex(copy, r);
  EXPECT_EQ(r, kNotOpen);

  // Open mode 1 creates; unknown modes and stray creation values refused.
  kit.OpenIndex(h, r, PathOf("b.ndx"), 8, 0, 0, 0, 0, kOpenCreate);
  EXPECT_EQ(r, kOk);
  EXPECT_EQ(kit.KeyLength(h), 8);
  int16_t h2 = 5;
  kit.OpenIndex(h2, r, PathOf("b.ndx"), 0, 0, 0, 0, 0, 7);
  EXPECT_EQ(r, kBadOpenMode);
  EXPECT_EQ(h2, 0);
  kit.OpenIndex(h2, r, PathOf("c.ndx"), 8, 1, 0, 0, 0, kOpenCreate);
  EXPECT_EQ(r, kBadOpenMode);
  EXPECT_FALSE(fs::exists(PathOf("c.ndx")));

  // Mode 2 only reads, even a file that could be written.
  kit.CloseIndex(h, r);
  const auto bytes = ReadBytes(PathOf("b.ndx"));
  kit.OpenIndex(h, r, PathOf("b.ndx"), 0, 0, 0, 0, 0, kOpenReadOnly);
  ASSERT_EQ(r, kOk);
  kit.AddKey(h, r, Pad("NEW", 8), 1);
  EXPECT_EQ(r, kReadOnly);
  kit.CloseIndex(h, r);
  EXPECT_EQ(ReadBytes(PathOf("b.ndx")), bytes);
}

TEST_F(NdxTest, RefusedArgumentsChangeNothing) {
  Kit kit;
  int16_t h = Fresh(kit, "a.ndx", 20), r;
  kit.AddKey(h, r, Pad("KEEP", 20), 1);
  ASSERT_EQ(r, kOk);
  const auto before = ReadBytes(PathOf("a.ndx"));

  kit.AddKey(h, r, "SHORT", 2);
  EXPECT_EQ(r, kBadKeyLength);
  kit.AddKey(h, r, Pad("LONG", 21), 2);
  EXPECT_EQ(r, kBadKeyLength);
  kit.AddKey(h, r, Pad("ZERO", 20), 0);
  EXPECT_EQ(r, kBadEntryNumber);
  kit.DeleteKey(h, r, "KEEP", 1);
  EXPECT_EQ(r, kBadKeyLength);
  std::string key = "K";
  int32_t recno = 0;
  kit.SeekKey(h, r, key, recno, 4);
  EXPECT_EQ(r, kBadSeekMode);
  EXPECT_EQ(ReadBytes(PathOf("a.ndx")), before);

  CreateIndex(PathOf("b.ndx"), 0, "", r);
  EXPECT_EQ(r, kBadKeyLength);
  CreateIndex(PathOf("b.ndx"), kMaxKeyLength + 1, "", r);
  EXPECT_EQ(r, kBadKeyLength);
  CreateIndex(PathOf("b.ndx"), 20, std::string(kMaxExpressionLength + 1, 'E'), r);
  EXPECT_EQ(r, kBadExpression);
  EXPECT_FALSE(fs::exists(PathOf("b.ndx")));
}

TEST_F(NdxTest, ManyOpenAtOnce) {
  Kit kit;
  int16_t r;
  std::vector<int16_t> handles;
  for (int i = 0; i < kMaxOpenIndexes; ++i) {
    int16_t h = Fresh(kit, "i" + std::to_string(i) + ".ndx", 8);
    ASSERT_NE(h, 0);
    kit.AddKey(h, r, Pad(std::to_string(i), 8), i + 1);
    ASSERT_EQ(r, kOk);
    handles.push_back(h);
  }
  int16_t extra = 0;
  EXPECT_EQ(Open(kit, PathOf("i0.ndx"), extra), kTooManyOpen);
  EXPECT_EQ(extra, 0);
  // Each handle reaches its own file.
  for (int i = 0; i < kMaxOpenIndexes; ++i) {
    EXPECT_EQ(Walk(kit, handles[size_t(i)], true), (Entries{{Pad(std::to_string(i), 8), i + 1}}));
  }
  kit.CloseIndex(handles[3], r);
  EXPECT_EQ(Open(kit, PathOf("i0.ndx"), extra), kOk);
}

// The header and an empty root leaf, field by field, for both key lengths.
TEST_F(NdxTest, CreateWritesTheHeaderLayout) {
  struct Case {
    int keyLength, maxKeys, entrySize;
  };
  for (const Case c : {Case{8, 31, 16}, Case{20, 18, 28}, Case{1, 42, 12}}) {
    int16_t r;
    const std::string path = PathOf("h" + std::to_string(c.keyLength));
    CreateIndex(path, c.keyLength, "UPPER(TITLE)", r);
    ASSERT_EQ(r, kOk);
    const auto b = ReadBytes(path);
    ASSERT_EQ(b.size(), 1024u);
    EXPECT_EQ(Get32(b, 0), 1u);  // root
    EXPECT_EQ(Get32(b, 4), 2u);  // blocks
    EXPECT_EQ(b[12] | b[13] << 8, c.keyLength);
    EXPECT_EQ(b[14] | b[15] << 8, c.maxKeys);
    EXPECT_EQ(b[16] | b[17] << 8, 0);  // character keys
    EXPECT_EQ(b[18] | b[19] << 8, c.entrySize);
    EXPECT_EQ(b[23], 0);  // equal keys allowed
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[24])), "UPPER(TITLE)");
    EXPECT_TRUE(std::all_of(b.begin() + 512, b.end(), [](uint8_t x) { return x == 0; }));
  }
}

// ---------------------------------------------------------------------------
// Seeks

TEST_F(NdxTest, SeeksOnASmallIndex) {
  Kit kit;
  int16_t h = Fresh(kit, "s.ndx", 8), r;
  // Added out of order; the second BANANA goes after the first, and the
  // high byte sorts above every ASCII letter.
  const Entries adds = {{"CHERRY", 5},
                        {"BANANA", 9},
                        {"APPLE", 1},
                        {"\xC9"
                         "CLAIR",
                         7},
                        {"APRICOT", 3},
                        {"BANANA", 2}};
  for (const auto& [k, n] : adds) {
    kit.AddKey(h, r, Pad(k, 8), n);
    ASSERT_EQ(r, kOk);
  }
  const Entries sorted = {{Pad("APPLE", 8), 1},
                          {Pad("APRICOT", 8), 3},
                          {Pad("BANANA", 8), 9},
                          {Pad("BANANA", 8), 2},
                          {Pad("CHERRY", 8), 5},
                          {Pad("\xC9"
                               "CLAIR",
                               8),
                           7}};
  EXPECT_EQ(Walk(kit, h, true), sorted);
  Entries back = sorted;
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(Walk(kit, h, false), back);

  // Each row runs after the one before it, on the same handle.
  struct Row {
    int mode;
    std::string text;
    int16_t result;
    std::string key;  // expected key (unpadded) when result is 0
    int32_t recno;
  };
  const std::vector<Row> rows = {
      {kSeekFind, "AP", kOk, "APPLE", 1},
      {kSeekNext, "", kOk, "APRICOT", 3},
      {kSeekFind, "APR", kOk, "APRICOT", 3},
      {kSeekFind, "B", kOk, "BANANA", 9},  // first of the equal keys
      {kSeekNext, "", kOk, "BANANA", 2},
      {kSeekPrevious, "", kOk, "BANANA", 9},
      {kSeekFind, "BANANAS", kOk, "CHERRY", 5},
      {kSeekFind, "", kOk, "APPLE", 1},  // empty text acts as first
      {kSeekPrevious, "", kNoFurtherKey, "", 0},
      {kSeekNext, "", kOk, "APPLE", 1},
      {kSeekExact, "BANANA", kOk, "BANANA", 9},
      {kSeekExact, "BAN", kKeyNotFound, "", 0},  // whole key must match
      {kSeekNext, "", kOk, "BANANA", 9},         // from the gap before BANANA
      {kSeekExact, "BZ", kKeyNotFound, "", 0},
      {kSeekPrevious, "", kOk, "BANANA", 2},
      {kSeekFind, "\xFF", kKeyNotFound, "", 0},  // past the end
      {kSeekNext, "", kNoFurtherKey, "", 0},
      {kSeekPrevious, "", kOk,
       "\xC9"
       "CLAIR",
       7},
      {kSeekNext, "", kNoFurtherKey, "", 0},
      {kSeekLast, "", kOk,
       "\xC9"
       "CLAIR",
       7},
      {kSeekFirst, "", kOk, "APPLE", 1},
      {kSeekFind, "APPLE PIE", kOk, "APRICOT", 3},  // cut to "APPLE PI"
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    std::string key = row.text;
    int32_t recno = -1;
    kit.SeekKey(h, r, key, recno, row.mode);
    EXPECT_EQ(r, row.result) << "row " << i;
    if (row.result == kOk) {
      EXPECT_EQ(key, Pad(row.key, 8)) << "row " << i;
      EXPECT_EQ(recno, row.recno) << "row " << i;
    } else {
      EXPECT_EQ(key, row.text) << "row " << i << ": unchanged on failure";
      EXPECT_EQ(recno, -1) << "row " << i;
    }
  }
}

TEST_F(NdxTest, EmptyIndex) {
  Kit kit;
  int16_t h = Fresh(kit, "e.ndx", 20), r;
  auto expectEmpty = [&] {
    for (auto [mode, want] : std::vector<std::pair<int, int16_t>>{{kSeekFirst, kNoFurtherKey},
                                                                  {kSeekLast, kNoFurtherKey},
                                                                  {kSeekNext, kNoFurtherKey},
                                                                  {kSeekPrevious, kNoFurtherKey},
                                                                  {kSeekFind, kKeyNotFound},
                                                                  {kSeekExact, kKeyNotFound}}) {
      std::string key = "A";
      int32_t recno = 0;
      kit.SeekKey(h, r, key, recno, mode);
      EXPECT_EQ(r, want) << "mode " << mode;
    }
    kit.DeleteKey(h, r, Pad("A", 20), 1);
    EXPECT_EQ(r, kKeyNotFound);
  };
  expectEmpty();
  kit.AddKey(h, r, Pad("A", 20), 1);
  kit.DeleteKey(h, r, Pad("A", 20), 1);
  EXPECT_EQ(r, kOk);
  expectEmpty();
  kit.CloseIndex(h, r);
  IndexStats st;
  VerifyIndex(PathOf("e.ndx"), r, &st);
  EXPECT_EQ(r, kOk);
  EXPECT_EQ(st.keys, 0u);
}

// ---------------------------------------------------------------------------
// Equal keys over several leaves

TEST_F(NdxTest, DeleteAmongEqualKeysAcrossLeaves) {
  Kit kit;
  int16_t h = Fresh(kit, "d.ndx", 8), r;
  // 300 equal keys (about ten leaves of 31) between smaller and greater
  // ones; their entry numbers are added in a scrambled order.
  std::vector<int32_t> same(300);
  for (int i = 0; i < 300; ++i) same[size_t(i)] = 1000 + i;
  std::mt19937 rng(7);
  std::shuffle(same.begin(), same.end(), rng);
  for (size_t i = 0; i < same.size(); ++i) {
    kit.AddKey(h, r, Pad("SAME", 8), same[i]);
    ASSERT_EQ(r, kOk);
    kit.AddKey(h, r, Pad(i % 2 ? "AAA" : "ZZZ", 8), int32_t(i + 1));
    ASSERT_EQ(r, kOk);
  }
  auto sames = [&] {
    std::vector<int32_t> out;
    for (const auto& [k, n] : Walk(kit, h, true)) {
      if (k == Pad("SAME", 8)) out.push_back(n);
    }
    return out;
  };
  EXPECT_EQ(sames(), same) << "equal keys keep the order they were added in";

  // Absent: right key with another key's entry number, an entry number not
  // used, and a key that only shares a prefix.
  for (auto [k, n] : std::vector<std::pair<std::string, int32_t>>{
           {"SAME", 1}, {"SAME", 999}, {"SAM", same[5]}, {"SAMEX", same[5]}}) {
    kit.DeleteKey(h, r, Pad(k, 8), n);
    EXPECT_EQ(r, kKeyNotFound) << k << " " << n;
  }
  // Present: the last one added sits in the last leaf of the run.
  kit.DeleteKey(h, r, Pad("SAME", 8), same.back());
  EXPECT_EQ(r, kOk);
  kit.DeleteKey(h, r, Pad("SAME", 8), same.back());
  EXPECT_EQ(r, kKeyNotFound);
  same.pop_back();
  EXPECT_EQ(sames(), same);

  // Remove the rest in random order: leaves empty out and leave the tree.
  std::shuffle(same.begin(), same.end(), rng);
  for (int32_t n : same) {
    kit.DeleteKey(h, r, Pad("SAME", 8), n);
    ASSERT_EQ(r, kOk) << n;
  }
  EXPECT_TRUE(sames().empty());
  EXPECT_EQ(Walk(kit, h, true).size(), 300u);
  kit.CloseIndex(h, r);
  VerifyIndex(PathOf("d.ndx"), r);
  EXPECT_EQ(r, kOk);
}

// Emptying a multi-level index completely, from either end, collapses it
// back to an empty root leaf that still takes new keys.
TEST_F(NdxTest, DeletingEverythingCollapsesTheTree) {
  for (bool fromEnd : {false, true}) {
    Kit kit;
    const std::string name = fromEnd ? "back.ndx" : "front.ndx";
    int16_t h = Fresh(kit, name, 20), r;
    Entries all;
    for (int i = 0; i < 2000; ++i) {
      all.emplace_back(Pad("K" + std::to_string(i % 397), 20), i + 1);
      kit.AddKey(h, r, all.back().first, i + 1);
      ASSERT_EQ(r, kOk);
    }
    Entries order = Walk(kit, h, true);
    ASSERT_EQ(order.size(), all.size());
    if (fromEnd) std::reverse(order.begin(), order.end());
    for (size_t i = 0; i < order.size(); ++i) {
      kit.DeleteKey(h, r, order[i].first, order[i].second);
      ASSERT_EQ(r, kOk) << i;
    }
    int16_t end;
    EXPECT_TRUE(Walk(kit, h, true, &end).empty());
    EXPECT_EQ(end, kNoFurtherKey);
    kit.AddKey(h, r, Pad("AGAIN", 20), 1);
    EXPECT_EQ(Walk(kit, h, true), (Entries{{Pad("AGAIN", 20), 1}}));
    kit.CloseIndex(h, r);
    IndexStats st;
    VerifyIndex(PathOf(name), r, &st);
    EXPECT_EQ(r, kOk);
    EXPECT_EQ(st.depth, 1);
  }
}

// ---------------------------------------------------------------------------
// Positions across changes

TEST_F(NdxTest, PositionSurvivesAddAndDelete) {
  Kit kit;
  int16_t a = Fresh(kit, "p.ndx", 8), b = 0, r;
  ASSERT_EQ(Open(kit, PathOf("p.ndx"), b), kOk);  // shares the file
  for (int i = 0; i < 200; ++i) {
    kit.AddKey(a, r, Pad("K" + std::to_string(100 + i), 8), i + 1);
    ASSERT_EQ(r, kOk);
  }
  auto seek = [&](int16_t h, int mode, std::string text = "") {
    int32_t recno = 0;
    kit.SeekKey(h, r, text, recno, mode);
    return std::make_pair(r == kOk ? text : "<" + std::to_string(r) + ">", recno);
  };
  using E = std::pair<std::string, int32_t>;
  EXPECT_EQ(seek(a, kSeekExact, "K150"), (E{Pad("K150", 8), 51}));
  EXPECT_EQ(seek(b, kSeekExact, "K150"), (E{Pad("K150", 8), 51}));

  // Many adds through handle b (splitting leaves around a's entry), then
  // a steps on from where it was.
  for (int i = 0; i < 300; ++i) {
    kit.AddKey(b, r, Pad("K150" + std::to_string(i % 10), 8), 500 + i);
    ASSERT_EQ(r, kOk);
  }
  kit.AddKey(b, r, Pad("K150", 8), 999);  // equal key, after a's entry
  EXPECT_EQ(seek(a, kSeekNext), (E{Pad("K150", 8), 999}));
  EXPECT_EQ(seek(a, kSeekPrevious), (E{Pad("K150", 8), 51}));

  // Deleting the entry a is on leaves a in its gap, b too.
  EXPECT_EQ(seek(b, kSeekExact, "K150"), (E{Pad("K150", 8), 51}));
  kit.DeleteKey(b, r, Pad("K150", 8), 51);
  ASSERT_EQ(r, kOk);
  EXPECT_EQ(seek(a, kSeekNext), (E{Pad("K150", 8), 999}));
  EXPECT_EQ(seek(b, kSeekPrevious), (E{Pad("K149", 8), 50}));

  // Deleting the last entry while on it: next says there is none, previous
  // gives the new last.
  EXPECT_EQ(seek(a, kSeekLast), (E{Pad("K299", 8), 200}));
  kit.DeleteKey(b, r, Pad("K299", 8), 200);
  EXPECT_EQ(seek(a, kSeekNext).first, "<123>");
  EXPECT_EQ(seek(a, kSeekPrevious), (E{Pad("K298", 8), 199}));
}

// ---------------------------------------------------------------------------
// Files laid out by other writers

TEST_F(NdxTest, ReadsBottomUpAndInsertionLayouts) {
  // Bottom-up: full leaves first, root last, interior entries repeating
  // the entry number of their highest key (as some writers do).
  Image bottomUp(8);
  Entries keys;
  for (int i = 0; i < 31 * 3 + 4; ++i) {
    keys.emplace_back(Pad("B" + std::to_string(1000 + i / 3), 8), i + 1);
  }
  for (uint32_t leaf = 0; leaf < 4; ++leaf) {
    const auto from = keys.begin() + leaf * 31;
    bottomUp.Leaf(leaf + 1, Entries(from, std::min(from + 31, keys.end())));
  }
  bottomUp.Interior(5, {{1, keys[30].first}, {2, keys[61].first}, {3, keys[92].first}}, 4,
                    {keys[30].second, keys[61].second, keys[92].second});

  // Insertion-built: root in block 1, blocks out of order, half-full
  // blocks, a block no longer referenced, the root not the last block, and
  // an interior block with no key over a single child.
  Image inserted(8);
  inserted.Interior(1, {{6, "D"}}, 4);
  inserted.Interior(6, {{3, "B"}, {7, "C"}}, 2);
  inserted.Leaf(3, {{"A", 4}, {"B", 2}, {"B", 9}});
  inserted.Leaf(7, {{"B", 1}, {"C", 3}});
  inserted.Leaf(2, {{"C", 8}, {"D", 5}});
  inserted.Leaf(5, {{"Z", 99}});  // unreferenced
  inserted.Interior(4, {{8, "E"}, {9, "F"}}, 10);
  inserted.Leaf(8, {{"D", 6}, {"E", 7}});
  inserted.Leaf(9, {{"F", 10}});
  inserted.Interior(10, {}, 11);
  inserted.Leaf(11, {{"G", 11}});
  const Entries insertedKeys = {{Pad("A", 8), 4},  {Pad("B", 8), 2}, {Pad("B", 8), 9},
                                {Pad("B", 8), 1},  {Pad("C", 8), 3}, {Pad("C", 8), 8},
                                {Pad("D", 8), 5},  {Pad("D", 8), 6}, {Pad("E", 8), 7},
                                {Pad("F", 8), 10}, {Pad("G", 8), 11}};

  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    Entries expected;
    std::string exact;  // a key with equal keys in two leaves
    int32_t firstOfExact;
  };
  const std::vector<Case> cases = {
      {"bottomup.ndx", bottomUp.Bytes(5), keys, "B1010", 31},
      {"inserted.ndx", inserted.Bytes(1), insertedKeys, "B", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(PathOf(c.name), c.bytes);
    Kit kit;
    int16_t h = 0, r;
    ASSERT_EQ(Open(kit, PathOf(c.name), h), kOk);
    EXPECT_EQ(Walk(kit, h, true), c.expected);
    Entries back = c.expected;
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(Walk(kit, h, false), back);
    std::string key = c.exact;
    int32_t recno = 0;
    kit.SeekKey(h, r, key, recno, kSeekExact);
    EXPECT_EQ(r, kOk);
    EXPECT_EQ(recno, c.firstOfExact);

    // The kit can change such a file: delete every other entry (among
    // them equal keys in other leaves), add some back, and the result
    // is what a sorted list says.
    Entries expected;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      if (i % 2 == 0) {
        kit.DeleteKey(h, r, c.expected[i].first, c.expected[i].second);
        ASSERT_EQ(r, kOk) << i;
      } else {
        expected.push_back(c.expected[i]);
      }
    }
    kit.AddKey(h, r, Pad("A", 8), 500);
    kit.AddKey(h, r, Pad("ZZ", 8), 501);
    expected.insert(expected.begin(), {Pad("A", 8), 500});
    expected.emplace_back(Pad("ZZ", 8), 501);
    EXPECT_EQ(Walk(kit, h, true), expected);
  }
}

// ---------------------------------------------------------------------------
// Damaged files

TEST_F(NdxTest, DamagedFilesGiveResultCodes) {
  // 1000 keys of length 20: 56 leaves (1..56), three interior blocks
  // (57..59) and the root (60) with three children.
  Entries entries;
  for (int i = 0; i < 1000; ++i) {
    entries.emplace_back(Pad("T" + std::to_string(i / 2), 20), i + 1);
  }
  int16_t r;
  const std::string base = PathOf("base.ndx");
  BuildIndex(base, 20, "TITLE", entries, r);
  ASSERT_EQ(r, kOk);
  const auto good = ReadBytes(base);
  ASSERT_EQ(Get32(good, 0), 60u);
  ASSERT_EQ(Get32(good, 4), 61u);
  const size_t root = 60 * 512, interior = 57 * 512, leaf = 20 * 512;

  using Bytes = std::vector<uint8_t>;
  struct Case {
    std::string name;
    std::function<void(Bytes&)> damage;
    int16_t atOpen;  // result of OpenIndex
    int16_t onWalk;  // result ending a forward walk when open succeeds
    int16_t verify;  // result of VerifyIndex
  };
  const std::vector<Case> cases = {
      {"root past the end", [](Bytes& b) { Put32(b, 0, 70); }, kBadBlockNumber, 0, kBadBlockNumber},
      {"root zero", [](Bytes& b) { Put32(b, 0, 0); }, kBadBlockNumber, 0, kBadBlockNumber},
      {"block count past the file", [](Bytes& b) { Put32(b, 4, 100); }, kTruncated, 0, kTruncated},
      {"truncated file", [](Bytes& b) { b.resize(40 * 512); }, kTruncated, 0, kTruncated},
      {"shorter than a header", [](Bytes& b) { b.resize(100); }, kNotAnIndex, 0, kNotAnIndex},
      {"key length zero", [](Bytes& b) { b[12] = 0; }, kNotAnIndex, 0, kNotAnIndex},
      {"entry size wrong", [](Bytes& b) { b[18] = 32; }, kNotAnIndex, 0, kNotAnIndex},
      {"keys per block wrong", [](Bytes& b) { b[14] = 30; }, kNotAnIndex, 0, kNotAnIndex},
      {"root count over capacity", [=](Bytes& b) { b[root] = 19; }, kCountOverCapacity, 0,
       kCountOverCapacity},
      {"leaf count over capacity", [=](Bytes& b) { b[leaf] = 200; }, kOk, kCountOverCapacity,
       kCountOverCapacity},
      {"child points to itself", [=](Bytes& b) { Put32(b, interior + 4, 57); }, kOk, kTreeLoop,
       kTreeLoop},
      {"child points to the root", [=](Bytes& b) { Put32(b, interior + 4 + 28, 60); }, kOk,
       kTreeLoop, kTreeLoop},
      {"child past the end", [=](Bytes& b) { Put32(b, interior + 4, 900); }, kOk, kBadBlockNumber,
       kBadBlockNumber},
      {"last child is block 0", [=](Bytes& b) { Put32(b, root + 4 + 2 * 28, 0); }, kOk,
       kBadBlockNumber, kBadBlockNumber},
      // Every root child the same subtree: a walk is finite but meets the
      // same blocks again; only the checker can tell.
      {"children shared",
       [=](Bytes& b) {
         for (size_t i = 0; i <= 2; ++i) Put32(b, root + 4 + i * 28, 57);
       },
       kOk, kNoFurtherKey, kTreeLoop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = good;
    c.damage(bytes);
    const std::string path = PathOf("damaged.ndx");
    WriteBytes(path, bytes);
    int16_t v;
    VerifyIndex(path, v);
    EXPECT_EQ(v, c.verify);
    Kit kit;
    int16_t h = 0;
    EXPECT_EQ(Open(kit, path, h), c.atOpen);
    if (c.atOpen == kOk) {
      int16_t end;
      Walk(kit, h, true, &end, 100'000);
      EXPECT_EQ(end, c.onWalk);
      Walk(kit, h, false, &end, 100'000);
      EXPECT_NE(end, kOk) << "a backward walk ends";
      // Changes either succeed or fail with the file untouched.
      for (int i = 0; i < 1000; i += 37) {
        const Bytes before = ReadBytes(path);
        kit.DeleteKey(h, r, entries[size_t(i)].first, entries[size_t(i)].second);
        if (r != kOk) {
          EXPECT_EQ(ReadBytes(path), before) << "delete " << i;
        }
        const Bytes mid = ReadBytes(path);
        kit.AddKey(h, r, entries[size_t(i)].first, 5000 + i);
        if (r != kOk) {
          EXPECT_EQ(ReadBytes(path), mid) << "add " << i;
        }
      }
      EXPECT_LE(ReadBytes(path).size(), 200 * 512u);
    } else {
      EXPECT_EQ(h, 0);
    }
  }
}

// ---------------------------------------------------------------------------
// Bulk writer

TEST_F(NdxTest, BuildIndexWritesSortedFullLeaves) {
  struct Case {
    int keyLength;
    size_t count;
  };
  // Sizes around the block and level boundaries (18 keys a block and 19
  // children an interior block for key length 20), and enough keys of any
  // bytes to be sorted on several threads.
  for (const Case c :
       {Case{20, 0}, Case{20, 1}, Case{20, 18}, Case{20, 19}, Case{20, 18 * 19},
        Case{20, 18 * 19 + 1}, Case{20, 18 * 19 * 19 + 18}, Case{8, 5000}, Case{8, 150'000}}) {
    SCOPED_TRACE(std::to_string(c.keyLength) + "/" + std::to_string(c.count));
    std::mt19937 rng(unsigned(c.count));
    Entries entries;
    for (size_t i = 0; i < c.count; ++i) {
      std::string key = Pad("R" + std::to_string(rng() % 300), c.keyLength);
      if (c.count > 100'000) {
        // Few first bytes (0 and 255 among them), ties on the rest.
        key[0] = char(rng() % 4 == 0 ? 0 : rng() % 2 ? 255 : rng() % 256);
        for (size_t k = 1; k < key.size(); ++k) key[k] = char(rng() % 3);
      }
      entries.emplace_back(key, int32_t(rng() % 100000 + 1));
    }
    Entries sorted = entries;
    std::sort(sorted.begin(), sorted.end());
    const std::string path = PathOf("built.ndx");
    int16_t r;
    BuildIndex(path, c.keyLength, "TITLE", entries, r);
    ASSERT_EQ(r, kOk);
    IndexStats st;
    VerifyIndex(path, r, &st);
    EXPECT_EQ(r, kOk);
    const uint32_t perLeaf = c.keyLength == 20 ? 18 : 31;
    EXPECT_EQ(st.leaves, std::max<size_t>(1, (c.count + perLeaf - 1) / perLeaf));
    EXPECT_EQ(st.root, st.blockCount - 1) << "root written last";
    EXPECT_EQ(st.unusedBlocks, 0u);
    Kit kit;
    int16_t h = 0;
    ASSERT_EQ(Open(kit, path, h), kOk);
    EXPECT_EQ(Walk(kit, h, true), sorted);
  }
}

TEST_F(NdxTest, BuildIndexReplacesWholeOrNotAtAll) {
  const std::string path = PathOf("r.ndx");
  int16_t r;
  BuildIndex(path, 8, "", {{Pad("OLD", 8), 1}}, r);
  ASSERT_EQ(r, kOk);
  const auto old = ReadBytes(path);
  // A bad entry refuses the whole build and keeps the old file.
  BuildIndex(path, 8, "", {{Pad("NEW", 8), 1}, {"BAD", 2}}, r);
  EXPECT_EQ(r, kBadKeyLength);
  BuildIndex(path, 8, "", {{Pad("NEW", 8), 0}}, r);
  EXPECT_EQ(r, kBadEntryNumber);
  // Among many entries (checked a slice at a time), the first fault found
  // in entry order gives the result.
  Entries many(200'000, {Pad("NEW", 8), 3});
  many.back().first = "BAD";
  BuildIndex(path, 8, "", many, r);
  EXPECT_EQ(r, kBadKeyLength);
  many[120'000].second = 0;
  BuildIndex(path, 8, "", many, r);
  EXPECT_EQ(r, kBadEntryNumber);
  EXPECT_EQ(ReadBytes(path), old);
  BuildIndex(path, 8, "", {{Pad("NEW", 8), 2}}, r);
  EXPECT_EQ(r, kOk);
  Kit kit;
  int16_t h = 0;
  ASSERT_EQ(Open(kit, path, h), kOk);
  EXPECT_EQ(Walk(kit, h, true), (Entries{{Pad("NEW", 8), 2}}));
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 1);
}

// A split whose new blocks cannot be written (the file may not grow) is
// refused whole: the index holds exactly the keys it held, and takes the
// key once the file may grow again.
TEST_F(NdxTest, ASplitThatCannotBeWrittenLeavesTheIndexAsItWas) {
  const std::string path = PathOf("s.ndx");
  Entries keys;
  for (int i = 1; i <= 400; ++i) keys.emplace_back(Pad("K" + std::to_string(i * 37 % 1000), 20), i);
  int16_t r;
  BuildIndex(path, 20, "TITLE", keys, r);
  ASSERT_EQ(r, kOk);
  const auto before = ReadBytes(path);
  Kit kit;
  int16_t h = 0;
  ASSERT_EQ(Open(kit, path, h), kOk);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit capped = saved;
  capped.rlim_cur = before.size();
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &capped), 0);
  // Bottom-up leaves are full: the add splits and needs blocks past the end.
  kit.AddKey(h, r, Pad("K5", 20), 401);
  const int error = kit.LastSystemError();
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(r, kIoError);
  EXPECT_EQ(error, EFBIG);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(Walk(kit, h, true), keys);
  kit.AddKey(h, r, Pad("K5", 20), 401);
  EXPECT_EQ(r, kOk);
  kit.CloseIndex(h, r);
  VerifyIndex(path, r);
  EXPECT_EQ(r, kOk);
  keys.emplace_back(Pad("K5", 20), 401);
  std::sort(keys.begin(), keys.end());
  ASSERT_EQ(Open(kit, path, h), kOk);
  EXPECT_EQ(Walk(kit, h, true), keys);
}

}  // namespace
}  // namespace vellora::ndx
