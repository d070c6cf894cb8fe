// Kills `utility --restore` with SIGKILL at random moments and checks what
// it left, run by hand (it takes a few minutes):
//
//   build/restore_crash_bench [--restores N] [--entries N] [--seed S] [--keep DIR]
//       [--utility PATH]
//
// A snapshot is taken of a catalog at ADVANCED; the catalog then becomes a
// larger one at PROFESSIONAL (so the restore replaces every file and removes
// the third data file). Each trial puts that catalog back, starts
// `utility --restore` on the snapshot and kills it somewhere between its
// start and a little past its usual end. After the next start (the
// utility's --check, or the catalog program's start-up pass, in turn) every
// file of the catalog must be as before the restore or as after it, all of
// them, byte for byte; --check must find nothing; and no temporary of the
// restore or of its snapshot, and no marker, may be left.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>

#include "catalog_gen.h"
#include "harness/harness.h"
#include "harness/processes.h"
#include "kill.h"
#include "platform/files.h"
#include "storage/catalog_files.h"
#include "storage/index_rebuild.h"

using namespace vellora;
namespace fs = std::filesystem;
using bench::Bytes;

namespace {

std::string gUtility = std::string(VELLORA_HARNESS_BUILD_DIR_FOR_BENCH) + "/utility";

// The catalog's files by name: all but its lock file and its snapshots.
std::map<std::string, Bytes> CatalogFiles(const fs::path& dir, bool withSettings = true) {
  std::map<std::string, Bytes> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file() || name == "MUSIC.LCK") continue;
    if (!withSettings && name == "QUIRAN.FRC") continue;
    out[name] = bench::Read(e.path());
  }
  return out;
}

// Puts the files back as they were recorded, and nothing else.
void PutBack(const fs::path& dir, const std::map<std::string, Bytes>& files) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file() && e.path().filename() != "MUSIC.LCK") fs::remove(e.path());
  fs::remove_all(dir / "BACKUP");
  for (const auto& [name, bytes] : files) bench::Write(dir / name, bytes);
}

void MakeCatalog(const fs::path& dir, uint32_t entries, int level, uint32_t seed) {
  tools::CatalogPlan plan;
  plan.dir = dir.string();
  plan.entries = entries;
  plan.level = level;
  plan.seed = seed;
  plan.deleteEvery = 7;
  tools::WriteCatalog(plan);
  PathResolver paths(dir.string());
  storage::RebuildIndexes(paths, storage::DeriveFileNames("MUSIC.DAT"), nullptr);
  Files files(paths);
  storage::WriteIndexingFlag(files, true);
}

// What a stopped restore must never leave: its temporaries (beside the
// catalog's files and in BACKUP) and its marker.
int Leftovers(const fs::path& dir, int trial) {
  int found = 0;
  for (const fs::path& folder : {dir, dir / "BACKUP"}) {
    if (!fs::exists(folder)) continue;
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string n = e.path().filename().string();
      if (n.ends_with(".TMP") || n == "MUSIC.RST" || n.ends_with(".RESTORING") ||
          n.ends_with(".WRITING")) {
        ++found;
        std::cerr << "trial " << trial << ": left over " << n << "\n";
      }
    }
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  int trials = 100;
  uint32_t entries = 40000, seed = 1;
  std::string keep;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--restores")
      trials = std::atoi(argv[i + 1]);
    else if (a == "--entries")
      entries = static_cast<uint32_t>(std::atoi(argv[i + 1]));
    else if (a == "--keep")
      keep = argv[i + 1];
    else if (a == "--utility")
      gUtility = argv[i + 1];
    else if (a == "--seed")
      seed = static_cast<uint32_t>(std::atoi(argv[i + 1]));
    else {
      std::cerr << "usage: restore_crash_bench [--restores N] [--entries N] [--seed S] "
                   "[--keep DIR] [--utility PATH]\n";
      return 2;
    }
  }
  std::mt19937 rng(seed);
  test::TempDir tmp("vellora-crash-restore");
  const fs::path top = keep.empty() ? tmp.path : fs::path(keep);
  const fs::path dir = top / "catalog", snapshots = top / "snapshots";
  fs::create_directories(dir);
  fs::create_directories(snapshots);

  // After: what the snapshot holds. Before: what the catalog holds when
  // the snapshot is put back.
  MakeCatalog(dir, entries, 3, 1);
  const std::map<std::string, Bytes> after = CatalogFiles(dir);
  test::ToolResult b =
      test::RunTool({gUtility, "--dir", dir.string(), "--backup", snapshots.string()}, true);
  if (b.status != 0) {
    std::cerr << "the snapshot could not be written: " << b.output;
    return 1;
  }
  const std::string snapshot = fs::directory_iterator(snapshots)->path().string();
  PutBack(dir, {});
  MakeCatalog(dir, entries + entries / 2, 5, 2);
  const std::map<std::string, Bytes> before = CatalogFiles(dir);

  // How long a restore takes when it is left to finish: the shortest of
  // three, the files settled in the page cache.
  int span = 0;
  for (int run = 0; run < 3; ++run) {
    PutBack(dir, before);
    auto start = std::chrono::steady_clock::now();
    test::ToolResult whole =
        test::RunTool({gUtility, "--dir", dir.string(), "--restore", snapshot}, true);
    const int took = static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
    span = run == 0 ? took : std::min(span, took);
    if (whole.status != 0 || CatalogFiles(dir) != after) {
      std::cerr << "the restore does not put the snapshot back: " << whole.output;
      return 1;
    }
  }

  int olds = 0, news = 0, mixed = 0, leftovers = 0, unclean = 0;
  for (int t = 0; t < trials; ++t) {
    PutBack(dir, before);
    const int micros = static_cast<int>(rng() % static_cast<uint32_t>(span + span / 5));
    bench::RunChild(
        [&] {
          const int null = ::open("/dev/null", O_WRONLY);
          ::dup2(null, 1);
          ::dup2(null, 2);
          ::execl(gUtility.c_str(), gUtility.c_str(), "--dir", dir.c_str(), "--restore",
                  snapshot.c_str(), static_cast<char*>(nullptr));
          ::_exit(127);
        },
        micros);
    // The next start: the utility's or the catalog program's, which writes
    // its launch marker into the settings file as it always does.
    const bool catalogProgram = t % 2 == 1;
    if (catalogProgram) bench::StartCatalogProgram(dir);
    test::ToolResult check = test::RunTool({gUtility, "--dir", dir.string(), "--check"}, true);
    if (check.status != 0) {
      ++unclean;
      std::cerr << "trial " << t << ": --check exits " << check.status << "\n" << check.output;
    }
    const std::map<std::string, Bytes> now = CatalogFiles(dir, !catalogProgram);
    auto without = [&](std::map<std::string, Bytes> m) {
      if (catalogProgram) m.erase("QUIRAN.FRC");
      return m;
    };
    if (now == without(before)) {
      ++olds;
    } else if (now == without(after)) {
      ++news;
    } else {
      ++mixed;
      std::cerr << "trial " << t << " (killed after " << micros << " us): files of both\n";
    }
    leftovers += Leftovers(dir, t);
    if ((t + 1) % 25 == 0) std::cerr << "restores: " << t + 1 << " kills\n";
  }
  std::cout << "restores: " << trials << " kills over " << span / 1000 << " ms restores (" << olds
            << " catalogs as before, " << news << " as after), " << mixed << " with files of both, "
            << unclean << " not clean by --check, " << leftovers
            << " leftovers after the next start\n";
  return mixed + unclean + leftovers == 0 ? 0 : 1;
}
