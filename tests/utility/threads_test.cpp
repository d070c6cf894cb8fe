// Statistics, the check and the lookup on their threads: with no thread to
// be had they give the same results, and a failure on one of them is the
// command's message and exit status (the function's exception), never the
// end of the process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog_gen.h"
#include "harness/processes.h"
#include "harness/thread_faults.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/work_pool.h"
#include "storage/catalog_files.h"
#include "storage/index_rebuild.h"
#include "toolbox/check.h"
#include "toolbox/lookup.h"
#include "toolbox/stats.h"
#include "toolbox/toolbox.h"
#include "utility/cli/readonly_commands.h"
#include "utility/cli/safety_commands.h"

namespace vellora::toolbox {
namespace {

using test::ThreadFaults;
using Fault = ThreadFaults::Fault;

// An ADVANCED catalog of enough entries that the statistics and the lookup
// take several threads, with its indexes, which the check walks on threads
// of their own.
struct Generated {
  test::TempDir dir;
  PathResolver paths{dir.path.string()};
  Generated() {
    tools::CatalogPlan plan;
    plan.dir = dir.path.string();
    plan.entries = 140'000;
    plan.level = 3;
    plan.deleteEvery = 40;
    plan.markEvery = 1001;
    tools::WriteCatalog(plan);
    EXPECT_EQ(storage::RebuildIndexes(paths, storage::DeriveFileNames("MUSIC.DAT"), nullptr).result,
              0);
  }
  std::vector<std::string> Statistics() const {
    const Catalog c = OpenCurrentCatalog(paths);
    return StatisticsText(c, GatherStatistics(c));
  }
  std::string Check() const {
    const CheckReport r = CheckCatalog(OpenCurrentCatalog(paths));
    std::string out = r.checked ? "checked" : "not checked: " + r.error;
    for (uint64_t n : r.counts) out += " " + std::to_string(n);
    return out + " entries " + std::to_string(r.entries);
  }
  std::vector<uint32_t> Lookup() const {
    std::vector<uint32_t> entries;
    for (const LookupMatch& m :
         ScanCatalog(OpenCurrentCatalog(paths), FoldedLookupText("MOONGLOW"), false))
      entries.push_back(m.entry);
    return entries;
  }
};

TEST(ToolboxThreads, WithNoThreadsStatisticsAndTheCheckAreTheSame) {
  const Generated g;
  const std::vector<std::string> statistics = g.Statistics();
  const std::string check = g.Check();
  ASSERT_EQ(check.substr(0, 8), "checked ");
  const std::vector<uint32_t> found = g.Lookup();
  ASSERT_GT(found.size(), 100u);
  const ThreadFaults faults(Fault::kNoThreads);
  EXPECT_EQ(g.Statistics(), statistics);
  EXPECT_EQ(g.Check(), check);
  EXPECT_EQ(g.Lookup(), found);
  EXPECT_GT(faults.made(), 0);
}

TEST(ToolboxThreads, AFailureOnAThreadIsTheCommandsMessageAndStatus) {
  const Generated g;
  struct Case {
    const char* name;
    ThreadBudget budget;
    int (*command)(const PathResolver&);
    int status;
    std::string message;
  } cases[] = {
      {"statistics", threads::kStatistics,
       [](const PathResolver& p) { return StatsCommand(p, false); }, 1,
       "vellora-utility: error 72: injected\n"},
      {"check", threads::kCheck, RunCheckCommand, 2,
       "vellora-utility: cannot check MUSIC.DAT: error 72: injected\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.budget.Count() < 2) continue;  // no threads here to fail
    const ThreadFaults faults(Fault::kMediaError, c.budget.name);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = c.command(g.paths);
    testing::internal::GetCapturedStdout();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status);
    EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
    EXPECT_GT(faults.made(), 0);
  }
  if (threads::kShare.Count() > 1) {
    const ThreadFaults faults(Fault::kMediaError, threads::kShare.name);
    EXPECT_THROW(g.Lookup(), PlatformError);
  }
}

}  // namespace
}  // namespace vellora::toolbox
