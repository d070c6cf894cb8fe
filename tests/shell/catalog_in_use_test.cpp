// One program per catalog: a second run of the program, or the utilities
// program, on a catalog that is open is refused with its message and changes
// nothing; closing or leaving the catalog frees it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "harness/catalog_seed.h"
#include "harness/harness.h"
#include "harness/processes.h"
#include "session/session.h"
#include "storage/catalog_lock.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;

const std::string kUtility = VELLORA_BUILD_DIR "/utility";
const std::string kCatalog = VELLORA_BUILD_DIR "/vellora";

std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    files[e.path().filename().string()] = {std::istreambuf_iterator<char>(in), {}};
  }
  return files;
}

HarnessOptions In(const fs::path& dir) {
  return HarnessOptions{.pageCount = 4, .dir = dir.string(), .start = true};
}

TEST(CatalogInUse, ASecondProgramIsRefusedAndChangesNothing) {
  TempDir d;
  Harness first(In(d.path));
  first.Type("1");
  first.Type("ABC{Down}A TITLE{F5}");
  first.Type("{Esc}");  // an entry saved and the count stored
  ASSERT_EQ(first.Text(5, 28, 22), " <1> Make New Entries ") << first.Dump();
  const auto before = Snapshot(d.path);

  Harness second(In(d.path));
  EXPECT_EQ(second.Text(1, 1, 52), "THE CATALOG MUSIC IS IN USE BY ANOTHER PROGRAM.     ");
  EXPECT_EQ(second.Text(3, 1, 24), "Push any key to exit... ");
  second.Type("x");
  EXPECT_TRUE(second.finished());
  EXPECT_EQ(second.exitStatus(), 1);
  EXPECT_EQ(second.session().refusedCatalog, "MUSIC");
  EXPECT_EQ(Snapshot(d.path), before);

  // The utilities program's functions are refused the same way.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--rebuild"}, {"--index", "off"}}) {
    args.insert(args.begin(), {kUtility, "--dir", d.path.string()});
    ToolResult r = RunTool(args, true);
    EXPECT_EQ(r.status, 1) << args[3];
    EXPECT_NE(r.output.find("the catalog MUSIC is in use by another program"), std::string::npos)
        << r.output;
  }
  EXPECT_EQ(Snapshot(d.path), before);

  // Once the first program has ended, the catalog is free again.
  first.Type("{Esc}");
  ASSERT_TRUE(first.finished());
  ToolResult r = RunTool({kUtility, "--dir", d.path.string(), "--rebuild"}, true);
  EXPECT_EQ(r.status, 0) << r.output;
  Harness third(In(d.path));
  EXPECT_EQ(third.Text(5, 28, 22), " <1> Make New Entries ");
}

// A change of catalog gives up the old one and holds the new one; handing
// over to the utilities program frees the catalog for it.
TEST(CatalogInUse, TheLockFollowsTheCatalogInUse) {
  TempDir d;
  PathResolver paths(d.path.string());
  auto lockable = [&](const char* name) {
    storage::CatalogLock probe;
    return probe.Acquire(paths, storage::DeriveFileNames(name));
  };
  Harness h(In(d.path));
  EXPECT_FALSE(lockable("MUSIC.DAT"));
  h.Type("5JAZZ{Enter}");
  ASSERT_EQ(h.session().shell.names.catalogName, "JAZZ");
  EXPECT_TRUE(lockable("MUSIC.DAT"));
  EXPECT_FALSE(lockable("JAZZ.DAT"));
  h.Type("4");
  ASSERT_TRUE(h.finished());
  EXPECT_FALSE(h.session().execProgram.empty());
  EXPECT_TRUE(lockable("JAZZ.DAT"));
}

// A catalog whose name is refused (a digit before the ".") is never
// locked, so no lock file is left for it: not by the catalog program, which
// sends the user to the name prompt, nor by the utilities program's
// functions that need index names.
TEST(CatalogInUse, ARefusedCatalogNameLeavesNoFile) {
  TempDir d;
  {
    std::ofstream settings(d.path / "QUIRAN.FRC", std::ios::binary);
    const std::vector<uint8_t> bytes = SettingsSeed{.catalogFileName = "ROCK2.DAT"}.File();
    settings.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  std::ofstream(d.path / "ROCK2.DAT").close();
  const auto before = Snapshot(d.path);

  Harness h(In(d.path));
  EXPECT_EQ(h.Text(7, 1, 38), "Numbers may not be used in a filename.") << h.Dump();
  EXPECT_EQ(Snapshot(d.path), before);
  h.Type("x");
  EXPECT_EQ(h.Text(3, 1, 34), "Enter drive and file name to use: ");
  EXPECT_EQ(Snapshot(d.path), before);
  h.Type("{F10}");  // leaves the prompt, the name unchanged
  h.Type("{Esc}");
  ASSERT_TRUE(h.finished());
  EXPECT_EQ(Snapshot(d.path), before);

  for (std::vector<std::string> args : {std::vector<std::string>{"--rebuild"}, {"--index", "on"}}) {
    args.insert(args.begin(), {kUtility, "--dir", d.path.string()});
    ToolResult r = RunTool(args, true);
    EXPECT_EQ(r.status, 1) << args[3] << r.output;
    EXPECT_EQ(Snapshot(d.path), before) << args[3];
  }
}

// In a terminal: the second program shows the message, ends with status 1
// and says why on its standard error.
TEST(CatalogInUse, RefusedInATerminal) {
  ASSERT_TRUE(OnPath("tmux")) << "tmux is not installed";
  TempDir d;
  TmuxSession one("vellora-lock1-" + std::to_string(::getpid()), "one");
  TmuxSession two("vellora-lock2-" + std::to_string(::getpid()), "two");
  ASSERT_TRUE(one.Start(d.path, kCatalog));
  one.WaitFor("<1> Make New Entries");
  ASSERT_TRUE(two.Start(d.path, kCatalog + "; echo status=$?; sleep 30"));
  std::string pane = two.WaitFor("IN USE BY ANOTHER PROGRAM.");
  EXPECT_NE(pane.find("THE CATALOG MUSIC IS IN USE BY ANOTHER PROGRAM."), std::string::npos)
      << pane;
  two.Keys("Enter");
  pane = two.WaitFor("status=");
  EXPECT_NE(pane.find("vellora: the catalog MUSIC is in use by another program"), std::string::npos)
      << pane;
  EXPECT_NE(pane.find("status=1"), std::string::npos) << pane;
  // The utilities program's screen is refused the same way.
  TmuxSession three("vellora-lock3-" + std::to_string(::getpid()), "three");
  ASSERT_TRUE(three.Start(d.path, kUtility + "; echo status=$?; sleep 30"));
  pane = three.WaitFor("IN USE BY ANOTHER PROGRAM.");
  EXPECT_NE(pane.find("THE CATALOG MUSIC IS IN USE BY ANOTHER PROGRAM."), std::string::npos)
      << pane;
  three.Keys("Enter");
  pane = three.WaitFor("status=");
  EXPECT_NE(pane.find("status=1"), std::string::npos) << pane;
  EXPECT_NE(pane.find("utility: the catalog MUSIC is in use by another program"), std::string::npos)
      << pane;
  EXPECT_EQ(pane.find("<1> Make New Entries"), std::string::npos) << "the catalog was started";

  pane = one.Capture();
  EXPECT_NE(pane.find("<1> Make New Entries"), std::string::npos) << pane;
}

}  // namespace
}  // namespace vellora::test
