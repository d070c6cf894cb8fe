// The functions that only read (statistics, export, duplicates, check) on a
// catalog that cannot be written: a read-only bind mount, and a folder the
// user may not write in (run as an unprivileged user when the test runs as
// root, whom the permissions would not stop). They read every file
// read-only, need no lock file where none can be made, and still honour a
// lock another program holds.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "catalog_gen.h"
#include "harness/processes.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;

const std::string kUtility = VELLORA_BUILD_DIR "/utility";

std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename());
  return out;
}

// Runs `args` as the user `uid` (as this process's user for -1); standard
// output in `output`, the status.
ToolResult RunAs(uid_t uid, gid_t gid, const std::vector<std::string>& args) {
  RunSetup setup;
  setup.uid = uid;
  setup.gid = gid;
  return RunProgram(args, setup);
}

const std::vector<std::vector<std::string>>& ReadingCommands() {
  static const std::vector<std::vector<std::string>> list = {
      {"--stats"}, {"--stats", "--csv"}, {"--export-csv", "-"}, {"--duplicates", "-"}, {"--check"}};
  return list;
}

struct Catalog {
  TempDir root{"vellora-readonly-medium"};
  fs::path dir = root.path / "catalog";
  Catalog() {
    fs::permissions(root.path, fs::perms(0755));
    fs::create_directory(dir);
    tools::CatalogPlan plan;
    plan.dir = dir.string();
    plan.entries = 500;
    plan.level = 3;
    plan.deleteEvery = 9;
    tools::WriteCatalog(plan);
    EXPECT_EQ(RunTool({kUtility, "--dir", dir.string(), "--rebuild", "--index", "on"}).status, 0);
    fs::remove(dir / "MUSIC.LCK");  // a medium written once, without one
  }
  ~Catalog() { fs::permissions(dir, fs::perms(0755)); }
  // What each command prints on the catalog as it stands, writable.
  std::vector<ToolResult> Expected() const {
    std::vector<ToolResult> out;
    for (const auto& c : ReadingCommands()) {
      std::vector<std::string> args = {kUtility, "--dir", dir.string()};
      args.insert(args.end(), c.begin(), c.end());
      out.push_back(RunTool(args));
    }
    return out;
  }
};

void ExpectReadsAsWritable(const Catalog& c, const fs::path& readOnly, uid_t uid, gid_t gid,
                           const std::vector<ToolResult>& expected,
                           const std::string& program = kUtility) {
  const std::set<std::string> before = Names(readOnly);
  for (size_t i = 0; i < ReadingCommands().size(); ++i) {
    const std::vector<std::string>& command = ReadingCommands()[i];
    SCOPED_TRACE(command[0]);
    std::vector<std::string> args = {program, "--dir", readOnly.string()};
    args.insert(args.end(), command.begin(), command.end());
    const ToolResult r = RunAs(uid, gid, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.status, expected[i].status);
    // The check names the catalog's folder; the rest must be the same.
    if (command[0] != "--check") {
      EXPECT_EQ(r.output, expected[i].output);
    }
    EXPECT_FALSE(r.output.empty());
  }
  EXPECT_EQ(Names(readOnly), before) << "nothing was made";
  (void)c;
}

TEST(ReadOnlyMedium, TheReadingFunctionsWorkOnAReadOnlyMountAndHonourAHeldLock) {
  Catalog c;
  const std::vector<ToolResult> expected = c.Expected();
  fs::remove(c.dir / "MUSIC.LCK");
  const fs::path ro = c.root.path / "mounted";
  fs::create_directory(ro);
  if (::mount(c.dir.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "no bind mount can be made here";
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{ro};
  ASSERT_EQ(::mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
  ASSERT_NE(::access(ro.c_str(), W_OK), 0);
  ExpectReadsAsWritable(c, ro, uid_t(-1), gid_t(-1), expected);

  // With a lock file there, the lock is taken: another program holding it
  // keeps the reading functions off.
  const int fd = ::open((c.dir / "MUSIC.LCK").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  for (const auto& command : ReadingCommands()) {
    SCOPED_TRACE(command[0]);
    std::vector<std::string> args = {kUtility, "--dir", ro.string()};
    args.insert(args.end(), command.begin(), command.end());
    ToolResult r = RunTool(args, true);
    EXPECT_NE(r.status, 0);
    for (char& ch : r.output) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(r.output.find("in use by another program"), std::string::npos) << r.output;
  }
  ::close(fd);
}

TEST(ReadOnlyMedium, TheReadingFunctionsWorkInAFolderTheUserMayNotWriteIn) {
  Catalog c;
  const std::vector<ToolResult> expected = c.Expected();
  fs::remove(c.dir / "MUSIC.LCK");
  uid_t uid = uid_t(-1);
  gid_t gid = gid_t(-1);
  if (::geteuid() == 0) {
    // Root writes anywhere: the programs run as a user the folder refuses.
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no unprivileged user to run as";
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
  }
  // The build may lie in a folder the user may not enter (a clone made in
  // a private temporary folder): the user runs a copy beside the catalog.
  std::string program = kUtility;
  if (uid != uid_t(-1)) {
    program = (c.root.path / "utility").string();
    fs::copy_file(kUtility, program);
    fs::permissions(program, fs::perms(0755));
  }
  fs::permissions(c.dir, fs::perms(0555));
  if (uid != uid_t(-1)) {
    const ToolResult probe = RunAs(uid, gid, {"/bin/sh", "-c", "touch \"$0\"/PROBE", c.dir});
    if (probe.status == 0 || fs::exists(c.dir / "PROBE"))
      GTEST_SKIP() << "the folder's permissions do not stop the user";
  }
  ExpectReadsAsWritable(c, c.dir, uid, gid, expected, program);
}

}  // namespace
}  // namespace vellora::test
