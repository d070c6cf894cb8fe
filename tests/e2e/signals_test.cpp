// Every way out gives the terminal back: the real program under tmux is
// ended by each signal that ends it, and `stty -a` afterwards must show echo
// and line mode; Ctrl-Z stops it with the terminal given back and `fg`
// brings the whole screen back. Terminals that cannot draw are refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "catalog_gen.h"
#include "harness/catalog_seed.h"
#include "harness/processes.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;

const std::string kProgram = VELLORA_BUILD_DIR "/vellora";
// Printed by the shell once `stty -a` has written all its lines; the command
// line that asks for it shows the sum unworked, so only the output matches.
const std::string kSttyDone = "END42";

std::string Socket(const char* what) {
  return std::string("vellora-sig-") + what + "-" + std::to_string(::getpid());
}

// The flags `stty -a` printed after `marker`, as words.
std::set<std::string> SttyWords(const std::string& pane, const std::string& marker) {
  std::set<std::string> words;
  std::istringstream in(pane.substr(std::min(pane.find(marker), pane.size())));
  for (std::string w; in >> w;) words.insert(w);
  return words;
}

void ExpectLineModeAndEcho(const std::set<std::string>& words, const std::string& pane) {
  for (const char* flag : {"icanon", "echo", "isig", "icrnl", "opost"})
    EXPECT_TRUE(words.count(flag)) << flag << " is off:\n" << pane;
}

// Ctrl-Z, then in the shell the terminal's modes as the program left them;
// false when the program did not stop.
bool SuspendAndFindLineMode(const TmuxSession& tmux) {
  tmux.Keys("C-z");
  std::string pane = tmux.WaitFor("Stopped");
  if (pane.find("Stopped") == std::string::npos) {
    ADD_FAILURE() << "the program did not stop:\n" << pane;
    return false;
  }
  tmux.Keys("clear; echo FLAGS; stty -a; echo END$((6*7))");
  tmux.Keys("Enter");
  pane = tmux.WaitFor(kSttyDone);
  ExpectLineModeAndEcho(SttyWords(pane, "FLAGS"), pane);
  return true;
}

// The program's process: the one child of the shell tmux started.
pid_t ProgramPid(const TmuxSession& tmux) {
  std::string shell = tmux.Tmux({"display-message", "-p", "#{pane_pid}"}).output;
  std::ifstream children("/proc/" + std::to_string(std::stoi(shell)) + "/task/" +
                         std::to_string(std::stoi(shell)) + "/children");
  pid_t pid = 0;
  children >> pid;
  return pid;
}

TEST(Signals, EveryEndingSignalGivesTheTerminalBack) {
  ASSERT_TRUE(OnPath("tmux")) << "tmux is not installed";
  struct Case {
    int signal;
    const char* name;
  };
  for (Case c : {Case{SIGQUIT, "QUIT"},
                 {SIGINT, "INT"},
                 {SIGTERM, "TERM"},
                 {SIGHUP, "HUP"},
                 {SIGSEGV, "SEGV"},
                 {SIGBUS, "BUS"},
                 {SIGABRT, "ABRT"},
                 {SIGFPE, "FPE"}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TmuxSession tmux(Socket(c.name), "sig");
    ASSERT_TRUE(tmux.Start(
        dir.path, "ulimit -c 0; " + kProgram +
                      "; echo status=$?; echo FLAGS; stty -a; echo END$((6*7)); sleep 30"));
    std::string pane = tmux.WaitFor("<1> Make New Entries");
    ASSERT_NE(pane.find("<1> Make New Entries"), std::string::npos) << pane;
    pid_t pid = ProgramPid(tmux);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, c.signal), 0);
    pane = tmux.WaitFor(kSttyDone);
    EXPECT_NE(pane.find("status=" + std::to_string(128 + c.signal)), std::string::npos) << pane;
    EXPECT_EQ(pane.find("<1> Make New Entries"), std::string::npos) << "screen left up:\n" << pane;
    ExpectLineModeAndEcho(SttyWords(pane, "FLAGS"), pane);
  }
}

// A program busy where it does not look at the keys (here waiting for a
// print command) takes a first Ctrl-C up later; a second one ends it at once,
// the terminal given back all the same.
TEST(Signals, ASecondInterruptEndsABusyProgramAtOnce) {
  ASSERT_TRUE(OnPath("tmux")) << "tmux is not installed";
  TempDir dir;
  CatalogSeed catalog;
  catalog.entries = NumberedEntries(5);
  catalog.settings = SettingsSeed{};
  catalog.WriteTo(dir.path);
  // A print command that notes its process and never ends.
  const fs::path lp = dir.path / "fakelp", pidFile = dir.path / "lp.pid";
  std::ofstream(lp) << "#!/bin/sh\necho $$ > " << pidFile.string() << "\nexec sleep 300\n";
  fs::permissions(lp, fs::perms::owner_all);
  TmuxSession tmux(Socket("INT2"), "int2");
  ASSERT_TRUE(tmux.Start(dir.path,
                         kProgram + " --print-command " + lp.string() +
                             " --print-timeout 300"
                             "; echo status=$?; echo FLAGS; stty -a; echo END$((6*7)); sleep 30"));
  std::string pane = tmux.WaitFor("<1> Make New Entries");
  ASSERT_NE(pane.find("<1> Make New Entries"), std::string::npos) << pane;
  // A range listing on the printer: its end delivers the job to the command.
  // Each key once the screen before it is up: a new screen drops keys typed
  // ahead of it.
  for (const char* key : {"3", "F2", "F3", "1", "Enter", "1", "Enter"}) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tmux.Keys(key);
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  pid_t pid = ProgramPid(tmux);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  pane = tmux.Capture();
  ASSERT_EQ(pane.find("status="), std::string::npos) << "not busy, the test shows nothing:\n"
                                                     << pane;
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  pane = tmux.WaitFor(kSttyDone, std::chrono::seconds(10));
  EXPECT_NE(pane.find("status=130"), std::string::npos) << pane;
  ExpectLineModeAndEcho(SttyWords(pane, "FLAGS"), pane);
  // The print command was asked to end too.
  pid_t lpPid = 0;
  std::ifstream(pidFile) >> lpPid;
  ASSERT_GT(lpPid, 0);
  for (int i = 0; i < 50 && ::kill(lpPid, 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_NE(::kill(lpPid, 0), 0) << "the print command " << lpPid << " was left running";
}

TEST(Signals, CtrlZStopsWithTheTerminalBackAndFgRedrawsAll) {
  ASSERT_TRUE(OnPath("tmux")) << "tmux is not installed";
  TempDir dir;
  TmuxSession tmux(Socket("TSTP"), "tstp");
  ASSERT_TRUE(tmux.Start(dir.path, "bash --norc --noprofile -i"));
  tmux.Keys("PS1='$ '; " + kProgram);
  tmux.Keys("Enter");
  std::string pane = tmux.WaitFor("<1> Make New Entries");
  ASSERT_NE(pane.find("<1> Make New Entries"), std::string::npos) << pane;
  // Option 2 highlighted: the redraw must keep it. Ctrl-Z waits until the
  // highlight has moved, since the suspension drops keys not yet read.
  auto option2 = [&] {
    std::istringstream in(tmux.Tmux({"capture-pane", "-p", "-e", "-t", "tstp"}).output);
    std::string line;
    for (int row = 1; row <= 7 && std::getline(in, line); ++row) {
    }
    return line;
  };
  const std::string plain = option2();
  tmux.Keys("Down");
  for (int tries = 0; tries < 100 && option2() == plain; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_NE(option2(), plain) << "option 2 was not highlighted";
  ASSERT_TRUE(SuspendAndFindLineMode(tmux));

  tmux.Keys("fg");
  tmux.Keys("Enter");
  const std::vector<std::string> menu = {
      " V E L L O R A ",    "<1> Make New Entries", "<6> Level [ COLLECTOR",
      "Select a function:", "F1 - TOGGLE COLOR",    "F10 - DOS"};
  for (int tries = 0; tries < 150; ++tries) {
    pane = tmux.Capture();
    bool all = true;
    for (const std::string& text : menu) all = all && pane.find(text) != std::string::npos;
    if (all) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (const std::string& text : menu)
    EXPECT_NE(pane.find(text), std::string::npos) << text << " missing:\n" << pane;
  EXPECT_EQ(pane.find("FLAGS"), std::string::npos) << "the shell's text was left:\n" << pane;
  // Still working: Enter starts the highlighted option 2.
  tmux.Keys("Enter");
  pane = tmux.WaitFor("EDIT");
  EXPECT_NE(pane.find("EDIT"), std::string::npos) << pane;
}

// A FIFO read slowly, so that a report written into it holds the search
// back to a known pace: the scan stays under way for tens of seconds.
class SlowReader {
 public:
  explicit SlowReader(fs::path fifo) : fifo_(std::move(fifo)) {
    if (::mkfifo(fifo_.c_str(), 0600) != 0) return;
    thread_ = std::thread([this] {
      const int fd = ::open(fifo_.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      std::vector<char> buffer(16 << 10);
      while (!stop_ && ::read(fd, buffer.data(), buffer.size()) > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      ::close(fd);
    });
  }
  ~SlowReader() {
    stop_ = true;
    // A reader still waiting for its writer is let go by one that opens
    // and closes at once; one reading sees the end of the file.
    const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    if (thread_.joinable()) thread_.join();
  }
  SlowReader(const SlowReader&) = delete;
  SlowReader& operator=(const SlowReader&) = delete;

 private:
  fs::path fifo_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Where the ThreadSanitizer build writes its reports; each one found when
// this goes, however the test ended, is a failure showing the report.
struct SanitizerLogs {
  TempDir dir;
  ~SanitizerLogs() {
    for (const auto& e : fs::directory_iterator(dir.path)) {
      const std::vector<uint8_t> report = ReadBytes(e.path());
      ADD_FAILURE() << "ThreadSanitizer reported:\n" << std::string(report.begin(), report.end());
    }
  }
  // TSAN_OPTIONS for the program: a report ends it with status 66 and is
  // written here, not over the screen.
  std::string Options() const {
    return "halt_on_error=1:exitcode=66:log_path=" + (dir.path / "tsan").string();
  }
};

// The entry number the form's first row shows, -1 when none.
long EntryShown(const std::string& pane) {
  const std::string line = pane.substr(0, pane.find('\n'));
  const size_t at = line.find("ENTRY:");
  if (at == std::string::npos) return -1;
  std::string digits;
  for (char c : line.substr(at + 6))
    if (c >= '0' && c <= '9') digits += c;
  return digits.empty() ? -1 : std::stol(digits);
}

// The search screen in full, as the scan shows it at a match written to
// the report file.
const std::vector<std::string> kScanScreen = {"PRINT / SEARCH SCREEN ",
                                              "SEQUENTIAL SEARCH",
                                              "CATALOG NUMBER ◄",
                                              "TITLE ◄",
                                              "ARTIST ◄",
                                              "VALUE ◄$",
                                              " F9 - END SEARCH ",
                                              " F10 - EXIT"};

// Polls until the whole scan screen shows and its entry number has passed
// `after`; returns the last capture.
std::string WaitForScan(const TmuxSession& tmux, long after) {
  std::string pane;
  for (int tries = 0; tries < 200; ++tries) {
    pane = tmux.Capture();
    bool all = EntryShown(pane) > after;
    for (const std::string& text : kScanScreen) all = all && pane.find(text) != std::string::npos;
    if (all) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return pane;
}

void ExpectScanUnderWay(const std::string& pane, long after) {
  for (const std::string& text : kScanScreen)
    EXPECT_NE(pane.find(text), std::string::npos) << text << " missing:\n" << pane;
  EXPECT_GT(EntryShown(pane), after) << "the scan did not go on:\n" << pane;
  EXPECT_EQ(pane.find("NO OTHER MATCHES FOUND"), std::string::npos)
      << "the scan ended before the test did:\n"
      << pane;
}

// A long sequential search takes resizes of its window, a stop and a
// continue, and ends on Ctrl-C as the menu does: the screen whole after
// each step, the scan going on, the terminal given back, status 130. Run by
// the ThreadSanitizer build, a race it reports ends the program with status
// 66 and a log, and the test fails.
TEST(Signals, ALiveSearchTakesResizesCtrlZAndCtrlC) {
  ASSERT_TRUE(OnPath("tmux")) << "tmux is not installed";
  SanitizerLogs logs;
  TempDir dir;
  tools::CatalogPlan plan;
  plan.dir = dir.path.string();
  plan.entries = 300'000;
  plan.markEvery = 1;  // every title holds the mark: every entry a match
  tools::WriteCatalog(plan);
  // The report goes to SLOW.DOC, read at some 500 KB a second: about 45
  // seconds for the whole scan.
  SlowReader reader(dir.path / "SLOW.DOC");
  TmuxSession tmux(Socket("SCAN"), "scan");
  ASSERT_TRUE(tmux.Start(dir.path, "bash --norc --noprofile -i"));
  tmux.Keys("PS1='$ '; TSAN_OPTIONS=\"${TSAN_OPTIONS:+$TSAN_OPTIONS:}" + logs.Options() + "\" " +
            kProgram);
  tmux.Keys("Enter");
  std::string pane = tmux.WaitFor("<1> Make New Entries", std::chrono::seconds(30));
  ASSERT_NE(pane.find("<1> Make New Entries"), std::string::npos) << pane;
  tmux.Keys("3");
  pane = tmux.WaitFor("F2 - MONITOR");
  ASSERT_NE(pane.find("F2 - MONITOR"), std::string::npos) << pane;
  // The title criterion, then LINE - DSK, the sixth output mode.
  tmux.Keys("Down");
  tmux.KeysWith({"-l", std::string(plan.mark)});
  for (int i = 0; i < 5; ++i) tmux.Keys("F2");
  pane = tmux.WaitFor("F2 - LINE - DSK");
  ASSERT_NE(pane.find("TITLE ◄" + plan.mark), std::string::npos) << pane;
  ASSERT_NE(pane.find("F2 - LINE - DSK"), std::string::npos) << pane;
  tmux.Keys("F8");
  pane = tmux.WaitFor("use for this report:");
  ASSERT_NE(pane.find("use for this report:"), std::string::npos) << pane;
  tmux.KeysWith({"-l", "SLOW"});
  tmux.Keys("Enter");
  pane = WaitForScan(tmux, 0);
  ExpectScanUnderWay(pane, 0);
  long entry = EntryShown(pane);

  // Larger, too small and back: each size drawn whole, the scan going on.
  for (auto [cols, rows] : {std::pair{100, 30}, std::pair{60, 20}, std::pair{80, 25}}) {
    SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows));
    tmux.Tmux(
        {"resize-window", "-t", "scan", "-x", std::to_string(cols), "-y", std::to_string(rows)});
    if (cols < 80) {
      pane = tmux.WaitFor("of at least 80 x 25");
      EXPECT_NE(pane.find("(now 60 x 20)"), std::string::npos) << pane;
      continue;
    }
    pane = WaitForScan(tmux, entry);
    ExpectScanUnderWay(pane, entry);
    entry = std::max(entry, EntryShown(pane));
  }

  ASSERT_TRUE(SuspendAndFindLineMode(tmux));
  // The job's status is fg's once it ends; the sum shows only once it has.
  tmux.Keys("fg; echo status=$?; echo ENDED$((7*8))");
  tmux.Keys("Enter");
  pane = WaitForScan(tmux, entry);
  ExpectScanUnderWay(pane, entry);
  EXPECT_EQ(pane.find("FLAGS"), std::string::npos) << "the shell's text was left:\n" << pane;
  entry = std::max(entry, EntryShown(pane));
  pane = WaitForScan(tmux, entry);
  ExpectScanUnderWay(pane, entry);

  tmux.Keys("C-c");
  pane = tmux.WaitFor("ENDED56", std::chrono::seconds(30));
  EXPECT_NE(pane.find("status=130"), std::string::npos) << pane;
  tmux.Keys("clear; echo FLAGS; stty -a; echo END$((6*7))");
  tmux.Keys("Enter");
  pane = tmux.WaitFor(kSttyDone);
  ExpectLineModeAndEcho(SttyWords(pane, "FLAGS"), pane);
}

TEST(Terminals, ThoseThatCannotDrawAreRefusedAlike) {
  ASSERT_TRUE(OnPath("tmux")) << "tmux is not installed";
  TempDir dir, out;
  const std::string errors = (out.path / "errors").string();
  TmuxSession tmux(Socket("TERM"), "term");
  ASSERT_TRUE(tmux.Start(dir.path, "for t in dumb no-such-terminal; do TERM=$t " + kProgram +
                                       " 2>>" + errors +
                                       "; echo status=$?; done; echo DONE; sleep 30"));
  std::string pane = tmux.WaitFor("DONE");
  size_t first = pane.find("status=1"), second = pane.rfind("status=1");
  EXPECT_TRUE(first != std::string::npos && second != first) << pane;
  std::ifstream in(errors);
  std::string dumb, unknown;
  std::getline(in, dumb);
  std::getline(in, unknown);
  EXPECT_NE(dumb.find("(TERM=dumb is unknown or has no cursor addressing)"), std::string::npos)
      << dumb;
  EXPECT_EQ(dumb.substr(0, dumb.find("(TERM=")), unknown.substr(0, unknown.find("(TERM=")));
  EXPECT_TRUE(fs::is_empty(dir.path)) << "nothing is written for a terminal that is refused";
}

}  // namespace
}  // namespace vellora::test
