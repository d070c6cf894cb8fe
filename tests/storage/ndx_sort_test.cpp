// The bulk writer's parts: the radix sort of fixed-width records, the
// sorted runs that bound its memory, and the rebuild's gathering of keys
// from a data file in chunks on several threads; and the growth of the kit's
// block cache.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "harness/processes.h"
#include "platform/files.h"
#include "storage/catalog_files.h"
#include "storage/codec.h"
#include "storage/index_rebuild.h"
#include "storage/index_table.h"
#include "storage/layout.h"
#include "storage/ndx.h"
#include "storage/ndx_file.h"
#include "storage/ndx_sort.h"

namespace vellora::ndx {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Entries = std::vector<std::pair<std::string, int32_t>>;

Bytes ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Keys with few distinct values, long shared prefixes and trailing blanks,
// as artist and title keys have.
std::string Key(std::mt19937& rng, size_t length) {
  static const char* words[] = {"JOHNNY", "JOHNNY WALKER", "BLUE", "BLUE TRAIN", "A", "\xC9T\xC9"};
  std::string k = words[rng() % 6];
  if (rng() % 3 == 0) k += " " + std::to_string(rng() % 50);
  if (rng() % 5 == 0) k.assign(length, char(rng() % 256));
  k.resize(length, ' ');
  return k;
}

TEST(SortRecords, OrdersAsByteStrings) {
  struct Case {
    size_t width;
    size_t count;
    int threads;
  };
  // The compiled widths and run-time ones (below and above a word), small
  // counts (insertion sort only) and counts split between threads.
  for (const Case c :
       {Case{11, 5000, 1}, Case{23, 20, 1}, Case{23, 300'000, 4}, Case{24, 50'000, 1},
        Case{12, 200'000, 3}, Case{5, 3000, 1}, Case{41, 120'000, 2}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.count));
    std::mt19937 rng(unsigned(c.width * c.count));
    std::vector<std::string> records;
    std::string all;
    for (size_t i = 0; i < c.count; ++i) {
      std::string r = Key(rng, c.width);
      // Often equal in full: the same key and number twice.
      if (i > 0 && rng() % 7 == 0) r = records[rng() % records.size()];
      records.push_back(r);
      all += r;
    }
    // What is handed on while sorting goes on is final, and every chunk
    // is handed on once.
    const size_t chunk = 1000;
    std::string handed(all.size(), '\0');
    std::mutex m;
    std::vector<int> times((c.count + chunk - 1) / chunk);
    const Sink sink{chunk, [&](const uint8_t* p, size_t first, size_t n) {
                      std::lock_guard lock(m);
                      EXPECT_EQ(first % chunk, 0u);
                      EXPECT_EQ(n, std::min(chunk, c.count - first));
                      ++times[first / chunk];
                      std::memcpy(&handed[first * c.width], p + first * c.width, n * c.width);
                      return kOk;
                    }};
    const int16_t r =
        SortRecords(reinterpret_cast<uint8_t*>(all.data()), c.count, c.width, c.threads, sink);
    EXPECT_EQ(r, kOk);
    std::sort(records.begin(), records.end());
    std::string expected;
    for (const std::string& rec : records) expected += rec;
    EXPECT_TRUE(all == expected);
    EXPECT_TRUE(handed == expected);
    EXPECT_EQ(std::count(times.begin(), times.end(), 1), std::ptrdiff_t(times.size()));
  }
  // A failure to hand on stops the handing on and is the result. Every
  // chunk from the second on fails, so each of the four threads stops at
  // its first: of the 300 chunks, no more than the first and one a thread
  // are handed on, however the threads are scheduled.
  std::mt19937 rng(3);
  std::string all;
  for (int i = 0; i < 300'000; ++i) all += Key(rng, 23);
  std::atomic<int> calls{0};
  const int16_t r = SortRecords(
      reinterpret_cast<uint8_t*>(all.data()), 300'000, 23, 4,
      {1000, [&](const uint8_t*, size_t, size_t) { return ++calls >= 2 ? kIoError : kOk; }});
  EXPECT_EQ(r, kIoError);
  EXPECT_GE(calls.load(), 2);
  EXPECT_LE(calls.load(), 1 + 4);
}

// A sorter bounded to a few hundred records writes through sorted runs the
// same file as one that holds everything (whose leaves are written on
// several threads from a few hundred thousand keys on), and leaves no file
// behind.
TEST(KeySorter, RunsGiveTheSameFileAsMemory) {
  test::TempDir d;
  const fs::path runs = d.path / "runs";
  fs::create_directories(runs);
  struct Case {
    size_t count, bound;
  };
  for (const auto [count, bound] :
       {Case{0, 300}, Case{1, 300}, Case{999, 300}, Case{5000, 300}, Case{250'000, 60'000}}) {
    for (const int keyLength : {8, 20}) {
      SCOPED_TRACE(std::to_string(count) + " keys of " + std::to_string(keyLength));
      std::mt19937 rng(unsigned(count + size_t(keyLength)));
      Entries entries;
      for (size_t i = 0; i < count; ++i)
        entries.emplace_back(Key(rng, size_t(keyLength)), int32_t(rng() % 3000 + 1));
      KeySorter bounded(keyLength, 3000, bound, (runs / "MUSICX02.RUN").string());
      for (const auto& [k, n] : entries)
        ASSERT_EQ(bounded.Add(reinterpret_cast<const uint8_t*>(k.data()), uint32_t(n)), kOk);
      EXPECT_EQ(bounded.runs(), count / bound);
      const fs::path a = d.path / "runs.ndx", b = d.path / "memory.ndx";
      ASSERT_EQ(bounded.WriteIndex(a.string(), "TITLE"), kOk);
      int16_t r;
      BuildIndex(b.string(), keyLength, "TITLE", entries, r);
      ASSERT_EQ(r, kOk);
      EXPECT_EQ(ReadBytes(a), ReadBytes(b));
      VerifyIndex(a.string(), r);
      EXPECT_EQ(r, kOk);
      EXPECT_TRUE(fs::is_empty(runs));
    }
  }
}

// A bulk build whose file cannot be written in full (it may not grow past
// a bound) fails, leaves the index it would replace as it was and no file
// behind; with many keys, its leaves are written on several threads.
TEST(KeySorter, ABuildThatCannotBeWrittenLeavesTheOldIndex) {
  test::TempDir d;
  const fs::path path = d.path / "MUSICX01.NDX";
  int16_t r;
  BuildIndex(path.string(), 20, "TITLE", {{std::string(20, 'A'), 1}}, r);
  ASSERT_EQ(r, kOk);
  const Bytes before = ReadBytes(path);
  struct Case {
    size_t keys;
    rlim_t bound;
  };
  for (const auto [count, bound] : {Case{5000, 16 << 10}, Case{250'000, 1 << 20}}) {
    SCOPED_TRACE(count);
    std::mt19937 rng{unsigned(count)};
    Entries entries;
    for (size_t i = 0; i < count; ++i) entries.emplace_back(Key(rng, 20), int32_t(i + 1));
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit capped = saved;
    capped.rlim_cur = bound;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &capped), 0);
    BuildIndex(path.string(), 20, "TITLE", std::move(entries), r);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(r, kIoError);
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(d.path), {}), 1);
  }
}

// The rebuild over a data file of several chunks with unused records and
// blank keys scattered through it writes the files the bulk writer makes
// from the keys in entry order.
TEST(KeyGathering, ChunksWithGapsGiveTheBulkWritersFiles) {
  namespace cat = storage::catalog;
  test::TempDir d;
  std::mt19937 rng(7);
  const int records = 30'000;  // many chunks of 2048 records
  Bytes data(size_t(records) * cat::kRecordLength, 0);
  Entries expected[3];
  const auto& indexes = storage::kCatalogIndexes;
  for (int i = 0; i < records; ++i) {
    std::span<uint8_t> rec(data.data() + size_t(i) * cat::kRecordLength, cat::kRecordLength);
    // Long stretches of unused records too, so whole chunks move.
    const bool unused = (i / 3000) % 4 == 1 || rng() % 10 == 0;
    storage::PutInt16(rec, cat::kStatus,
                      unused ? storage::status::kNone
                             : (rng() % 5 ? storage::status::kInUse : storage::status::kDeleted));
    for (int k = 0; k < 3; ++k) {
      const storage::Field field = indexes[size_t(k)].keyField();
      const bool blank = rng() % 6 == 0;
      std::string key = blank ? "" : Key(rng, size_t(field.width));
      storage::PutText(rec, field, key);
      // Blanks and zero bytes alike hold nothing.
      const std::string stored = storage::KeyOf(indexes[size_t(k)], rec);
      if (!unused && stored.find_first_not_of(std::string(" \0", 2)) != std::string::npos)
        expected[k].emplace_back(stored, i + 1);
    }
  }
  std::ofstream(d.path / "MUSIC.DAT", std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  PathResolver paths(d.path.string());
  const storage::RebuildResult r =
      storage::RebuildIndexes(paths, storage::DeriveFileNames("MUSIC.DAT"), nullptr);
  ASSERT_EQ(r.result, 0);
  for (int k = 0; k < 3; ++k) {
    const storage::CatalogIndex& index = indexes[size_t(k)];
    const std::string name = "MUSICX" + std::string(index.digits) + ".NDX";
    SCOPED_TRACE(name);
    int16_t result;
    const fs::path want = d.path / "want.ndx";
    BuildIndex(want.string(), index.keyLength, index.expression, expected[k], result);
    ASSERT_EQ(result, kOk);
    EXPECT_EQ(ReadBytes(d.path / name), ReadBytes(want));
  }
  // A progress report that throws (a request to end the program) ends the
  // rebuild by that exception, the other threads stopped, the files kept.
  const Bytes before = ReadBytes(d.path / "MUSICX02.NDX");
  struct Stop {};
  EXPECT_THROW(storage::RebuildIndexes(paths, storage::DeriveFileNames("MUSIC.DAT"),
                                       [](uint64_t, uint64_t) { throw Stop{}; }),
               Stop);
  EXPECT_EQ(ReadBytes(d.path / "MUSICX02.NDX"), before);
}

}  // namespace
}  // namespace vellora::ndx

namespace vellora::ndx::detail {
namespace {

// A cache raised while it holds blocks keeps them all, in their order of
// use: the least recent is still evicted first.
TEST(BlockCache, GrowKeepsTheBlocksAndTheirOrder) {
  BlockCache cache(4);
  for (uint32_t b = 1; b <= 4; ++b) cache.Insert(b)[0] = uint8_t(b);
  ASSERT_NE(cache.Lookup(1), nullptr);  // order of use now 2, 3, 4, 1
  cache.Grow(1000);
  EXPECT_EQ(cache.capacity(), 1000);
  for (uint32_t b = 1; b <= 4; ++b) {
    const uint8_t* d = cache.Lookup(b);
    ASSERT_NE(d, nullptr) << b;
    EXPECT_EQ(d[0], uint8_t(b));
  }
  // Past the first chunk of storage and up to the new bound, nothing goes.
  for (uint32_t b = 5; b <= 1000; ++b) cache.Insert(b)[0] = uint8_t(b);
  for (uint32_t b = 1; b <= 1000; ++b) ASSERT_NE(cache.Lookup(b), nullptr) << b;
  cache.Grow(10);  // never lowered
  EXPECT_EQ(cache.capacity(), 1000);
  // Full: the least recently used block (1, looked up first above) goes.
  cache.Insert(1001);
  EXPECT_EQ(cache.Lookup(1), nullptr);
  EXPECT_NE(cache.Lookup(2), nullptr);
}

}  // namespace
}  // namespace vellora::ndx::detail
