// Statistics, the check, the lookup and the loans listing on their
// threads: with no thread to be had they give the same results, and a
// failure on one of them is the command's message and exit status (the
// function's exception), never the end of the process.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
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
#include "toolbox/loans.h"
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
  // Lends every third entry, takes some back and lends a few again, with
  // one line that is no loan: a listing of many blocks.
  void WriteLoans() const {
    std::ofstream out(dir.path / "MUSIC.LON", std::ios::binary);
    LoanLine l;
    for (uint32_t n = 1; n <= 120'000; n += 3) {
      l.kind = LoanLine::kLend;
      l.entry = n;
      l.date = {2024, int(n % 12) + 1, int(n % 28) + 1};
      l.borrower = "BORROWER " + std::to_string(n % 97);
      l.due = n % 2 ? std::optional<Date>({2025, 6, 1}) : std::nullopt;
      l.note = n % 5 ? "" : "AT THE FAIR";
      out << LoanLineText(l);
      if (n % 7 == 0) out << LoanLineText({LoanLine::kReturn, {2025, 1, 2}, n, "", {}, ""});
    }
    out << "NOT A LOAN\n";
    out << LoanLineText({LoanLine::kLend, {2025, 2, 3}, 7, "AGAIN", {}, "LENT ONCE MORE"});
  }
  std::string Loans(bool csv, const std::function<void(std::string_view)>& sink = {}) const {
    const Catalog c = OpenCurrentCatalog(paths);
    const LoanBook book = LoanBook::Read(c);
    std::string all;
    uint64_t listed = 0;
    WriteLoansText(
        c, book, {.overdueOnly = false, .borrower = "borrower 1"}, {2025, 7, 1}, csv,
        [&](std::string_view piece) {
          if (sink) sink(piece);
          all += piece;
        },
        &listed);
    return all + std::to_string(listed) + " " + std::to_string(book.problems().size());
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

TEST(ToolboxThreads, TheLoansListingIsTheSameOnAnyNumberOfThreads) {
  const Generated g;
  g.WriteLoans();
  const std::string plain = g.Loans(false), csv = g.Loans(true);
  ASSERT_GT(plain.size(), 100'000u);
  // Entries lent to borrowers 1 and 10-19, less those taken back; the line
  // that is no loan is a problem.
  EXPECT_EQ(plain.substr(plain.rfind('\n') + 1), "3889 1");
  {
    const ThreadFaults faults(Fault::kNoThreads);
    EXPECT_EQ(g.Loans(false), plain);
    EXPECT_EQ(g.Loans(true), csv);
  }
  if (threads::kShare.Count() < 2) return;  // no threads here to fail
  {
    const ThreadFaults faults(Fault::kMediaError, threads::kShare.name);
    EXPECT_THROW(g.Loans(false), PlatformError);
    EXPECT_GT(faults.made(), 0);
  }
  // A write that fails stops the threads forming the lines after it.
  int pieces = 0;
  EXPECT_THROW(g.Loans(false,
                       [&](std::string_view) {
                         if (++pieces == 3) throw std::runtime_error("the disk is full");
                       }),
               std::runtime_error);
  EXPECT_EQ(pieces, 3);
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
