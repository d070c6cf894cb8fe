// Where the utilities program's outputs go: the export, the duplicates report
// and the statistics written to a FIFO with a reader, through a symbolic
// link, and to /dev/null, by the command line as a person runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "catalog_gen.h"
#include "harness/processes.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;

const std::string kUtility = VELLORA_BUILD_DIR "/utility";

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads a FIFO from before the program opens it until the program has
// ended, so that a FIFO the program wrongly replaced gives a wrong result
// rather than a reader waiting for ever.
class FifoReader {
 public:
  explicit FifoReader(const fs::path& fifo)
      : fd_(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK)), thread_([this] { Loop(); }) {}
  ~FifoReader() {
    if (thread_.joinable()) Finish();
  }
  // Called once the writer has ended: what was read.
  std::string Finish() {
    ended_ = true;
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
    return text_;
  }

 private:
  void Loop() {
    for (;;) {
      const bool last = ended_;
      char b[65536];
      ssize_t n;
      while ((n = ::read(fd_, b, sizeof b)) > 0) text_.append(b, size_t(n));
      if (last || fd_ < 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  int fd_;
  std::atomic<bool> ended_{false};
  std::string text_;
  std::thread thread_;
};

struct Fixture {
  TempDir dir{"vellora-outputs"};
  fs::path catalog = dir.path / "catalog";
  Fixture() {
    fs::create_directory(catalog);
    tools::CatalogPlan plan;
    plan.dir = catalog.string();
    plan.entries = 3000;  // an export larger than a pipe holds
    plan.deleteEvery = 7;
    tools::WriteCatalog(plan);
  }
  std::vector<std::string> Args(std::vector<std::string> more) const {
    more.insert(more.begin(), {kUtility, "--dir", catalog.string()});
    return more;
  }
};

// One function of the command line: how it is pointed at an output, and the
// arguments that put the same output on standard output for comparison.
struct Command {
  const char* name;
  std::function<std::vector<std::string>(const std::string& out)> to;
  std::vector<std::string> toStdout;
};

const std::vector<Command>& Commands() {
  static const std::vector<Command> list = {
      {"export",
       [](const std::string& o) {
         return std::vector<std::string>{"--export-csv", o};
       },
       {"--export-csv", "-"}},
      {"duplicates",
       [](const std::string& o) { return std::vector<std::string>{"--duplicates=" + o}; },
       {"--duplicates", "-"}},
      // The statistics go to standard output: named as a person would.
      {"statistics CSV",
       [](const std::string& o) {
         return std::vector<std::string>{"--stats", "--csv", ">", o};
       },
       {"--stats", "--csv"}},
  };
  return list;
}

// Runs `c` into `out`: through standard output for a command that has no
// file of its own.
int RunCommand(const Fixture& f, const Command& c, const std::string& out) {
  std::vector<std::string> args = c.to(out);
  if (args.size() >= 2 && args[args.size() - 2] == ">") {
    args.resize(args.size() - 2);
    RunSetup setup;
    setup.outputFile = out;
    return RunProgram(f.Args(args), setup).status;
  }
  return RunTool(f.Args(args)).status;
}

TEST(Outputs, AFifoWithAReaderGetsTheWholeOutputAndStaysAFifo) {
  Fixture f;
  for (const Command& c : Commands()) {
    SCOPED_TRACE(c.name);
    const ToolResult expected = RunTool(f.Args(c.toStdout));
    ASSERT_EQ(expected.status, 0);
    ASSERT_GT(expected.output.size(), 1000u);
    const fs::path fifo = f.dir.path / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FifoReader reader(fifo);
    EXPECT_EQ(RunCommand(f, c, fifo.string()), 0);
    EXPECT_EQ(reader.Finish(), expected.output);
    struct stat st;
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    fs::remove(fifo);
  }
}

TEST(Outputs, ALinkKeepsItselfAndItsTargetIsReplacedKeepingItsMode) {
  Fixture f;
  fs::create_directory(f.dir.path / "elsewhere");
  for (const Command& c : Commands()) {
    SCOPED_TRACE(c.name);
    const ToolResult expected = RunTool(f.Args(c.toStdout));
    const fs::path target = f.dir.path / "elsewhere" / "real.out";
    const fs::path link = f.dir.path / "link.out";
    std::ofstream(target) << "old contents\n";
    fs::permissions(target, fs::perms(0600));
    fs::create_symlink("elsewhere/real.out", link);
    EXPECT_EQ(RunCommand(f, c, link.string()), 0);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Read(target), expected.output);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0600));
    fs::remove(link);
    fs::remove(target);
    // Nothing but the target was left beside it.
    EXPECT_TRUE(fs::is_empty(f.dir.path / "elsewhere"));
  }
}

TEST(Outputs, DevNullTakesEveryOutputAndStaysADevice) {
  // Only root could replace the device node, so only root shows it is not.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to show /dev/null is not replaced";
  Fixture f;
  for (const Command& c : Commands()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunCommand(f, c, "/dev/null"), 0);
    struct stat st;
    ASSERT_EQ(::lstat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
}

TEST(Outputs, ADirectoryIsRefusedWithAMessageAndStatus1) {
  Fixture f;
  fs::create_directory(f.dir.path / "folder");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--export-csv", (f.dir.path / "folder").string()},
        std::vector<std::string>{"--duplicates=" + (f.dir.path / "folder").string()}}) {
    SCOPED_TRACE(args[0]);
    const ToolResult r = RunTool(f.Args(args), true);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("vellora-utility: " + (f.dir.path / "folder").string() +
                            ": a directory; not written"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(fs::is_empty(f.dir.path / "folder"));
  }
}

// A disk with no room left (a small tmpfs filled up; /dev/full where no
// file system can be mounted): every output fails with a message and
// status 1, a file it would replace stays as it was, and nothing is left
// beside it.
TEST(Outputs, AFullDiskFailsEveryOutputWithAMessage) {
  Fixture f;
  const SmallDisk small(f.dir.path / "disk", 64 << 10);
  const fs::path& disk = small.dir;
  const bool mounted = small.mounted;
  const fs::path old = disk / "OLD";
  if (mounted) {
    std::ofstream(old) << "earlier\n";
    std::ofstream fill(disk / "FILLER");
    const std::string chunk(4096, 'f');
    while (fill.write(chunk.data(), std::streamsize(chunk.size()))) {
    }
  }
  const std::string out = mounted ? old.string() : "/dev/full";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool toStdout;
  };
  const Case cases[] = {
      {"CSV export", {"--export-csv", out}, false},
      {"web page", {"--export-html", out}, false},
      {"duplicates", {"--duplicates=" + out}, false},
      {"statistics CSV", {"--stats", "--csv"}, true},
      {"labels", {"--labels"}, true},
      {"check", {"--check"}, true},
      {"snapshot", {"--backup", mounted ? disk.string() : "/dev/full"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string errors;
    int status = 0;
    if (c.toStdout) {
      // As `> LISTING` opens it: a new file, given no room.
      RunSetup setup;
      setup.outputFile = mounted ? disk / "LISTING" : fs::path("/dev/full");
      const ToolResult r = RunProgram(f.Args(c.args), setup);
      status = r.status;
      errors = r.output;
    } else {
      const ToolResult r = RunTool(f.Args(c.args), true);
      status = r.status;
      errors = r.output;
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(errors.rfind("vellora-utility: ", 0), 0u) << errors;
    EXPECT_NE(errors.find("No space left on device"), std::string::npos) << errors;
    if (!mounted) continue;
    EXPECT_EQ(Read(old), "earlier\n");
    fs::remove(disk / "LISTING");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(disk)) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"FILLER", "OLD"}));
  }
}

TEST(Outputs, DuplicatesToADashGoToStandardOutput) {
  Fixture f;
  const ToolResult r = RunTool(f.Args({"--duplicates", "-"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output.rfind("DUPLICATES IN MUSIC.DAT", 0), 0u) << r.output.substr(0, 200);
  EXPECT_FALSE(fs::exists(f.catalog / "-"));
  EXPECT_FALSE(fs::exists(f.catalog / "MUSIC-DUPLICATES.DOC"));
}

}  // namespace
}  // namespace vellora::test
