// A command that runs out of memory ends with the program's message and
// its exit status, the output it was writing dropped whole and the catalog
// as it was; never through std::terminate. The memory is cut short with
// RLIMIT_AS on the child that runs the command.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "catalog_gen.h"
#include "harness/processes.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELLORA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELLORA_SANITIZED 1
#endif
#endif

namespace vellora::test {
namespace {

namespace fs = std::filesystem;

const std::string kUtility = VELLORA_BUILD_DIR "/utility";

// Each file of `dir` by name, as a digest of its bytes.
std::map<std::string, size_t> Files(const fs::path& dir) {
  std::map<std::string, size_t> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::vector<uint8_t> bytes = ReadBytes(e.path());
    out[e.path().filename().string()] = std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  return out;
}

TEST(OutOfMemory, ACommandSaysSoAndLeavesItsOutputAndTheCatalogAsTheyWere) {
#ifdef VELLORA_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
#else
  TempDir dir;
  tools::CatalogPlan plan;
  plan.dir = dir.path.string();
  plan.entries = 1'000'000;
  plan.level = 1;
  tools::WriteCatalog(plan);
  // The lock file is made by the first command; made here, the catalog's
  // files are compared whole.
  ASSERT_EQ(RunTool({kUtility, "--dir", plan.dir, "--stats"}).status, 0);
  const fs::path report = dir.path / "DUPES.TXT";
  WriteBytes(report, {'o', 'l', 'd', '\n'});
  const auto before = Files(dir.path);
  // Room for the program to start (some 45 MiB of libraries and
  // threads), not for the duplicates of 1,000,000 entries (their keys
  // alone take 32 MiB, twice that while they are merged).
  RunSetup setup;
  setup.collect = RunSetup::Collect::kErrors;
  setup.memoryLimit = uint64_t{64} << 20;
  const ToolResult e =
      RunProgram({kUtility, "--dir", plan.dir, "--duplicates=" + report.string()}, setup);
  EXPECT_EQ(e.status, 1) << e.output;  // -1: ended by a signal (std::terminate)
  EXPECT_EQ(e.output, "vellora-utility: out of memory\n");
  EXPECT_EQ(Files(dir.path), before) << "the old report and the catalog stay, nothing is added";
  // With the memory it needs, the same command writes the report.
  const ToolResult r =
      RunTool({kUtility, "--dir", plan.dir, "--duplicates=" + report.string()}, true);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(ReadBytes(report), (std::vector<uint8_t>{'o', 'l', 'd', '\n'}));
#endif
}

}  // namespace
}  // namespace vellora::test
