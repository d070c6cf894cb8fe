// Kills the program with SIGKILL at random moments and checks what it left,
// run by hand (it takes minutes):
//
//   build/crash_bench [--saves N] [--rebuilds N] [--seed S] [--keep DIR] [--utility PATH]
//
// (--keep: work in DIR and leave the files there for a look afterwards;
// --utility: the utilities program to kill, by default the one built beside.)
//
// Saves: the program (the headless harness in a child process, indexing on)
// saves new entries and edits without pause until it is killed; then it is
// started again in a fresh child, which must reach the main menu and save
// one more entry. The files are then read by readers independent of the
// program: every record's fields must carry one save's tag (no torn
// record), and tests/storage/ndx_dump.pl (XBase::Index) must list exactly
// the keys of the stored records.
//
// Rebuilds: `utility --rebuild` is killed while it replaces the indexes of a
// catalog whose data has grown since they were built; after the next start
// (the utility's or the catalog program's) the three index files must be
// all the old ones or all the new ones, byte for byte, with no temporary or
// marker left.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "catalog_gen.h"
#include "harness/harness.h"
#include "harness/processes.h"
#include "kill.h"
#include "platform/files.h"
#include "session/session.h"
#include "storage/catalog_files.h"
#include "storage/codec.h"
#include "storage/index_rebuild.h"
#include "storage/index_table.h"
#include "storage/layout.h"
#include "storage/records.h"

using namespace vellora;
namespace fs = std::filesystem;
using bench::Bytes;
using bench::Read;
using bench::RunChild;
using bench::Write;

namespace {

std::string gUtility = std::string(VELLORA_HARNESS_BUILD_DIR_FOR_BENCH) + "/utility";
const std::string kDump = std::string(VELLORA_SOURCE_DIR_FOR_BENCH) + "/tests/storage/ndx_dump.pl";
constexpr int kSeedEntries = 300;

// The texts of one save, all carrying its tag: a record whose fields carry
// different tags was torn. Artists repeat, so the artist index holds runs
// of equal keys.
struct Texts {
  std::string number, title, artist, note;
};
Texts TextsFor(uint32_t tag) {
  char b[64];
  Texts t;
  std::snprintf(b, sizeof b, "%08u", tag);
  t.number = b;
  std::snprintf(b, sizeof b, "TITLE %08u", tag);
  t.title = b;
  std::snprintf(b, sizeof b, "ARTIST %03u          %08u", tag % 37, tag);
  t.artist = b;
  return t;
}

Bytes SettingsBytes(bool indexing) {
  Bytes out(2 * size_t(storage::settings::kRecordLength), 0);
  std::span<uint8_t> r1(out.data(), size_t(storage::settings::kRecordLength));
  storage::ColoursRecord c{7, 0, "MUSIC.DAT"};
  c.EncodeInto(r1);
  std::span<uint8_t> r2(out.data() + storage::settings::kRecordLength,
                        size_t(storage::settings::kRecordLength));
  storage::FlagsRecord f{indexing ? 1 : 0, 0};
  f.EncodeInto(r2);
  return out;
}

// A catalog of kSeedEntries tagged entries with its indexes built.
void SeedSaveCatalog(const fs::path& dir) {
  Bytes data;
  for (int i = 1; i <= kSeedEntries; ++i) {
    Bytes r(storage::catalog::kRecordLength, 0);
    Texts t = TextsFor(static_cast<uint32_t>(i));
    storage::PutText(r, storage::catalog::kCatalogNumber, t.number);
    storage::PutText(r, storage::catalog::kTitle, t.title);
    storage::PutText(r, storage::catalog::kArtist, t.artist);
    for (storage::Field f :
         {storage::catalog::kYearReleased, storage::catalog::kNote, storage::catalog::kValue})
      storage::PutText(r, f, "");
    storage::PutInt16(r, storage::catalog::kStatus, storage::status::kInUse);
    storage::PutSingle(r, storage::catalog::kNextEntry, i == kSeedEntries ? i : i + 1);
    storage::PutSingle(r, storage::catalog::kPreviousEntry, i == 1 ? 1 : i - 1);
    data.insert(data.end(), r.begin(), r.end());
  }
  Write(dir / "MUSIC.DAT", data);
  Bytes ctl(5 * size_t(storage::control::kRecordLength), 0);
  std::span<uint8_t> r1(ctl.data(), size_t(storage::control::kRecordLength));
  storage::PutInt16(r1, storage::control::kLevelCode, 1);
  storage::PutDouble(r1, storage::control::kEntryCount, kSeedEntries);
  std::span<uint8_t> r5(ctl.data() + 4 * storage::control::kRecordLength,
                        size_t(storage::control::kRecordLength));
  storage::PutSingle(r5, storage::control::kNewestEntry, kSeedEntries);
  storage::PutText(r5, storage::control::kNewestPadding, "    ");
  Write(dir / "MUSIC.FRC", ctl);
  Write(dir / "QUIRAN.FRC", SettingsBytes(true));
  PathResolver paths(dir.string());
  storage::RebuildIndexes(paths, storage::DeriveFileNames("MUSIC.DAT"), nullptr);
}

std::string Fields(const Texts& t) { return t.number + "{Down}" + t.title + "{Down}" + t.artist; }

// The child that saves until it is killed: runs of new entries and edits.
[[noreturn]] void SaveForever(const fs::path& dir, uint32_t firstTag, uint32_t seed) {
  test::HarnessOptions o;
  o.dir = dir.string();
  test::Harness h(o);
  std::mt19937 rng(seed);
  uint32_t tag = firstTag;
  for (;;) {
    if (rng() % 2 == 0) {
      h.Type("1");
      for (int i = 0; i < 5; ++i) h.Type(Fields(TextsFor(tag++)) + "{F5}");
      h.Type("{Esc}");
    } else {
      h.Type("2");
      const double count = h.session().shell.entryCount;
      for (int i = 0; i < 5; ++i) {
        const uint32_t n = 1 + rng() % static_cast<uint32_t>(count);
        h.Type(std::to_string(n) + "{Enter}");
        h.Type(Fields(TextsFor(tag++)) + "{F5}");
      }
      h.Type("{Esc}");
    }
  }
}

// The child that starts the program after a kill and, given a tag, saves
// one entry; exits 0 when the menu came up and the entry was written.
[[noreturn]] void StartAndSave(const fs::path& dir, uint32_t tag) {
  int status = 1;
  {
    test::HarnessOptions o;
    o.dir = dir.string();
    test::Harness h(o);
    const bool menu = h.Row(5).find("<1> Make New Entries") != std::string::npos;
    if (tag == 0) {
      h.Stop();
      ::_exit(menu ? 0 : 1);
    }
    h.Type("1");
    const double entry = h.session().shell.currentEntry;
    h.Type(Fields(TextsFor(tag)) + "{F5}{Esc}");
    Bytes r = h.Record("MUSIC.DAT", storage::catalog::kRecordLength, static_cast<int>(entry));
    const bool saved =
        storage::GetText(r, storage::catalog::kTitle).rfind(TextsFor(tag).title, 0) == 0;
    h.Stop();
    status = menu && saved ? 0 : 1;
  }
  ::_exit(status);
}

// What the reader finds in the data file: torn records, and the keys the
// indexes should hold, as "hex-key entry" lines per index.
struct Expected {
  int torn = 0;
  std::array<std::multiset<std::string>, 3> keys;
  std::map<int, std::array<std::string, 3>> keyOf;  // entry -> its lines
};

std::string Hex(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

Expected ReadData(const fs::path& dir) {
  Expected e;
  Bytes data = Read(dir / "MUSIC.DAT");
  if (data.size() % storage::catalog::kRecordLength != 0) ++e.torn;
  const size_t n = data.size() / storage::catalog::kRecordLength;
  for (size_t i = 0; i < n; ++i) {
    std::span<const uint8_t> r(data.data() + i * storage::catalog::kRecordLength,
                               storage::catalog::kRecordLength);
    const int st = storage::GetInt16(r, storage::catalog::kStatus);
    if (st != storage::status::kInUse && st != storage::status::kDeleted) continue;
    const std::string number =
        storage::TrimRight(storage::GetText(r, storage::catalog::kCatalogNumber));
    const std::string title = storage::GetText(r, storage::catalog::kTitle);
    const std::string artist = storage::GetText(r, storage::catalog::kArtist);
    if (title.substr(6, 8) != number || artist.substr(20, 8) != number) ++e.torn;
    for (int k = 0; k < 3; ++k) {
      const std::string key = storage::KeyOf(storage::kCatalogIndexes[k], r);
      const std::string line = Hex(key) + " " + std::to_string(i + 1);
      e.keys[k].insert(line);
      e.keyOf[int(i + 1)][k] = line;
    }
  }
  return e;
}

// Entries whose keys in the indexes are not exactly those of their fields.
int DisagreeingEntries(const fs::path& dir, const Expected& e, std::string& detail) {
  const char* files[3] = {"MUSICX01.NDX", "MUSICX02.NDX", "MUSICX03.NDX"};
  std::set<int> bad;
  for (int k = 0; k < 3; ++k) {
    test::ToolResult r = test::RunTool({"perl", kDump, (dir / files[k]).string()}, true);
    if (r.status != 0) {
      detail += std::string(files[k]) + ": " + r.output;
      return -1;
    }
    std::multiset<std::string> got;
    size_t at = 0;
    while (at < r.output.size()) {
      size_t end = r.output.find('\n', at);
      if (end == std::string::npos) end = r.output.size();
      if (end > at) got.insert(r.output.substr(at, end - at));
      at = end + 1;
    }
    std::vector<std::string> diff;
    std::set_symmetric_difference(got.begin(), got.end(), e.keys[k].begin(), e.keys[k].end(),
                                  std::back_inserter(diff));
    for (const std::string& line : diff) {
      bad.insert(std::stoi(line.substr(line.find(' ') + 1)));
      if (detail.size() < 400) detail += std::string(files[k]) + " " + line + "\n";
    }
  }
  return static_cast<int>(bad.size());
}

int RunSaves(int trials, std::mt19937& rng, const std::string& keep) {
  test::TempDir tmp("vellora-crash-saves");
  const fs::path dir = keep.empty() ? tmp.path : fs::path(keep);
  fs::create_directories(dir);
  SeedSaveCatalog(dir);
  int torn = 0, disagree = 0, badTrials = 0, failedStarts = 0, journals = 0;
  uint32_t tag = 1000000;
  for (int t = 0; t < trials; ++t) {
    const int micros = 2000 + static_cast<int>(rng() % 60000);
    const uint32_t seed = rng();
    const uint32_t first = tag;
    tag += 10000;  // more than a child saves before it is killed
    RunChild([&] { SaveForever(dir, first, seed); }, micros);
    if (fs::exists(dir / "MUSIC.JNL")) ++journals;
    // Checked after the next start, then once more after a save there.
    if (RunChild([&] { StartAndSave(dir, 0); }, -1) != 0) ++failedStarts;
    const uint32_t after = tag++;
    bool bad = false;
    for (int pass = 0; pass < 2 && !bad; ++pass) {
      if (pass == 1 && RunChild([&] { StartAndSave(dir, after); }, -1) != 0) ++failedStarts;
      Expected e = ReadData(dir);
      torn += e.torn;
      std::string detail;
      const int d = DisagreeingEntries(dir, e, detail);
      if (d != 0) {
        bad = true;
        disagree += d < 0 ? 1 : d;
        std::cerr << "trial " << t << (pass ? " after a save: " : " after the start: ") << d
                  << " entries disagree\n"
                  << detail;
      }
    }
    if (bad) {
      // Counted once: the indexes are rebuilt so later trials start sound.
      ++badTrials;
      PathResolver paths(dir.string());
      storage::RebuildIndexes(paths, storage::DeriveFileNames("MUSIC.DAT"), nullptr);
    }
    if ((t + 1) % 50 == 0)
      std::cerr << "saves: " << t + 1 << " kills, " << journals << " left a journal\n";
  }
  std::cout << "saves: " << trials << " kills (" << journals
            << " of them inside a save, leaving a journal), " << disagree
            << " entries whose keys disagree with their fields (in " << badTrials << " trials), "
            << torn << " torn records, " << failedStarts << " failed starts or saves afterwards\n";
  return disagree + torn + failedStarts;
}

const char* kIndexFiles[3] = {"MUSICX01.NDX", "MUSICX02.NDX", "MUSICX03.NDX"};

int RunRebuilds(int trials, std::mt19937& rng, const std::string& keep) {
  test::TempDir tmp("vellora-crash-rebuild");
  const fs::path dir = keep.empty() ? tmp.path : fs::path(keep) / "rebuild";
  fs::create_directories(dir);
  const std::string utility = gUtility;
  tools::CatalogPlan plan;
  plan.dir = dir.string();
  plan.entries = 150000;
  tools::WriteCatalog(plan);
  Bytes full = Read(dir / "MUSIC.DAT");
  // The old set: built while the catalog had a third of its entries.
  Write(dir / "MUSIC.DAT", Bytes(full.begin(), full.begin() + full.size() / 3));
  PathResolver paths(dir.string());
  const auto names = storage::DeriveFileNames("MUSIC.DAT");
  storage::RebuildIndexes(paths, names, nullptr);
  std::array<Bytes, 3> oldSet, newSet;
  for (int k = 0; k < 3; ++k) oldSet[k] = Read(dir / kIndexFiles[k]);
  Write(dir / "MUSIC.DAT", full);
  auto start = std::chrono::steady_clock::now();
  test::RunTool({utility, "--dir", dir.string(), "--rebuild"});
  const int span = static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count());
  for (int k = 0; k < 3; ++k) newSet[k] = Read(dir / kIndexFiles[k]);
  int mixed = 0, leftovers = 0, olds = 0, news = 0;
  for (int t = 0; t < trials; ++t) {
    for (int k = 0; k < 3; ++k) Write(dir / kIndexFiles[k], oldSet[k]);
    const int micros = static_cast<int>(rng() % static_cast<uint32_t>(span + span / 5));
    RunChild(
        [&] {
          const int null = ::open("/dev/null", O_WRONLY);
          ::dup2(null, 1);
          ::execl(utility.c_str(), utility.c_str(), "--dir", dir.c_str(), "--rebuild",
                  static_cast<char*>(nullptr));
          ::_exit(127);
        },
        micros);
    // The next start: the utility's or the catalog program's.
    if (t % 2 == 0) {
      test::RunTool({utility, "--dir", dir.string(), "--index", "on"});
    } else {
      bench::StartCatalogProgram(dir);
    }
    int isOld = 0, isNew = 0;
    for (int k = 0; k < 3; ++k) {
      Bytes b = Read(dir / kIndexFiles[k]);
      isOld += b == oldSet[k];
      isNew += b == newSet[k];
    }
    if (isOld == 3)
      ++olds;
    else if (isNew == 3)
      ++news;
    else {
      ++mixed;
      std::cerr << "trial " << t << ": mixed set (" << isOld << " old, " << isNew << " new)\n";
    }
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string n = e.path().filename().string();
      if (n.find(".NEW") != std::string::npos || n.find(".tmp") != std::string::npos ||
          n.find(".RUN") != std::string::npos || n == "MUSIC.SET") {
        ++leftovers;
        std::cerr << "trial " << t << ": left over " << n << "\n";
      }
    }
    if ((t + 1) % 50 == 0) std::cerr << "rebuilds: " << t + 1 << " kills\n";
  }
  std::cout << "rebuilds: " << trials << " kills over " << span / 1000 << " ms rebuilds (" << olds
            << " old sets, " << news << " new sets), " << mixed << " mixed sets, " << leftovers
            << " leftover temporaries after the next start\n";
  return mixed + leftovers;
}

}  // namespace

int main(int argc, char** argv) {
  int saves = 1000, rebuilds = 300;
  uint32_t seed = 1;
  std::string keep;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--saves")
      saves = std::atoi(argv[i + 1]);
    else if (a == "--rebuilds")
      rebuilds = std::atoi(argv[i + 1]);
    else if (a == "--keep")
      keep = argv[i + 1];
    else if (a == "--utility")
      gUtility = argv[i + 1];
    else if (a == "--seed")
      seed = static_cast<uint32_t>(std::atoi(argv[i + 1]));
    else {
      std::cerr << "usage: crash_bench [--saves N] [--rebuilds N] [--seed S] [--keep DIR] "
                   "[--utility PATH]\n";
      return 2;
    }
  }
  std::mt19937 rng(seed);
  int faults = 0;
  if (saves > 0) faults += RunSaves(saves, rng, keep);
  if (rebuilds > 0) faults += RunRebuilds(rebuilds, rng, keep);
  return faults == 0 ? 0 : 1;
}
