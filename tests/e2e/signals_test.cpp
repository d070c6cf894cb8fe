// Every way out gives the terminal back: the real program under tmux is
// ended by each signal that ends it, and `stty -a` afterwards must show echo
// and line mode; Ctrl-Z stops it with the terminal given back and `fg`
// brings the whole screen back. Terminals that cannot draw are refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
  tmux.Keys("C-z");
  pane = tmux.WaitFor("Stopped");
  ASSERT_NE(pane.find("Stopped"), std::string::npos) << pane;
  tmux.Keys("clear; echo FLAGS; stty -a; echo END$((6*7))");
  tmux.Keys("Enter");
  pane = tmux.WaitFor(kSttyDone);
  ExpectLineModeAndEcho(SttyWords(pane, "FLAGS"), pane);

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
