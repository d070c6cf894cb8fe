// An import is all or nothing: a disk that fills up while it writes (a real
// small file system, or where none can be mounted, a limit on the size of
// a file) leaves the catalog as it was, with the indexes holding the keys
// they held, nothing left beside it, and a message that says so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "catalog_gen.h"
#include "harness/index_walk.h"
#include "harness/processes.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
using FileMap = std::map<std::string, std::vector<uint8_t>>;

const std::string kUtility = VELLORA_BUILD_DIR "/utility";

FileMap Snapshot(const fs::path& dir) {
  FileMap out;
  for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename()] = ReadBytes(e.path());
  return out;
}

bool IsIndex(const std::string& name) {
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".NDX") == 0;
}

IndexKeys SortedKeys(const fs::path& p) {
  IndexKeys k = WalkIndexFile(p);
  std::sort(k.begin(), k.end());
  return k;
}

TEST(ImportAllOrNothing, AFullDiskDuringAnImportLeavesTheCatalogAsItWas) {
  TempDir work{"vellora-import-full"};
  // The rows: an export of another catalog of 12,000 entries.
  const fs::path source = work.path / "source";
  fs::create_directory(source);
  tools::CatalogPlan plan;
  plan.dir = source.string();
  plan.entries = 12000;
  plan.seed = 7;
  tools::WriteCatalog(plan);
  const fs::path rows = work.path / "rows.csv";
  ASSERT_EQ(RunTool({kUtility, "--dir", source.string(), "--export-csv", rows.string()}).status, 0);
  const fs::path some = work.path / "some.csv";
  {
    // The first 5,000 rows, keys added one by one.
    std::vector<uint8_t> all = ReadBytes(rows);
    size_t at = 0;
    for (int line = 0; line <= 5000; ++line)
      at = size_t(std::find(all.begin() + long(at), all.end(), '\n') - all.begin()) + 1;
    all.resize(at);
    WriteBytes(some, all);
  }

  struct Case {
    const char* name;
    bool indexing;
    const fs::path& file;
    uint64_t room;  // bytes free beside the catalog
    // How the message begins: nothing was imported, and why.
    const char* says;
  } cases[] = {
      {"while the checked entries are kept aside", false, some, 256 << 10,
       "vellora-utility: THE TEMPORARY FILE OF THE CHECKED ENTRIES: No space left on device; "
       "NOTHING IMPORTED"},
      {"without the index feature, while writing the entries", false, some, 700 << 10,
       "vellora-utility: NOTHING WAS IMPORTED, THE CATALOG IS AS IT WAS: THE DISK IS FULL"},
      {"keys added one by one", true, some, 900 << 10,
       "vellora-utility: NOTHING WAS IMPORTED, THE CATALOG IS AS IT WAS: THE DISK IS FULL"},
      {"keys added one by one, the entries nearly in", true, some, 1100 << 10,
       "vellora-utility: NOTHING WAS IMPORTED, THE CATALOG IS AS IT WAS: THE DISK IS FULL"},
      {"indexes rebuilt at the end", true, rows, 2400 << 10,
       "vellora-utility: NOTHING WAS IMPORTED, THE CATALOG IS AS IT WAS: THE DISK IS FULL"},
  };
  bool mountedAny = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The catalog: 1,000 entries at ADVANCED, with its indexes.
    const fs::path seedDir = work.path / "seed";
    fs::remove_all(seedDir);
    fs::create_directory(seedDir);
    tools::CatalogPlan p;
    p.dir = seedDir.string();
    p.entries = 1000;
    tools::WriteCatalog(p);
    if (c.indexing) {
      ASSERT_EQ(RunTool({kUtility, "--dir", seedDir.string(), "--rebuild", "--index", "on"}).status,
                0);
    }
    uint64_t used = 0;
    for (const auto& e : fs::directory_iterator(seedDir))
      used += (e.file_size() + 4095) / 4096 * 4096;

    SmallDisk disk(work.path / "disk", used + c.room);
    uint64_t fileLimit = 0;
    if (!disk.mounted) {
      // No file system of its own: no file may grow past the room, which
      // only the writing of the entries themselves meets.
      if (c.indexing || c.room < (512 << 10)) continue;
      fileLimit = fs::file_size(seedDir / "MUSIC.DAT") + c.room;
    }
    mountedAny = mountedAny || disk.mounted;
    for (const auto& e : fs::directory_iterator(seedDir))
      fs::copy_file(e.path(), disk.dir / e.path().filename());
    FileMap before = Snapshot(disk.dir);
    before.erase("MUSIC.LCK");

    RunSetup setup;
    setup.collect = RunSetup::Collect::kErrors;
    setup.fileLimit = fileLimit;
    const ToolResult r =
        RunProgram({kUtility, "--dir", disk.dir.string(), "--import-csv", c.file.string()}, setup);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(r.output.rfind(c.says, 0), 0u) << r.output;

    FileMap after = Snapshot(disk.dir);
    after.erase("MUSIC.LCK");
    std::vector<std::string> names, namesBefore;
    for (const auto& [n, b] : after) names.push_back(n);
    for (const auto& [n, b] : before) namesBefore.push_back(n);
    EXPECT_EQ(names, namesBefore) << "nothing is left beside the catalog";
    for (const auto& [name, bytes] : before) {
      if (IsIndex(name))
        EXPECT_EQ(SortedKeys(disk.dir / name), SortedKeys(seedDir / name)) << name;
      else
        EXPECT_EQ(after[name], bytes) << name;
    }
    const ToolResult check = RunTool({kUtility, "--dir", disk.dir.string(), "--check"});
    EXPECT_EQ(check.status, 0) << check.output;
  }
  if (!mountedAny) std::cerr << "no tmpfs could be mounted: a limit on file size stood in\n";
}

}  // namespace
}  // namespace vellora::test
