// The catalog check against the index rebuild on a generated catalog of
// 1,000,000 COLLECTOR entries (2% deleted) with its indexes: the check reads
// the data file once and walks each index once, and should take at most 3x
// the rebuild's time.
//
// usage: check_bench [ENTRIES]
// BENCH_KEEP=1 keeps the generated catalog between runs.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <vector>

#include "catalog_gen.h"
#include "platform/files.h"
#include "storage/catalog_files.h"
#include "storage/index_rebuild.h"
#include "toolbox/check.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 3;
constexpr double kTargetRatio = 3.0;

// The best of kRuns timings of `work`, in seconds; false from `work` stops.
template <typename Work>
double Best(Work work) {
  double best = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    auto t0 = std::chrono::steady_clock::now();
    if (!work()) return -1;
    best = std::min(best,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t entries =
      argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1000000;
  const fs::path dir = fs::temp_directory_path() / "vellora-check-bench";
  const bool keep = std::getenv("BENCH_KEEP") != nullptr;
  const bool reuse = keep && fs::exists(dir / "MUSIC.DAT") &&
                     fs::file_size(dir / "MUSIC.DAT") == uint64_t{entries} * 144;
  if (!reuse) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    vellora::tools::CatalogPlan plan;
    plan.dir = dir.string();
    plan.entries = entries;
    plan.deleteEvery = 50;
    vellora::tools::WriteCatalog(plan);
  }
  vellora::PathResolver paths(dir.string());
  const auto names = vellora::storage::DeriveFileNames("MUSIC.DAT");
  const double rebuild = Best([&] {
    vellora::storage::RebuildResult r = vellora::storage::RebuildIndexes(paths, names, nullptr);
    if (r.result != 0) std::cout << "rebuild failed: " << r.result << "\n";
    return r.result == 0;
  });
  uint64_t findings = 0;
  const double check = Best([&] {
    vellora::toolbox::CheckReport r =
        vellora::toolbox::CheckCatalog(vellora::toolbox::OpenCurrentCatalog(paths));
    if (!r.checked) std::cout << "check failed: " << r.error << "\n";
    findings = r.total();
    return r.checked;
  });
  if (rebuild < 0 || check < 0) return 1;
  const double ratio = check / rebuild;
  std::cout << "entries: " << entries << "; findings: " << findings << "\n"
            << "rebuild: best " << rebuild << " s; check: best " << check << " s\n"
            << "check / rebuild: " << ratio << " (target at most " << kTargetRatio
            << "): " << (ratio <= kTargetRatio ? "met" : "MISSED") << "\n";
  if (!keep) fs::remove_all(dir);
  return findings == 0 ? 0 : 1;
}
