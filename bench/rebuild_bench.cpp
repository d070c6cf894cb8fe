// Rebuilding the three indexes of a generated catalog of 1,000,000
// COLLECTOR entries (2% of them deleted, which keep their keys): the
// library call RebuildIndexes, and the whole `utility --rebuild` process as
// started from a script. The target for the rebuild is under 3 s.
//
// usage: rebuild_bench [ENTRIES [UTILITY]]
//   ENTRIES  catalog size (default 1000000)
//   UTILITY  the utilities program (default: `utility` beside this program)
// BENCH_KEEP=1 keeps the generated catalog between runs.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/options.h"
#include "catalog_gen.h"
#include "platform/files.h"
#include "storage/catalog_files.h"
#include "storage/index_rebuild.h"
#include "storage/ndx.h"

// Times the index rebuild in two ways over one generated catalog in the temporary directory: first
// as library calls inside this process, then as child processes running the utility. After each
// group of runs the three index files are verified, so a fast but broken rebuild ends the program
// with status 1. Only the best library time is held against the target, and that verdict is
// printed without changing the exit status.
extern char** environ;

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 3;
constexpr double kTargetSeconds = 3.0;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Runs the program with its output discarded; returns its exit status.
int RunQuietly(const std::vector<std::string>& args) {
  // Only descriptor 1 is redirected, so error messages of the child still reach the terminal.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which outlive the spawn; the list must end with a
  // null pointer.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn takes argv[0] as a path and does not search PATH. It returns an error number
  // instead of setting errno.
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, the same as one that could not start, so callers need only
  // test for nonzero.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Linux reports ru_maxrss in kilobytes. For RUSAGE_CHILDREN it is the largest single child already
// waited for, not a sum over the runs.
long PeakKb(int who) {
  struct rusage ru {};
  ::getrusage(who, &ru);
  return ru.ru_maxrss;
}

// Checks the three files and returns their key counts.
bool VerifyAll(const fs::path& dir, uint64_t counts[3]) {
  const char* names[3] = {"MUSICX01.NDX", "MUSICX02.NDX", "MUSICX03.NDX"};
  for (int i = 0; i < 3; ++i) {
    int16_t result = 0;
    vellora::ndx::IndexStats stats;
    vellora::ndx::VerifyIndex((dir / names[i]).string(), result, &stats);
    if (result != 0) {
      std::cout << names[i] << ": VerifyIndex result " << result << "\n";
      return false;
    }
    counts[i] = stats.keys;
  }
  return true;
}

void PrintTimes(const char* what, const std::vector<double>& t) {
  // Sorts a copy, so the list in brackets keeps the order of the runs. The list must not be empty;
  // with three runs the median is s[1].
  std::vector<double> s = t;
  std::sort(s.begin(), s.end());
  std::cout << what << ": best " << s.front() << " s, median " << s[s.size() / 2] << " s (";
  for (size_t i = 0; i < t.size(); ++i) std::cout << (i ? ", " : "") << t[i];
  std::cout << ")\n";
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t entries =
      argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1000000;
  std::string utility = argc > 2 ? argv[2] : vellora::ProgramDirectory() + "/utility";
  const fs::path dir = fs::temp_directory_path() / "vellora-rebuild-bench";
  const bool keep = std::getenv("BENCH_KEEP") != nullptr;

  vellora::tools::CatalogPlan generated;
  generated.dir = dir.string();
  generated.entries = entries;
  generated.level = 1;
  generated.deleteEvery = 50;
  // A kept catalog is recognised by its size alone: 1,000,000 entries must give 144,000,000 bytes.
  // The product is taken in 64 bits because 32 would overflow from about 29.8 million entries.
  const bool reuse = keep && fs::exists(dir / "MUSIC.DAT") &&
                     fs::file_size(dir / "MUSIC.DAT") == uint64_t{entries} * 144;
  if (!reuse) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto g0 = Clock::now();
    vellora::tools::WriteCatalog(generated);
    std::cout << "catalog: " << entries << " entries written in " << Seconds(g0, Clock::now())
              << " s\n";
  } else {
    std::cout << "catalog: " << entries << " entries (kept from an earlier run)\n";
  }
  std::cout << "data file: " << fs::file_size(dir / "MUSIC.DAT") / (1024.0 * 1024.0) << " MB\n";

  vellora::PathResolver paths(dir.string());
  const vellora::storage::CatalogNames names = vellora::storage::DeriveFileNames("MUSIC.DAT");
  std::vector<double> library;
  uint64_t indexed = 0;
  for (int run = 0; run < kRuns; ++run) {
    auto t0 = Clock::now();
    vellora::storage::RebuildResult r = vellora::storage::RebuildIndexes(paths, names, nullptr);
    library.push_back(Seconds(t0, Clock::now()));
    if (r.result != 0) {
      std::cout << "RebuildIndexes failed: result " << r.result << " (index " << r.failedIndex
                << ")\n";
      return 1;
    }
    indexed = r.entries;
  }
  uint64_t counts[3];
  if (!VerifyAll(dir, counts)) return 1;
  std::cout << "indexed entries: " << indexed << "; keys " << counts[0] << " / " << counts[1]
            << " / " << counts[2] << " (catalog number / title / artist), files verified\n";
  PrintTimes("RebuildIndexes", library);
  // This is the peak since the process started, so it includes generating the catalog unless one
  // was reused.
  std::cout << "peak memory of this process: " << PeakKb(RUSAGE_SELF) / 1024 << " MB\n";

  std::vector<double> process;
  // Without an executable utility the process runs are skipped, which does not count as a failure.
  if (::access(utility.c_str(), X_OK) != 0) {
    std::cout << utility << " not found; the process figure is left out\n";
  } else {
    for (int run = 0; run < kRuns; ++run) {
      auto t0 = Clock::now();
      int status = RunQuietly({utility, "--dir", dir.string(), "--rebuild"});
      process.push_back(Seconds(t0, Clock::now()));
      if (status != 0) {
        std::cout << utility << " --rebuild ended with status " << status << "\n";
        return 1;
      }
    }
    // Checks the files again, as the utility has since rebuilt them.
    if (!VerifyAll(dir, counts)) return 1;
    PrintTimes("utility --rebuild (whole process)", process);
    std::cout << "peak memory of the utility: " << PeakKb(RUSAGE_CHILDREN) / 1024 << " MB\n";
  }

  const double best = *std::min_element(library.begin(), library.end());
  std::cout << "target: RebuildIndexes under " << kTargetSeconds << " s for " << entries
            << " entries: " << (best < kTargetSeconds ? "met" : "MISSED") << "\n";
  if (!keep) fs::remove_all(dir);
  return 0;
}
