// Kills `utility --import-csv` with SIGKILL at random moments and checks
// what it left, run by hand (it takes a few minutes):
//
//   build/import_crash_bench [--added N] [--rebuilt N] [--backup-first N]
//                            [--seed S] [--keep DIR] [--utility PATH]
//
// Three kinds of import into an ADVANCED catalog of 3,000 entries with the
// index feature on: 5,000 rows whose keys are added one by one (--added,
// 120 kills by default), 30,000 rows with the indexes rebuilt at the end
// (--rebuilt, 120), and the same with --backup-first (--backup-first, 100).
// Each kill falls anywhere in the import's run. After the next start (the
// utility's recovery or the catalog program's start-up, in turn) the data
// files must be byte for byte as before the import or as after a whole
// one, the three indexes must hold exactly the keys of that state (read by
// tests/storage/ndx_dump.pl, XBase::Index), `--check` must be clean, and
// nothing but the catalog's own files may be left beside it. (--keep: work
// in DIR and leave the files there for a look afterwards; --utility: the
// utilities program to kill, by default the one built beside.)
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "catalog_gen.h"
#include "harness/harness.h"
#include "harness/processes.h"
#include "kill.h"

using namespace vellora;
namespace fs = std::filesystem;
using bench::Bytes;
using bench::Read;
using bench::RunChild;

namespace {

std::string gUtility = std::string(VELLORA_HARNESS_BUILD_DIR_FOR_BENCH) + "/utility";
const std::string kDump = std::string(VELLORA_SOURCE_DIR_FOR_BENCH) + "/tests/storage/ndx_dump.pl";
const char* const kDataFiles[] = {"MUSIC.DAT", "MUSIC.DA2", "MUSIC.FRC", "QUIRAN.FRC"};
const char* const kIndexFiles[] = {"MUSICX01.NDX", "MUSICX02.NDX", "MUSICX03.NDX"};

// What a catalog holds: its data files' bytes and its indexes' keys ("hex
// key entry" lines, as the Perl reader lists them).
struct State {
  std::map<std::string, Bytes> data;
  std::array<std::multiset<std::string>, 3> keys;
  bool keysRead = true;
};

State StateOf(const fs::path& dir) {
  State s;
  for (const char* f : kDataFiles) s.data[f] = Read(dir / f);
  for (int k = 0; k < 3; ++k) {
    test::ToolResult r = test::RunTool({"perl", kDump, (dir / kIndexFiles[k]).string()}, true);
    if (r.status != 0) s.keysRead = false;
    size_t at = 0;
    while (at < r.output.size()) {
      size_t end = r.output.find('\n', at);
      if (end == std::string::npos) end = r.output.size();
      if (end > at) s.keys[size_t(k)].insert(r.output.substr(at, end - at));
      at = end + 1;
    }
  }
  return s;
}

void CopyFiles(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::create_directories(to);
  for (const auto& e : fs::directory_iterator(from))
    if (e.is_regular_file()) fs::copy_file(e.path(), to / e.path().filename());
}

// The names beside the catalog that are not its own files.
std::vector<std::string> Leftovers(const fs::path& dir, std::vector<std::string>& inBackup) {
  static const std::set<std::string> own = {"MUSIC.DAT",    "MUSIC.DA2",    "MUSIC.FRC",
                                            "QUIRAN.FRC",   "MUSIC.LCK",    "MUSICX01.NDX",
                                            "MUSICX02.NDX", "MUSICX03.NDX", "BACKUP"};
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (!own.count(e.path().filename())) out.push_back(e.path().filename());
  if (fs::is_directory(dir / "BACKUP"))
    for (const auto& e : fs::directory_iterator(dir / "BACKUP"))
      if (e.path().extension() != ".TAR") inBackup.push_back(e.path().filename());
  return out;
}

struct Kind {
  const char* name;
  int trials;
  std::string rows;  // the CSV file
  bool backupFirst;
};

struct Tally {
  int before = 0, after = 0, mixed = 0, wrongKeys = 0, unclean = 0, leftovers = 0,
      backupLeftovers = 0;
};

std::vector<std::string> ImportArgs(const fs::path& dir, const Kind& k) {
  std::vector<std::string> a = {gUtility, "--dir", dir.string(), "--import-csv", k.rows};
  if (k.backupFirst) a.push_back("--backup-first");
  return a;
}

Tally RunKind(const Kind& k, const fs::path& pristine, const fs::path& dir, std::mt19937& rng) {
  Tally t;
  const State before = StateOf(pristine);
  // A whole import, timed: the state after it, and the span kills fall in.
  CopyFiles(pristine, dir);
  const auto start = std::chrono::steady_clock::now();
  test::ToolResult whole = test::RunTool(ImportArgs(dir, k), true);
  const int span = int(std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count());
  if (whole.status != 0) {
    std::cerr << k.name << ": the whole import failed: " << whole.output;
    t.mixed = 1;
    return t;
  }
  const State after = StateOf(dir);
  for (int trial = 0; trial < k.trials; ++trial) {
    CopyFiles(pristine, dir);
    const int micros = int(rng() % uint32_t(span + span / 4));
    const std::vector<std::string> args = ImportArgs(dir, k);
    RunChild(
        [&] {
          const int null = ::open("/dev/null", O_WRONLY);
          ::dup2(null, 1);
          ::dup2(null, 2);
          std::vector<char*> argv;
          for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
          argv.push_back(nullptr);
          ::execv(argv[0], argv.data());
          ::_exit(127);
        },
        micros);
    // The next start: the utility's or the catalog program's.
    if (trial % 2 == 0) {
      test::RunTool({gUtility, "--dir", dir.string(), "--index", "on"});
    } else {
      bench::StartCatalogProgram(dir);
    }
    const State now = StateOf(dir);
    const bool isBefore = now.data == before.data, isAfter = now.data == after.data;
    if (isBefore) ++t.before;
    if (isAfter) ++t.after;
    if (!isBefore && !isAfter) {
      ++t.mixed;
      std::cerr << k.name << " trial " << trial << " (kill at " << micros / 1000
                << " ms): the data files are neither as before nor as after\n";
    } else if (!now.keysRead || now.keys != (isBefore ? before.keys : after.keys)) {
      ++t.wrongKeys;
      std::cerr << k.name << " trial " << trial << ": the indexes do not hold the keys of the "
                << (isBefore ? "catalog before" : "catalog after") << "\n";
    }
    const test::ToolResult check = test::RunTool({gUtility, "--dir", dir.string(), "--check"});
    if (check.status != 0) {
      ++t.unclean;
      std::cerr << k.name << " trial " << trial << ": --check: " << check.output;
    }
    std::vector<std::string> inBackup;
    for (const std::string& n : Leftovers(dir, inBackup)) {
      ++t.leftovers;
      std::cerr << k.name << " trial " << trial << ": left over " << n << "\n";
    }
    t.backupLeftovers += int(inBackup.size());
    if ((trial + 1) % 50 == 0) std::cerr << k.name << ": " << trial + 1 << " kills\n";
  }
  std::cout << k.name << ": " << k.trials << " kills over " << span / 1000
            << " ms imports: " << t.before << " as before, " << t.after << " as after, " << t.mixed
            << " neither, " << t.wrongKeys << " with keys of neither, " << t.unclean
            << " not clean by --check, " << t.leftovers << " leftovers beside the catalog";
  if (k.backupFirst) std::cout << ", " << t.backupLeftovers << " unfinished files in BACKUP";
  std::cout << "\n";
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  int added = 120, rebuilt = 120, backupFirst = 100;
  uint32_t seed = 1;
  std::string keep;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--added")
      added = std::atoi(argv[i + 1]);
    else if (a == "--rebuilt")
      rebuilt = std::atoi(argv[i + 1]);
    else if (a == "--backup-first")
      backupFirst = std::atoi(argv[i + 1]);
    else if (a == "--seed")
      seed = uint32_t(std::atoi(argv[i + 1]));
    else if (a == "--keep")
      keep = argv[i + 1];
    else if (a == "--utility")
      gUtility = argv[i + 1];
    else {
      std::cerr << "usage: import_crash_bench [--added N] [--rebuilt N] [--backup-first N] "
                   "[--seed S] [--keep DIR] [--utility PATH]\n";
      return 2;
    }
  }
  test::TempDir tmp("vellora-crash-import");
  const fs::path work = keep.empty() ? tmp.path : fs::path(keep);
  fs::create_directories(work);

  // The rows: exports of another catalog of the same level.
  const fs::path source = work / "source";
  fs::create_directories(source);
  tools::CatalogPlan plan;
  plan.dir = source.string();
  plan.entries = 30000;
  plan.level = 3;
  plan.seed = 11;
  plan.deleteEvery = 13;
  tools::WriteCatalog(plan);
  const fs::path many = work / "rows-30000.csv", few = work / "rows-5000.csv";
  test::RunTool({gUtility, "--dir", source.string(), "--export-csv", many.string(), "--deleted"});
  {
    Bytes all = Read(many);
    size_t at = 0;
    for (int line = 0; line <= 5000 && at < all.size(); ++line)
      at = size_t(std::find(all.begin() + long(at), all.end(), '\n') - all.begin()) + 1;
    all.resize(std::min(at, all.size()));
    bench::Write(few, all);
  }

  // The catalog imported into, its indexes built and the feature on.
  const fs::path pristine = work / "pristine";
  fs::create_directories(pristine);
  plan.dir = pristine.string();
  plan.entries = 3000;
  plan.seed = 5;
  tools::WriteCatalog(plan);
  test::RunTool({gUtility, "--dir", pristine.string(), "--rebuild", "--index", "on"});
  fs::remove(pristine / "MUSIC.LCK");

  std::mt19937 rng(seed);
  const Kind kinds[] = {{"keys added one by one", added, few.string(), false},
                        {"indexes rebuilt at the end", rebuilt, many.string(), false},
                        {"rebuilt, with --backup-first", backupFirst, many.string(), true}};
  int faults = 0, kills = 0;
  for (const Kind& k : kinds) {
    if (k.trials <= 0) continue;
    const Tally t = RunKind(k, pristine, work / "catalog", rng);
    kills += k.trials;
    faults += t.mixed + t.wrongKeys + t.unclean + t.leftovers;
  }
  std::cout << "imports: " << kills << " kills, " << faults << " faults\n";
  return faults == 0 ? 0 : 1;
}
