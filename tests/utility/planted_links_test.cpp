// Links planted by someone else at every name the utilities program writes
// beside the catalog (its temporaries, markers, intents, journal and lock
// file, its snapshots' names, the names they used to have, and those made
// of the program's own process id) change nothing outside the catalog: the
// program writes its files, never through the links, and still does its
// work.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "catalog_gen.h"
#include "harness/processes.h"
#include "storage/codec.h"
#include "storage/layout.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;

const std::string kUtility = VELLORA_BUILD_DIR "/utility";

// Everything under a folder: names with their bytes and modes.
std::map<std::string, std::pair<std::string, unsigned>> Contents(const fs::path& dir) {
  std::map<std::string, std::pair<std::string, unsigned>> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string bytes;
    if (e.is_regular_file()) {
      std::vector<uint8_t> b = ReadBytes(e.path());
      bytes.assign(b.begin(), b.end());
    }
    out[fs::relative(e.path(), dir)] = {bytes, unsigned(e.symlink_status().permissions())};
  }
  return out;
}

// The names a run may write beside the catalog NAME, now and as they were
// named before (FILE.tmp<pid>, FILE.tmp<pid>_<n>), for the process `pid`.
std::vector<std::string> NamesBeside(const std::string& name, const std::string& output,
                                     pid_t pid) {
  const std::string p = std::to_string(pid);
  std::vector<std::string> names = {output + ".tmp" + p};
  for (const char* ext : {".LCK", ".JNL", ".SET", ".IMP", ".LON", ".MOV"}) {
    names.push_back(name + ext);
    names.push_back(name + ext + ".tmp" + p);
  }
  const std::string stem = name + std::string(name.size() < 6 ? 6 - name.size() : 0, 'X');
  for (const std::string& i : {stem + "01", stem + "02", stem + "03"}) {
    for (const std::string& n : {i + ".NEW", i + ".RUN", i + ".NDX.tmp" + p + "_0",
                                 i + ".NEW.tmp" + p + "_0", i + ".NDX.tmp" + p, i + ".NEW.tmp" + p})
      names.push_back(n);
  }
  return names;
}

// The names a snapshot of the catalog NAME written in the next seconds may
// take in its BACKUP folder, and those of a restore beside the catalog,
// now and as they were named before.
std::vector<std::string> SnapshotNames(const std::string& name) {
  std::vector<std::string> names = {name + ".RST"};
  for (const char* ext : {".DAT", ".DA2", ".DA3", ".FRC"})
    names.push_back(name + ext + ".RESTORING");
  names.push_back("QUIRAN.FRC.RESTORING");
  const std::time_t now = std::time(nullptr);
  for (int s = 0; s < 6; ++s) {
    const std::time_t t = now + s;
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    for (const std::string& n :
         {"BACKUP/" + name + "-" + stamp + ".TAR", "BACKUP/" + name + "-" + stamp + "-2.TAR"}) {
      names.push_back(n);
      names.push_back(n + ".WRITING");
    }
  }
  return names;
}

struct Rig {
  TempDir root{"vellora-planted"};
  fs::path catalog = root.path / "catalog";
  fs::path outside = root.path / "outside";
  fs::path rows = root.path / "rows.csv";

  Rig() {
    fs::create_directories(catalog);
    fs::create_directories(outside);
    const fs::path source = root.path / "source";
    fs::create_directories(source);
    tools::CatalogPlan plan;
    plan.dir = source.string();
    plan.entries = 12000;
    plan.seed = 3;
    tools::WriteCatalog(plan);
    EXPECT_EQ(RunTool({kUtility, "--dir", source.string(), "--export-csv", rows.string()}).status,
              0);
    plan.dir = catalog.string();
    plan.entries = 400;
    plan.seed = 4;
    tools::WriteCatalog(plan);
    // The want list beside it, for a move.
    plan.name = "WANTS";
    plan.entries = 20;
    plan.writeSettings = false;
    tools::WriteCatalog(plan);
    EXPECT_EQ(RunTool({kUtility, "--dir", catalog.string(), "--rebuild", "--index", "on"}).status,
              0);
    fs::remove(catalog / "MUSIC.LCK");
  }

  // Links at every name: half to files outside that exist, half to names
  // outside that do not (which must not be made).
  void Plant(const std::vector<std::string>& names) {
    for (const std::string& n : names) {
      // A file of the catalog's own stays: no one else could replace it.
      std::error_code ec;
      if (fs::exists(fs::symlink_status(catalog / n)) && !fs::is_symlink(catalog / n)) continue;
      const fs::path target = outside / ("target-" + std::to_string(planted));
      if (planted++ % 2 == 0) WriteBytes(target, {'k', 'e', 'e', 'p'});
      fs::remove(catalog / n, ec);
      fs::create_symlink(target, catalog / n);
    }
  }
  int planted = 0;
};

TEST(PlantedLinks, NothingOutsideTheCatalogChangesAndEveryCommandStillWorks) {
  struct Command {
    const char* name;
    std::vector<std::string> args;
    int status = 0;
    std::function<void()> before = nullptr;  // what the command is to find
  };
  Rig rig;
  const std::string out = (rig.catalog / "OUT.CSV").string();
  // A snapshot to restore at the end, taken before anything is planted.
  const fs::path snapshots = rig.root.path / "snapshots";
  ASSERT_EQ(
      RunTool({kUtility, "--dir", rig.catalog.string(), "--backup", snapshots.string()}).status, 0);
  const std::string snapshot = fs::directory_iterator(snapshots)->path().string();
  fs::create_directory(rig.catalog / "BACKUP");
  // An entry count the repair has to mend.
  auto wrongCount = [&] {
    std::vector<uint8_t> control = ReadBytes(rig.catalog / "MUSIC.FRC");
    storage::PutDouble(std::span<uint8_t>(control).first(storage::control::kRecordLength),
                       storage::control::kEntryCount, 3);
    WriteBytes(rig.catalog / "MUSIC.FRC", control);
  };
  const std::vector<Command> commands = {
      {"export", {"--export-csv", out}},
      {"duplicates", {"--duplicates=" + (rig.catalog / "DUPS.DOC").string()}},
      {"rebuild", {"--rebuild"}},
      {"import, keys added one by one", {"--import-csv", (rig.root.path / "few.csv").string()}},
      {"import, indexes rebuilt", {"--import-csv", rig.rows.string()}},
      {"a loan", {"--lend", "3", "--to", "ALICE"}},
      {"a return", {"--return", "3"}},
      {"a move from the want list", {"--move", "2", "--from", "WANTS", "--to", "MUSIC"}},
      // Links where a stopped rebuild's temporaries would lie are swept
      // as the check starts, like those leftovers: it finds nothing.
      {"check", {"--check"}},
      {"backup", {"--backup"}},
      {"repair", {"--repair"}, 0, wrongCount},
      {"restore", {"--restore", snapshot}},
  };
  {
    // The first 300 rows, whose keys the import adds one by one.
    std::vector<uint8_t> all = ReadBytes(rig.rows);
    size_t at = 0;
    for (int line = 0; line <= 300; ++line)
      at = size_t(std::find(all.begin() + long(at), all.end(), '\n') - all.begin()) + 1;
    all.resize(at);
    WriteBytes(rig.root.path / "few.csv", all);
  }
  for (const Command& c : commands) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {kUtility, "--dir", rig.catalog.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::map<std::string, std::pair<std::string, unsigned>> before;
    if (c.before) c.before();
    // The links are planted once the process id that names some
    // temporaries is known, before the utility runs.
    RunSetup setup;
    setup.collect = RunSetup::Collect::kErrors;
    setup.beforeStart = [&](pid_t pid) {
      rig.Plant(SnapshotNames("MUSIC"));
      rig.Plant(NamesBeside("MUSIC", out, pid));
      rig.Plant(NamesBeside("WANTS", (rig.catalog / "DUPS.DOC").string(), pid));
      before = Contents(rig.outside);
    };
    const ToolResult r = RunProgram(args, setup);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_EQ(Contents(rig.outside), before);
  }
  // The work was done: the snapshots are there, the catalog is the one the
  // first snapshot held, and it is sound once the links are taken away.
  int written = 0;
  for (const auto& e : fs::directory_iterator(rig.catalog / "BACKUP"))
    if (e.is_symlink())
      fs::remove(e.path());
    else
      written += e.path().extension() == ".TAR";
  EXPECT_GE(written, 3) << "the backup, the repair's and the restore's own";
  for (const auto& e : fs::directory_iterator(rig.catalog))
    if (e.is_symlink()) fs::remove(e.path());
  const ToolResult check = RunTool({kUtility, "--dir", rig.catalog.string(), "--check"});
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_NE(check.output.find("400 entries"), std::string::npos) << check.output;
}

}  // namespace
}  // namespace vellora::test
