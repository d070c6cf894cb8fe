// The installed programs: `cmake --install` into a temporary prefix and the
// Debian package unpacked with dpkg-deb, each run from where it landed. The
// catalog must reach its own installed utilities program through main menu
// option 4, and the utilities program must start the installed catalog again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness/processes.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;

const std::string kBuild = VELLORA_BUILD_DIR;

// What an install under `prefix` must hold, and that it runs from there.
void ExpectInstalledAndRunning(const fs::path& prefix, const std::string& name) {
  for (const char* file : {"bin/vellora", "bin/vellora-utility", "libexec/vellora/utility",
                           "share/man/man1/vellora.1.gz", "share/man/man1/vellora-utility.1.gz",
                           "share/bash-completion/completions/vellora",
                           "share/bash-completion/completions/vellora-utility",
                           "share/doc/vellora/README.md", "share/doc/vellora/LICENSE"})
    EXPECT_TRUE(fs::exists(prefix / file)) << file;
  EXPECT_TRUE(fs::is_symlink(prefix / "bin/vellora-utility"));

  ToolResult version = RunTool({(prefix / "bin/vellora").string(), "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output.rfind("vellora " + std::string(VELLORA_VERSION) + "\n", 0), 0u)
      << version.output;
  EXPECT_NE(version.output.find("Copyright (c) 2026 the Vellora authors"), std::string::npos);
  ToolResult utility = RunTool({(prefix / "bin/vellora-utility").string(), "--version"});
  EXPECT_EQ(utility.status, 0);
  EXPECT_EQ(utility.output.rfind("vellora-utility ", 0), 0u) << utility.output;

  ASSERT_TRUE(OnPath("tmux")) << "tmux is not installed";
  TempDir catalog("vellora-installed-catalog");
  TmuxSession tmux("vellora-" + name + "-" + std::to_string(::getpid()), "installed");
  ASSERT_TRUE(tmux.Start(catalog.path, (prefix / "bin/vellora").string() + "; sleep 30"));
  std::string pane = tmux.WaitFor(" INDEX [ OFF ]");
  ASSERT_NE(pane.find(" <4> Library Utilities"), std::string::npos) << pane;
  tmux.Keys("4");
  pane = tmux.WaitFor(" LIBRARY UTILITIES ");
  ASSERT_NE(pane.find("CATALOG FILE:   MUSIC.DAT"), std::string::npos) << pane;
  // The utilities program started is the installed one: the installed
  // catalog looks for it under the prefix and nowhere in the build tree.
  tmux.Keys("3");
  pane = tmux.WaitFor(" <1> Make New Entries");
  EXPECT_NE(pane.find(" INDEX [ OFF ]"), std::string::npos) << pane;
  tmux.Keys("F10");
  pane = tmux.WaitFor("V E L L O R A   Finished");
  EXPECT_NE(pane.find("V E L L O R A   Finished"), std::string::npos) << pane;
}

TEST(Install, IntoAPrefixRunsFromThere) {
  TempDir prefix("vellora-prefix");
  ToolResult r = RunTool({"cmake", "--install", kBuild, "--prefix", prefix.path.string()}, true);
  ASSERT_EQ(r.status, 0) << r.output;
  ExpectInstalledAndRunning(prefix.path, "prefix");
}

TEST(Install, TheDebianPackageDependsOnItsLibrariesAloneAndRunsUnpacked) {
  TempDir work("vellora-deb");
  ToolResult r =
      RunTool({"cpack", "--config", kBuild + "/CPackConfig.cmake", "-B", work.path.string()}, true);
  ASSERT_EQ(r.status, 0) << r.output;
  fs::path deb;
  for (const auto& entry : fs::directory_iterator(work.path))
    if (entry.path().extension() == ".deb") deb = entry.path();
  ASSERT_FALSE(deb.empty()) << r.output;

  ToolResult depends = RunTool({"dpkg-deb", "--field", deb.string(), "Depends"});
  ASSERT_EQ(depends.status, 0);
  EXPECT_NE(depends.output.find("libncursesw"), std::string::npos) << depends.output;
  EXPECT_NE(depends.output.find("zlib1g"), std::string::npos) << depends.output;
  for (const char* testOnly : {"gtest", "gmock", "sqlite", "tmux", "perl", "groff", "xbase"})
    EXPECT_EQ(depends.output.find(testOnly), std::string::npos) << depends.output;

  fs::path root = work.path / "root";
  ASSERT_EQ(RunTool({"dpkg-deb", "-x", deb.string(), root.string()}).status, 0);
  ExpectInstalledAndRunning(root / "usr", "deb");
}

// Without the tests only the two programs are configured, and nothing of
// the test tools is looked for: a missing GTest or SQLite would fail here.
TEST(Install, TheProgramsAloneNeedNoTestTools) {
  TempDir build("vellora-program-only");
  ToolResult r = RunTool({"cmake", "-S", VELLORA_SOURCE_DIR, "-B", build.path.string(), "-G",
                          "Ninja", "-DVELLORA_TESTS=OFF", "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON",
                          "-DCMAKE_DISABLE_FIND_PACKAGE_SQLite3=ON"},
                         true);
  ASSERT_EQ(r.status, 0) << r.output;
  ToolResult targets = RunTool({"ninja", "-C", build.path.string(), "-t", "targets", "all"});
  ASSERT_EQ(targets.status, 0);
  EXPECT_NE(targets.output.find("\nvellora: "), std::string::npos) << targets.output;
  EXPECT_NE(targets.output.find("\nutility: "), std::string::npos) << targets.output;
  for (const char* other : {"_tests:", "_bench:", "gen_catalog:", "harness"})
    EXPECT_EQ(targets.output.find(other), std::string::npos) << other;
}

}  // namespace
}  // namespace vellora::test
