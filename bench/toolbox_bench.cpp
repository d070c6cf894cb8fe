// The read-only functions of the utilities program on generated catalogs of
// 1,000,000 entries, each as a whole process against a plain-tool yardstick
// over the same files in the same run:
//   export:     utility --export-csv - (COLLECTOR, 2% deleted, --deleted)
//               against cat DAT | iconv -f CP437 -t UTF-8; target within 2x
//   statistics: utility --stats (PROFESSIONAL) against cat of its three data
//               files; target within 2x
// Output goes to /dev/null on both sides. The best of several runs is
// compared, as this machine's speed wanders.
//
// usage: toolbox_bench [ENTRIES [UTILITY]]
// BENCH_KEEP=1 keeps the generated catalogs between runs.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "app/options.h"
#include "catalog_gen.h"

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 5;

// Best wall time of a shell command over kRuns runs; negative when it fails.
double Best(const std::string& command) {
  double best = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    auto t0 = Clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

fs::path Catalog(const std::string& name, uint32_t entries, int level, bool keep) {
  fs::path dir = fs::temp_directory_path() / ("vellora-toolbox-bench-" + name);
  if (keep && fs::exists(dir / "MUSIC.DAT") &&
      fs::file_size(dir / "MUSIC.DAT") == uint64_t{entries} * 144)
    return dir;
  fs::remove_all(dir);
  fs::create_directories(dir);
  vellora::tools::CatalogSpec spec;
  spec.dir = dir.string();
  spec.entries = entries;
  spec.level = level;
  spec.deleteEvery = 50;
  vellora::tools::WriteCatalog(spec);
  return dir;
}

// Prints the comparison; returns whether the target was met.
bool Report(const char* what, double ours, const char* yardstick, double theirs, double target) {
  if (ours < 0 || theirs < 0) {
    std::cout << what << ": a command failed\n";
    return false;
  }
  const double ratio = ours / theirs;
  std::printf("%s: %.3f s; %s: %.3f s; ratio %.2f (target within %.0fx: %s)\n", what, ours,
              yardstick, theirs, ratio, target, ratio <= target ? "met" : "MISSED");
  return ratio <= target;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t entries =
      argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1000000;
  const std::string utility = argc > 2 ? argv[2] : vellora::ProgramDirectory() + "/utility";
  const bool keep = std::getenv("BENCH_KEEP") != nullptr;
  if (::access(utility.c_str(), X_OK) != 0) {
    std::cout << utility << " not found\n";
    return 1;
  }
  if (std::system("command -v iconv >/dev/null") != 0) {
    std::cout << "iconv not found\n";
    return 1;
  }
  const fs::path collector = Catalog("collector", entries, 1, keep);
  const fs::path professional = Catalog("professional", entries, 5, keep);
  std::cout << "catalogs: " << entries << " entries each (COLLECTOR "
            << fs::file_size(collector / "MUSIC.DAT") / 1048576.0 << " MB data file)\n";

  const std::string c = "'" + collector.string() + "'";
  const std::string p = "'" + professional.string() + "'";
  std::system(("cat " + c + "/* " + p + "/* >/dev/null").c_str());  // warm the page cache
  bool met = Report(
      "export", Best(utility + " --dir " + c + " --export-csv - --deleted >/dev/null 2>&1"),
      "cat | iconv", Best("cat " + c + "/MUSIC.DAT | iconv -f CP437 -t UTF-8 >/dev/null"), 2);
  met &=
      Report("statistics", Best(utility + " --dir " + p + " --stats >/dev/null"), "cat",
             Best("cat " + p + "/MUSIC.DAT " + p + "/MUSIC.DA2 " + p + "/MUSIC.DA3 >/dev/null"), 2);
  if (!keep) {
    fs::remove_all(collector);
    fs::remove_all(professional);
  }
  return met ? 0 : 1;
}
