// The printer: jobs gathered until the form feed and delivered to a file or
// to a print command run without a shell; a failing destination raises 25
// and keeps the job.
#include "platform/printer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/processes.h"
#include "platform/error.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

// Tests built on this fixture drive a Printer against real files, pipes and child processes inside
// a temporary directory that is removed afterwards. Text gathers in the printer until a form feed
// or flush sends it, and what is left goes out when the printer is destroyed. An ordinary failure
// leaves the job pending, whereas a timeout moves it to a separate file and empties the printer.
// Helpers build the two kinds of destination and turn the error thrown by a form feed into a
// number to compare.
class PrinterTest : public testing::Test {
 protected:
  PrinterTest() {
    std::string tmpl = (fs::temp_directory_path() / "vellora-printer-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs a writable, null-terminated
    // copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp");
    dir = buf.data();
  }
  ~PrinterTest() override {
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // A missing file reads as an empty string, so a comparison with expected text fails normally
  // instead of throwing.
  std::string Read(const fs::path& p) const {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  void WriteExecutable(const fs::path& p, const std::string& text) const {
    // The temporary stream closes at the end of this statement; Linux refuses to execute a file
    // that is still open for writing.
    std::ofstream(p) << text;
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }
  static PrinterDestination ToFile(const fs::path& p) {
    PrinterDestination d;
    d.kind = PrinterDestination::Kind::File;
    d.path = p.string();
    return d;
  }
  static PrinterDestination ToCommand(std::vector<std::string> argv) {
    PrinterDestination d;
    d.kind = PrinterDestination::Kind::Command;
    d.argv = std::move(argv);
    return d;
  }
  // Returns 0 when the form feed succeeds. Exceptions other than PlatformError pass through and
  // fail the test.
  static int FormFeedCode(Printer& p) {
    try {
      p.FormFeed();
    } catch (const PlatformError& e) {
      return e.code();
    }
    return 0;
  }

  fs::path dir;
};

TEST_F(PrinterTest, AJobReachesTheFileAtItsFormFeed) {
  fs::path out = dir / "PRINTER.TXT";
  Printer p(ToFile(out));
  p.Line("ENTRY 1");
  // The field is 11 characters wide and 1,234.50 takes 8, so three blanks of padding follow the
  // literal one.
  p.LineUsing("TOTAL VALUE: #######,.##", {1234.5});
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(FormFeedCode(p), 0);
  const std::string first = "ENTRY 1\nTOTAL VALUE:    1,234.50\n\f\n";
  EXPECT_EQ(Read(out), first);
  EXPECT_EQ(p.pending(), "");
  // The next job is appended; box characters arrive as their glyphs.
  p.Line("\xB2\xC4");
  EXPECT_EQ(FormFeedCode(p), 0);
  // Each of the two bytes becomes a three-byte UTF-8 sequence, and the first job is still there in
  // front.
  EXPECT_EQ(Read(out), first + "\xE2\x96\x93\xE2\x94\x80\n\f\n");
}

TEST_F(PrinterTest, WhatIsPendingAtTheEndIsDelivered) {
  fs::path out = dir / "PRINTER.TXT";
  {
    Printer p(ToFile(out));
    p.Line("LAST LINE");
    // Flush sends the text without ending the page, so no form feed character appears in the file.
    EXPECT_TRUE(p.Flush());
    EXPECT_EQ(Read(out), "LAST LINE\n");
    // Left pending on purpose: the closing brace destroys the printer, which must deliver this
    // line before the file is read again.
    p.Line("NOT YET EJECTED");
  }
  EXPECT_EQ(Read(out), "LAST LINE\nNOT YET EJECTED\n");
}

TEST_F(PrinterTest, APrintCommandGetsItsArgumentsAsGivenAndTheJobOnItsInput) {
  fs::path script = dir / "fakelp";
  fs::path out = dir / "spool";
  // The script appends to the file named by its first argument: the number of remaining arguments,
  // each one in brackets, then its standard input.
  WriteExecutable(script,
                  "#!/bin/sh\n"
                  "out=\"$1\"; shift\n"
                  "{ echo \"$#\"; for a in \"$@\"; do echo \"[$a]\"; done; cat; } >> \"$out\"\n");
  // A shell would split the first argument and expand the second.
  Printer p(ToCommand({script.string(), out.string(), "two words", "$HOME;echo x"}));
  p.Line("PAGE 1");
  EXPECT_EQ(FormFeedCode(p), 0);
  p.Line("PAGE 2");
  EXPECT_EQ(FormFeedCode(p), 0);
  // The count and arguments appear twice because the command is started afresh for each job.
  EXPECT_EQ(Read(out),
            "2\n[two words]\n[$HOME;echo x]\nPAGE 1\n\f\n"
            "2\n[two words]\n[$HOME;echo x]\nPAGE 2\n\f\n");
}

TEST_F(PrinterTest, AFailingDestinationRaises25AndKeepsTheJob) {
  struct Case {
    const char* name;
    PrinterDestination dest;
  } cases[] = {
      {"command that fails", ToCommand({"false"})},
      {"command that does not exist", ToCommand({(dir / "no-such-lp").string()})},
      {"empty command", ToCommand({})},
      {"file in a missing directory", ToFile(dir / "missing" / "PRINTER.TXT")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Printer p(c.dest);
    p.Line("KEEP ME");
    EXPECT_EQ(FormFeedCode(p), err::kPrinterFault);
    EXPECT_EQ(p.pending(), "KEEP ME\n\f\n");
    // Flush reports the failure as false instead of throwing, and the failed retry must neither
    // lose the job nor add a second form feed.
    EXPECT_FALSE(p.Flush());
    EXPECT_EQ(p.pending(), "KEEP ME\n\f\n");
  }
}

// Whether a process runs (an ended one may linger a moment as a zombie).
bool Running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The process name stands in parentheses and may itself contain one, so the last is searched
  // for. The state letter comes two characters later: in "12 (sh) S" the parenthesis is at 6 and
  // the S at 8.
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// A destination that is still busy at the time limit: the command is ended
// with what it started, and the job is kept aside (it may be printed in
// part, so it is not sent again) and the failure raised as 25.
TEST_F(PrinterTest, ADestinationStillBusyAtTheLimitIsEndedAndTheJobKept) {
  const fs::path pids = dir / "pids";
  // At 1,048,576 bytes the job blocks the writer when nobody reads. The short jobs are read in
  // full, so there it is the wait for the command to end that runs out.
  const std::string big(1 << 20, 'X');  // more than a pipe holds
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::string job;
  } cases[] = {
      {"never reads", {"/bin/sh", "-c", "echo $$ >> " + pids.string() + "; exec sleep 100"}, big},
      {"reads, never ends",
       {"/bin/sh", "-c",
        "echo $$ >> " + pids.string() + "; cat >/dev/null; sleep 100 & echo $! >> " +
            pids.string() + "; wait"},
       "SHORT JOB"},
      {"leaves a child that ignores SIGTERM",
       {"/bin/sh", "-c",
        "echo $$ >> " + pids.string() + "; (trap '' TERM; exec sleep 100) & echo $! >> " +
            pids.string() + "; cat >/dev/null; wait"},
       "SHORT JOB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The scripts append their process numbers, so those of the previous case must go first.
    fs::remove(pids);
    const fs::path unsent = dir / "UNSENT-PRINT.TXT";
    fs::remove(unsent);
    PrinterDestination d = ToCommand(c.argv);
    d.timeoutSeconds = 1;
    d.unsentPath = unsent.string();
    Printer p(d);
    p.Line(c.job);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FormFeedCode(p), err::kPrinterFault);
    // Far above the limit of 1 second to allow for a slow machine, yet far below the 100 seconds
    // the commands sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20))
        << "the command's own end was awaited";
    EXPECT_EQ(Read(unsent), c.job + "\n\f\n");
    EXPECT_EQ(p.pending(), "");
    EXPECT_EQ(p.keptJobs(), 1);
    std::ifstream in(pids);
    int count = 0;
    for (pid_t pid; in >> pid; ++count) {
      // A killed process takes a moment to go.
      for (int i = 0; i < 40 && Running(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // By now the process has had up to 40 waits of 50 ms, about 2 seconds, to disappear.
      EXPECT_FALSE(Running(pid)) << "process " << pid << " was left running";
    }
    // Without any recorded process the loop above would check nothing and pass.
    EXPECT_GT(count, 0);
  }
}

// A pipe with no reader as the printer file fails at once instead of
// waiting for a reader; a reader that never reads runs out of time.
TEST_F(PrinterTest, APrinterFileThatTakesNothingDoesNotHoldTheProgram) {
  const fs::path fifo = dir / "lp0";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  PrinterDestination d = ToFile(fifo);
  d.timeoutSeconds = 1;
  d.unsentPath = (dir / "UNSENT-PRINT.TXT").string();
  {
    // The inner block destroys this printer, with its job still pending, before a reader opens the
    // pipe, so that job cannot mix with the second one.
    Printer p(d);
    p.Line("NO READER");
    EXPECT_EQ(FormFeedCode(p), err::kPrinterFault);
    EXPECT_EQ(p.pending(), "NO READER\n\f\n") << "an ordinary failure keeps the job pending";
    EXPECT_FALSE(p.Flush());
  }
  // O_NONBLOCK lets the reading end open while there is no writer; a plain open would wait here
  // for one.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  Printer p(d);
  p.Line(std::string(1 << 20, 'Y'));
  EXPECT_EQ(FormFeedCode(p), err::kPrinterFault);
  EXPECT_EQ(p.keptJobs(), 1);
  // The three extra bytes are the newline after the text, the form feed and the newline after it.
  EXPECT_EQ(fs::file_size(dir / "UNSENT-PRINT.TXT"), (1u << 20) + 3);
  ::close(reader);
}

// The printer file follows the output rule: a link is followed and its
// target gets the job after what it holds, keeping its mode; a FIFO with a
// reader and /dev/null are written, never replaced.
TEST_F(PrinterTest, APrinterFileThatIsALinkAPipeOrADeviceIsWrittenThrough) {
  fs::create_directory(dir / "spool");
  const fs::path real = dir / "spool" / "jobs.txt";
  std::ofstream(real) << "EARLIER JOB\n";
  fs::permissions(real, fs::perms(0600));
  fs::create_symlink(real, dir / "PRINTER.TXT");
  {
    Printer p(ToFile(dir / "PRINTER.TXT"));
    p.Line("NEW JOB");
    EXPECT_EQ(FormFeedCode(p), 0);
  }
  EXPECT_TRUE(fs::is_symlink(dir / "PRINTER.TXT"));
  EXPECT_EQ(Read(real), "EARLIER JOB\nNEW JOB\n\f\n");
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "spool"), fs::directory_iterator()), 1);

  const fs::path fifo = dir / "lp0";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  {
    Printer p(ToFile(fifo));
    p.Line("TO THE PIPE");
    EXPECT_EQ(FormFeedCode(p), 0);
  }
  char got[64] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), 14);
  EXPECT_EQ(std::string(got, 14), "TO THE PIPE\n\f\n");
  ::close(reader);
  struct stat st;
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  Printer null(ToFile("/dev/null"));
  null.Line("DISCARDED");
  EXPECT_EQ(FormFeedCode(null), 0);
  ASSERT_EQ(::lstat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A job is in the printer file whole or not at all: a disk that fills up
// while it is written leaves the jobs before it as they were.
TEST_F(PrinterTest, AJobThatDoesNotFitLeavesThePrinterFileAsItWas) {
  const fs::path disk = dir / "disk";
  const test::SmallDisk small(disk, 64 << 10);
  if (!small.mounted) GTEST_SKIP() << "no small file system can be mounted here";
  const fs::path out = disk / "PRINTER.TXT";
  std::ofstream(out) << "EARLIER JOB\n";
  Printer p(ToFile(out));
  p.Line(std::string(200 << 10, 'X'));
  EXPECT_EQ(FormFeedCode(p), err::kPrinterFault);
  EXPECT_EQ(Read(out), "EARLIER JOB\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(disk), fs::directory_iterator()), 1);
}

TEST(SplitCommand, SplitsOnBlanksAndTabsOnly) {
  EXPECT_EQ(SplitCommand("  lp -d\toffice  -o raw "),
            (std::vector<std::string>{"lp", "-d", "office", "-o", "raw"}));
  // Quotes are ordinary characters and do not group words, so a blank between them still splits.
  EXPECT_EQ(SplitCommand("a'b \"c"), (std::vector<std::string>{"a'b", "\"c"}));
  EXPECT_TRUE(SplitCommand("   ").empty());
}

TEST_F(PrinterTest, DefaultDestinationIsLpWhenOnThePathElseAFile) {
  const char* old = std::getenv("PATH");
  // Copied before PATH changes, since setenv may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  fs::create_directory(dir / "bin");
  // With just this empty directory on the path, an lp installed on the machine cannot be found.
  setenv("PATH", (dir / "bin").c_str(), 1);
  PrinterDestination none = DefaultPrinterDestination("/catalogs");
  WriteExecutable(dir / "bin" / "lp", "#!/bin/sh\ncat >/dev/null\n");
  PrinterDestination lp = DefaultPrinterDestination("/catalogs");
  // Restored before the checks, so a failing assertion cannot leave later tests with the changed
  // path.
  setenv("PATH", saved.c_str(), 1);

  EXPECT_EQ(none.kind, PrinterDestination::Kind::File);
  EXPECT_EQ(none.path, "/catalogs/PRINTER.TXT");
  EXPECT_EQ(lp.kind, PrinterDestination::Kind::Command);
  ASSERT_FALSE(lp.argv.empty());
  EXPECT_EQ(lp.argv[0], "lp");
}

}  // namespace
}  // namespace vellora
