// End to end: the real program in an 80x25 terminal under tmux, started in
// an empty directory and ended with F10.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct ToolResult {
  int status = -1;
  std::string output;
};

// Runs a program with its arguments (no shell) and collects its output.
ToolResult RunTool(const std::vector<std::string>& args) {
  ToolResult r;
  int fds[2];
  if (::pipe(fds) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return r;
  }
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "";
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string dir = p.substr(start, end - start);
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

class TmuxSession {
 public:
  explicit TmuxSession(std::string socket) : socket_(std::move(socket)) {}
  ~TmuxSession() { Tmux({"kill-server"}); }

  ToolResult Tmux(std::vector<std::string> args) const {
    args.insert(args.begin(), {"tmux", "-L", socket_, "-f", "/dev/null"});
    return RunTool(args);
  }
  std::string Capture() const { return Tmux({"capture-pane", "-p", "-t", "vellora"}).output; }
  // Polls the pane until it shows `text`; returns the last capture.
  std::string WaitFor(const std::string& text, std::chrono::seconds limit) const {
    auto until = std::chrono::steady_clock::now() + limit;
    std::string pane;
    do {
      pane = Capture();
      if (pane.find(text) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < until);
    return pane;
  }

 private:
  std::string socket_;
};

TEST(EndToEnd, FirstStartInATerminalShowsTheMenuAndF10Ends) {
  ASSERT_TRUE(OnPath("tmux"))
      << "tmux is not installed; the install script must install tmux for this test";
  const std::string program = VELLORA_BUILD_DIR "/vellora";
  ASSERT_TRUE(fs::exists(program)) << program << " has not been built";

  std::string tmpl = (fs::temp_directory_path() / "vellora-e2e-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  ASSERT_NE(::mkdtemp(buf.data()), nullptr);
  const fs::path dir = buf.data();
  struct RemoveAtEnd {
    fs::path dir;
    ~RemoveAtEnd() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{dir};

  {
    TmuxSession tmux("vellora-e2e-" + std::to_string(::getpid()) + "-" +
                     dir.filename().string());
    ToolResult started = tmux.Tmux({"new-session", "-d", "-s", "vellora", "-x", "80", "-y",
                                    "25", "-c", dir.string(), program + "; sleep 30"});
    ASSERT_EQ(started.status, 0) << "tmux new-session failed";

    std::string menu = tmux.WaitFor(" V E L L O R A ", std::chrono::seconds(10));
    ASSERT_NE(menu.find(" V E L L O R A "), std::string::npos) << menu;
    EXPECT_NE(menu.find(" <1> Make New Entries"), std::string::npos) << menu;
    EXPECT_NE(menu.find(" <5> File Name [ MUSIC     ]"), std::string::npos) << menu;
    EXPECT_NE(menu.find("Select a function:"), std::string::npos) << menu;
    EXPECT_NE(menu.find("OFF"), std::string::npos) << menu;

    ASSERT_EQ(tmux.Tmux({"send-keys", "-t", "vellora", "F10"}).status, 0);
    std::string end = tmux.WaitFor("V E L L O R A   Finished", std::chrono::seconds(10));
    EXPECT_NE(end.find("V E L L O R A   Finished"), std::string::npos) << end;
  }

  std::error_code ec;
  EXPECT_EQ(fs::file_size(dir / "QUIRAN.FRC", ec), 44u);
  EXPECT_TRUE(fs::exists(dir / "MUSIC.DAT"));
  EXPECT_TRUE(fs::exists(dir / "MUSIC.FRC"));
  EXPECT_FALSE(fs::exists(dir / "MUSIC.DA2"));
}

}  // namespace
