// The CSV import of the utilities program against its export, each as a
// whole process, in one run: a generated COLLECTOR catalog of 1,000,000
// entries (2% deleted) is exported with --deleted, and the file is imported
// into an empty catalog of the same level with the index feature on (the
// three index files present and empty, so the import writes every key).
// Target: the import within 3x of the export's time. The best of several
// runs is compared, as this machine's speed wanders; each import run starts
// from the empty catalog again.
//
// usage: import_bench [ENTRIES [UTILITY]]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "app/options.h"
#include "catalog_gen.h"
#include "storage/catalog_files.h"
#include "storage/index_rebuild.h"

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int kRuns = 3;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// An empty catalog at level 1 with the index feature on and empty indexes.
void EmptyIndexedCatalog(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  vellora::tools::CatalogPlan plan;
  plan.dir = dir.string();
  plan.entries = 0;
  plan.level = 1;
  vellora::tools::WriteCatalog(plan);
  vellora::PathResolver paths(dir.string());
  if (vellora::storage::RebuildIndexes(paths, vellora::storage::DeriveFileNames("MUSIC.DAT"),
                                       nullptr)
          .result != 0)
    throw std::runtime_error("cannot build the empty indexes");
  vellora::Files files(paths);
  vellora::storage::WriteIndexingFlag(files, true);
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t entries =
      argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1000000;
  const std::string utility = argc > 2 ? argv[2] : vellora::ProgramDirectory() + "/utility";
  if (::access(utility.c_str(), X_OK) != 0) {
    std::cout << utility << " not found\n";
    return 1;
  }
  const fs::path base = fs::temp_directory_path() / "vellora-import-bench";
  const fs::path source = base / "source", target = base / "target";
  const std::string csv = (base / "ALL.CSV").string();
  fs::remove_all(base);
  fs::create_directories(source);
  vellora::tools::CatalogPlan plan;
  plan.dir = source.string();
  plan.entries = entries;
  plan.level = 1;
  plan.deleteEvery = 50;
  vellora::tools::WriteCatalog(plan);

  const std::string exportCommand =
      utility + " --dir '" + source.string() + "' --export-csv '" + csv + "' --deleted 2>/dev/null";
  double exportBest = 1e9, importBest = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    auto t0 = Clock::now();
    if (std::system(exportCommand.c_str()) != 0) {
      std::cout << "the export failed\n";
      return 1;
    }
    exportBest = std::min(exportBest, Seconds(t0));
  }
  for (int run = 0; run < kRuns; ++run) {
    EmptyIndexedCatalog(target);
    // The file in the page cache; without it the import reads the disk too.
    if (std::system(("cat '" + csv + "' >/dev/null").c_str()) != 0)
      std::cout << "could not read the CSV ahead\n";
    auto t0 = Clock::now();
    if (std::system(
            (utility + " --dir '" + target.string() + "' --import-csv '" + csv + "' 2>/dev/null")
                .c_str()) != 0) {
      std::cout << "the import failed\n";
      return 1;
    }
    importBest = std::min(importBest, Seconds(t0));
  }
  // The import must have written what the export holds.
  const std::string again = (base / "AGAIN.CSV").string();
  if (std::system((utility + " --dir '" + target.string() + "' --export-csv '" + again +
                   "' --deleted 2>/dev/null")
                      .c_str()) != 0) {
    std::cout << "the export of the import failed\n";
    return 1;
  }
  const bool same = std::system(("cmp -s '" + csv + "' '" + again + "'").c_str()) == 0;

  const double ratio = importBest / exportBest;
  std::printf(
      "%u rows (%.0f MB CSV): export %.3f s, import with indexes %.3f s; ratio %.2f "
      "(target within 3x: %s); export of the import %s\n",
      entries, fs::file_size(csv) / 1048576.0, exportBest, importBest, ratio,
      ratio <= 3 ? "met" : "MISSED", same ? "identical" : "DIFFERS");
  fs::remove_all(base);
  return ratio <= 3 && same ? 0 : 1;
}
