// The installed programs: `cmake --install` into a temporary prefix and the
// Debian package unpacked with dpkg-deb, each run from where it landed. The
// catalog must reach its own installed utilities program through main menu
// option 4, and the utilities program must start the installed catalog again.
// The package itself must pass lintian, depend on what its programs link and
// say its true size.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness/processes.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;

const std::string kBuild = VELLORA_BUILD_DIR;

// What an install under `prefix` must hold besides `docs` (the licence and
// such, in share/doc/vellora), and that it runs from there.
void ExpectInstalledAndRunning(const fs::path& prefix, const std::string& name,
                               const std::vector<std::string>& docs) {
  for (const char* file :
       {"bin/vellora", "bin/vellora-utility", "libexec/vellora/utility",
        "share/man/man1/vellora.1.gz", "share/man/man1/vellora-utility.1.gz",
        "share/bash-completion/completions/vellora",
        "share/bash-completion/completions/vellora-utility", "share/doc/vellora/README.md"})
    EXPECT_TRUE(fs::exists(prefix / file)) << file;
  for (const std::string& doc : docs)
    EXPECT_TRUE(fs::exists(prefix / "share/doc/vellora" / doc)) << doc;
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
  ExpectInstalledAndRunning(prefix.path, "prefix", {"LICENSE"});
  // The Debian documents belong to the package alone.
  EXPECT_FALSE(fs::exists(prefix.path / "share/doc/vellora/copyright"));
}

// The package made by `cpack` from the build, once for all the tests below.
class DebianPackage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    work_ = new TempDir("vellora-deb");
    ToolResult r = RunTool(
        {"cpack", "--config", kBuild + "/CPackConfig.cmake", "-B", work_->path.string()}, true);
    cpackOutput_ = r.output;
    for (const auto& entry : fs::directory_iterator(work_->path))
      if (entry.path().extension() == ".deb") deb_ = entry.path();
  }
  static void TearDownTestSuite() {
    delete work_;
    work_ = nullptr;
  }
  void SetUp() override { ASSERT_FALSE(deb_.empty()) << cpackOutput_; }

  static std::string Field(const std::string& name) {
    ToolResult r = RunTool({"dpkg-deb", "--field", deb_.string(), name});
    EXPECT_EQ(r.status, 0) << name;
    while (!r.output.empty() && r.output.back() == '\n') r.output.pop_back();
    return r.output;
  }
  // The package's files, unpacked under a new folder of the work folder.
  static fs::path Unpacked(const std::string& folder) {
    fs::path root = work_->path / folder;
    EXPECT_EQ(RunTool({"dpkg-deb", "-x", deb_.string(), root.string()}).status, 0);
    return root;
  }

  static TempDir* work_;
  static fs::path deb_;
  static std::string cpackOutput_;
};

TempDir* DebianPackage::work_ = nullptr;
fs::path DebianPackage::deb_;
std::string DebianPackage::cpackOutput_;

// "a (>= 1), b" as {"a (>= 1)", "b"}.
std::set<std::string> Relations(const std::string& field) {
  std::set<std::string> out;
  std::stringstream in(field);
  std::string item;
  while (std::getline(in, item, ',')) {
    size_t first = item.find_first_not_of(' ');
    size_t last = item.find_last_not_of(' ');
    if (first != std::string::npos) out.insert(item.substr(first, last - first + 1));
  }
  return out;
}

bool IsElf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string magic(4, '\0');
  in.read(magic.data(), 4);
  return in && magic == std::string("\x7f") + "ELF";
}

std::string Readme() {
  std::ifstream in(std::string(VELLORA_SOURCE_DIR) + "/README.md");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Depends holds what dpkg-shlibdeps finds the package's programs to need,
// nothing more or less, whatever libraries they come to link; the terminal
// library is among them and no test tool is. The README names each package.
TEST_F(DebianPackage, DependsOnWhatItsProgramsLink) {
  fs::path root = Unpacked("depends");
  std::vector<std::string> binaries;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() && !entry.is_symlink() && IsElf(entry.path()))
      binaries.push_back(entry.path().string());
  ASSERT_GE(binaries.size(), 2u);

  // dpkg-shlibdeps reads debian/control in the folder it runs in.
  fs::create_directories(work_->path / "shlibs/debian");
  std::ofstream(work_->path / "shlibs/debian/control").close();
  std::vector<std::string> args = {"env", "-C", (work_->path / "shlibs").string(), "dpkg-shlibdeps",
                                   "-O"};
  args.insert(args.end(), binaries.begin(), binaries.end());
  ToolResult shlibs = RunTool(args);
  ASSERT_EQ(shlibs.status, 0) << shlibs.output;
  const std::string prefix = "shlibs:Depends=";
  ASSERT_EQ(shlibs.output.rfind(prefix, 0), 0u) << shlibs.output;
  std::string linked = shlibs.output.substr(prefix.size());
  linked = linked.substr(0, linked.find('\n'));

  const std::string depends = Field("Depends");
  EXPECT_EQ(Relations(depends), Relations(linked)) << depends << "\n" << linked;
  EXPECT_NE(depends.find("libncursesw"), std::string::npos) << depends;
  for (const char* testOnly : {"gtest", "gmock", "sqlite", "tmux", "perl", "groff", "xbase"})
    EXPECT_EQ(depends.find(testOnly), std::string::npos) << depends;

  std::string text = Readme();
  size_t installing = text.find("\n## Installing\n");
  ASSERT_NE(installing, std::string::npos);
  text = text.substr(installing, text.find("\n## ", installing + 1) - installing);
  for (const std::string& relation : Relations(depends)) {
    std::string package = relation.substr(0, relation.find(' '));
    EXPECT_NE(text.find("`" + package + "`"), std::string::npos)
        << "the README's Installing does not name " << package;
  }
}

// Installed-Size as dpkg counts it: the bytes of the files and of the
// symbolic links themselves, and 1 KiB for each folder, in KiB rounded up.
TEST_F(DebianPackage, SaysItsTrueInstalledSize) {
  fs::path root = Unpacked("size");
  uintmax_t bytes = 1024;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_symlink())
      bytes += fs::read_symlink(entry.path()).string().size();
    else if (entry.is_directory())
      bytes += 1024;
    else
      bytes += entry.file_size();
  }
  EXPECT_EQ(Field("Installed-Size"), std::to_string((bytes + 1023) / 1024));
}

// No error and no warning, nor the notes that the binaries are not hardened
// (unless built without the flags, as the sanitizer build is) or carry
// sections a package strips.
TEST_F(DebianPackage, PassesLintian) {
  ASSERT_TRUE(OnPath("lintian")) << "lintian is not installed; scripts/deps installs it";
  ToolResult r = RunTool({"lintian", "--fail-on", "error,warning", "--display-info",
                          "--tag-display-limit", "0", deb_.string()});
  EXPECT_EQ(r.status, 0) << r.output;
  std::stringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
    EXPECT_NE(line.rfind("W: ", 0), 0u) << line;
    for (const char* tag : {"hardening-", "binary-has-unneeded-section", "unstripped"})
      if (VELLORA_HARDENED || std::string(tag) != "hardening-") {
        EXPECT_EQ(line.find(tag), std::string::npos) << line;
      }
  }
  // The maintainer is the project's contact, as the README names it.
  std::string maintainer = Field("Maintainer");
  size_t open = maintainer.find(" <");
  ASSERT_NE(open, std::string::npos) << maintainer;
  EXPECT_NE(Readme().find(maintainer.substr(open + 2, maintainer.size() - open - 3)),
            std::string::npos)
      << maintainer;
}

TEST_F(DebianPackage, RunsUnpacked) {
  fs::path root = Unpacked("root");
  ExpectInstalledAndRunning(root / "usr", "deb", {"copyright", "changelog.gz"});
  // The copyright file holds the licence; it is not shipped twice.
  EXPECT_FALSE(fs::exists(root / "usr/share/doc/vellora/LICENSE"));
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
