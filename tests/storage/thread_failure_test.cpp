// The rebuild and the bulk build on their threads: a failure there is the
// caller's result or exception, never the end of the process, and with no
// thread to be had they write the same files.
#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "catalog_gen.h"
#include "harness/processes.h"
#include "harness/thread_faults.h"
#include "platform/files.h"
#include "platform/work_pool.h"
#include "storage/catalog_files.h"
#include "storage/index_rebuild.h"
#include "storage/ndx.h"

namespace vellora::storage {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::ThreadFaults;
using Fault = ThreadFaults::Fault;
using Bytes = std::vector<uint8_t>;

const char* const kIndexFiles[] = {"MUSICX01.NDX", "MUSICX02.NDX", "MUSICX03.NDX"};

std::vector<Bytes> IndexBytes(const fs::path& dir) {
  std::vector<Bytes> out;
  for (const char* name : kIndexFiles) out.push_back(ReadBytes(dir / name));
  return out;
}

size_t FilesIn(const fs::path& dir) {
  return size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

size_t OpenDescriptors() { return FilesIn("/proc/self/fd"); }

// A catalog large enough that every part of the rebuild runs on several
// threads, its indexes built once.
struct Rebuilt {
  test::TempDir dir;
  PathResolver paths{dir.path.string()};
  CatalogNames names = DeriveFileNames("MUSIC.DAT");
  std::vector<Bytes> indexes;
  Rebuilt() {
    tools::CatalogPlan plan;
    plan.dir = dir.path.string();
    plan.entries = 120'000;
    tools::WriteCatalog(plan);
    EXPECT_EQ(RebuildIndexes(paths, names, nullptr).result, 0);
    indexes = IndexBytes(dir.path);
  }
};

TEST(RebuildThreads, AFailureOnAThreadIsTheRebuildsAndLeavesTheIndexesAsTheyWere) {
  Rebuilt c;
  const size_t files = FilesIn(c.dir.path);
  const size_t descriptors = OpenDescriptors();
  struct Case {
    const char* name;
    Fault fault;
    ThreadBudget budget;
    int result;        // the rebuild's result, when it returns
    bool throwsError;  // it raises the injected error instead
  } cases[] = {
      {"gathering the keys, out of memory", Fault::kOutOfMemory, threads::kGather,
       ndx::kOutOfMemory, false},
      {"gathering the keys, an error", Fault::kError, threads::kGather, 0, true},
      {"sorting, out of memory", Fault::kOutOfMemory, threads::kIndexSort, ndx::kOutOfMemory,
       false},
      {"writing an index, an error", Fault::kError, threads::kIndexes, 0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    if (k.budget.Count() < 2) continue;  // no threads here to fail
    const char* thread = k.budget.name;
    const ThreadFaults faults(k.fault, thread);
    if (k.throwsError) {
      EXPECT_THROW(RebuildIndexes(c.paths, c.names, nullptr), std::runtime_error);
    } else {
      EXPECT_EQ(RebuildIndexes(c.paths, c.names, nullptr).result, k.result);
    }
    EXPECT_GT(faults.made(), 0);
    EXPECT_EQ(IndexBytes(c.dir.path), c.indexes);
    EXPECT_EQ(FilesIn(c.dir.path), files) << "nothing left over";
    EXPECT_EQ(OpenDescriptors(), descriptors) << "every file the rebuild opened is closed";
  }
}

TEST(RebuildThreads, WithNoThreadsTheSameIndexesAreWritten) {
  Rebuilt c;
  for (const char* name : kIndexFiles) fs::remove(c.dir.path / name);
  const ThreadFaults faults(Fault::kNoThreads);
  EXPECT_EQ(RebuildIndexes(c.paths, c.names, nullptr).result, 0);
  EXPECT_GT(faults.made(), 0) << "the three index files have threads of their own";
  EXPECT_EQ(IndexBytes(c.dir.path), c.indexes);
}

// The bulk build shares its passes over 100,000 keys or more among
// threads.
TEST(BulkBuildThreads, AFailureOnAThreadIsItsResultAndNoThreadsBuildTheSameFile) {
  test::TempDir dir;
  std::vector<std::pair<std::string, int32_t>> keys;
  for (int32_t i = 1; i <= 150'000; ++i) {
    std::string key = std::to_string((i * 7919) % 150'000);
    key.resize(8, ' ');
    keys.emplace_back(key, i);
  }
  auto build = [&](const char* name) {
    int16_t result = -1;
    ndx::BuildIndex((dir.path / name).string(), 8, "CATNO", keys, result);
    return result;
  };
  ASSERT_EQ(build("WANT.NDX"), ndx::kOk);
  const Bytes want = ReadBytes(dir.path / "WANT.NDX");
  for (const ThreadBudget& budget : {threads::kBulk, threads::kSort}) {
    SCOPED_TRACE(budget.name);
    if (budget.Count() < 2) continue;  // no threads here to fail
    const ThreadFaults faults(Fault::kOutOfMemory, budget.name);
    EXPECT_EQ(build("FAILED.NDX"), ndx::kOutOfMemory);
    EXPECT_GT(faults.made(), 0);
  }
  const ThreadFaults faults(Fault::kNoThreads);
  EXPECT_EQ(build("ALONE.NDX"), ndx::kOk);
  if (threads::kBulk.Count() > 1) {
    EXPECT_GT(faults.made(), 0);
  }
  EXPECT_EQ(ReadBytes(dir.path / "ALONE.NDX"), want);
}

}  // namespace
}  // namespace vellora::storage
