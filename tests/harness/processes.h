// Running other programs from tests: a program with its arguments (never
// through a shell), temporary directories, and a terminal under tmux on a
// server of the test's own.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vellora::test {

struct ToolResult {
  int status = -1;     // exit status, -1 when it could not run or was killed
  std::string output;  // standard output, and standard error when asked
};

ToolResult RunTool(const std::vector<std::string>& args, bool withErrors = false);
bool OnPath(const std::string& program);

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
