// Running other programs from tests: a program with its arguments (never
// through a shell), temporary directories, and a terminal under tmux on a
// server of the test's own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vellora::test {

struct ToolResult {
  int status = -1;     // exit status, -1 when it could not run or was killed
  std::string output;  // standard output, and standard error when asked
};

ToolResult RunTool(const std::vector<std::string>& args, bool withErrors = false);
bool OnPath(const std::string& program);

// How RunProgram starts a program: which of its streams `output` collects
// (the other goes to /dev/null), and what the child is given before it runs.
struct RunSetup {
  enum class Collect { kOutput, kErrors } collect = Collect::kOutput;
  // Standard output opened here (created or truncated, as `> FILE` opens
  // it) instead of collected; `output` then holds standard error.
  std::filesystem::path outputFile;
  uint64_t fileLimit = 0;    // RLIMIT_FSIZE for every file it writes; 0: none
  uint64_t memoryLimit = 0;  // RLIMIT_AS, its address space in bytes; 0: none
  uid_t uid = uid_t(-1);     // run as this user and group (-1: as this process)
  gid_t gid = gid_t(-1);
  // Called with the child's process id before the child runs its program.
  std::function<void(pid_t)> beforeStart;
};

// Runs `args` (args[0] a path, never through a shell) and waits for it.
ToolResult RunProgram(const std::vector<std::string>& args, const RunSetup& setup);

// A small tmpfs of its own at `dir`, unmounted at the end; `mounted` is
// false where the machine lets no test mount one.
struct SmallDisk {
  SmallDisk(const std::filesystem::path& dir, uint64_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  std::filesystem::path dir;
  bool mounted = false;
};

// The bytes of a file (none when it cannot be read), and a file made of bytes.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& p);
void WriteBytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes);

// A fresh directory, removed with all it holds at the end.
struct TempDir {
  explicit TempDir(const std::string& prefix = "vellora-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path;
};

// One tmux server on a socket of its own (so tests running side by side do
// not meet), killed at the end; `session` names the one window used.
class TmuxSession {
 public:
  TmuxSession(std::string socket, std::string session)
      : socket_(std::move(socket)), session_(std::move(session)) {}
  ~TmuxSession() { Tmux({"kill-server"}); }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  ToolResult Tmux(std::vector<std::string> args) const;
  // Starts `command` in an 80x25 window in `dir`.
  bool Start(const std::filesystem::path& dir, const std::string& command) const;
  void Keys(const std::string& keys) const;
  // send-keys with flags of its own, such as {"-l", "text"} or {"-H", "82"}.
  void KeysWith(std::vector<std::string> flagsAndKeys) const;
  std::string Capture() const;
  // Polls the pane until it shows `text`; returns the last capture.
  std::string WaitFor(const std::string& text,
                      std::chrono::seconds limit = std::chrono::seconds(15)) const;

 private:
  std::string socket_;
  std::string session_;
};

}  // namespace vellora::test
