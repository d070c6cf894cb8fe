// Running other programs from tests.
#include "harness/processes.h"

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

// Starts child programs, collects one pipe of their output and turns their end into a status.
// RunTool spawns a program found on PATH, and the tmux session sends each of its commands through
// it. RunProgram forks instead, because it has limits, a user and a callback to apply before the
// program begins. Both read the pipe to its end before waiting for the child. The directory and
// mount types undo in their destructors what their constructors set up.
extern char** environ;

namespace vellora::test {

// The status stays -1 when the pipe or the spawn fails. `args` must not be empty, as its first
// element names the program.
ToolResult RunTool(const std::vector<std::string>& args, bool withErrors) {
  ToolResult r;
  int fds[2];
  if (::pipe(fds) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in this order, so the pipe is copied onto the standard streams
  // before its original descriptors are closed.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  if (withErrors)
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<char*> argv;
  // The pointers borrow the strings in `args`, which outlive the spawn call.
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
  // Reading comes before waitpid because a child that fills the pipe blocks until someone drains
  // it. The loop ends only when all write ends are closed, which is why the parent closed its own
  // first.
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

ToolResult RunProgram(const std::vector<std::string>& args, const RunSetup& setup) {
  ToolResult r;
  // `collected` carries the output back; `go` holds the child until the parent has run
  // beforeStart.
  int collected[2], go[2];
  if (::pipe(collected) != 0) return r;
  if (::pipe(go) != 0) {
    ::close(collected[0]);
    ::close(collected[1]);
    return r;
  }
  const bool toFile = !setup.outputFile.empty();
  // An output file takes standard output, so standard error is collected then, whatever `collect`
  // says.
  const int collectedStream = toFile || setup.collect == RunSetup::Collect::kErrors ? 2 : 1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(go[1]);
    ::close(collected[0]);
    char c;
    // Blocks until the parent writes its byte. The child has closed its own write end, so a parent
    // that goes away gives end of file here and not an endless wait.
    if (::read(go[0], &c, 1) != 1) ::_exit(126);
    ::close(go[0]);
    // Opened before the change of user below, so the file is created with the rights of this
    // process.
    const int other = toFile ? ::open(setup.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                             : ::open("/dev/null", O_WRONLY);
    if (other < 0) ::_exit(126);
    ::dup2(other, collectedStream == 1 ? 2 : 1);
    ::dup2(collected[1], collectedStream);
    if (setup.fileLimit > 0) {
      const rlimit lim{setup.fileLimit, setup.fileLimit};
      ::setrlimit(RLIMIT_FSIZE, &lim);
      // An ignored signal stays ignored across execv; by default SIGXFSZ would kill the program
      // instead of letting the write fail.
      std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG
    }
    if (setup.memoryLimit > 0) {
      const rlimit lim{setup.memoryLimit, setup.memoryLimit};
      ::setrlimit(RLIMIT_AS, &lim);
    }
    // The groups go first and the user last, since after setuid the process may no longer have the
    // right to change its groups.
    if (setup.uid != uid_t(-1) &&
        (::setgroups(0, nullptr) != 0 || ::setgid(setup.gid) != 0 || ::setuid(setup.uid) != 0))
      ::_exit(126);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(go[0]);
  ::close(collected[1]);
  if (pid > 0) {
    if (setup.beforeStart) setup.beforeStart(pid);
    if (::write(go[1], "g", 1) != 1) {
      // The child has gone already; its status says so below.
    }
  }
  ::close(go[1]);
  char b[65536];
  for (ssize_t n; (n = ::read(collected[0], b, sizeof b)) > 0;) r.output.append(b, size_t(n));
  ::close(collected[0]);
  // With no child, waitpid(-1) would wait for any other child of this process.
  if (pid < 0) return r;
  int st = 0;
  ::waitpid(pid, &st, 0);
  // A failed setup in the child shows up here as 126 and a failed execv as 127.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

SmallDisk::SmallDisk(const std::filesystem::path& where, uint64_t bytes) : dir(where) {
  std::filesystem::create_directories(dir);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// MNT_DETACH takes the mount out of the tree even while something still has a file open on it.
SmallDisk::~SmallDisk() {
  if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
}

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "";
  size_t start = 0;
  // The bound is inclusive so that the last entry ends the loop: for "/a:/b", start goes 0, 3, 6
  // and stops past size 5. Empty entries are skipped.
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string dir = p.substr(start, end - start);
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

TempDir::TempDir(const std::string& prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the X characters in place, so it needs a writable buffer ending in a zero
  // byte.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path = buf.data();
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

void WriteBytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

ToolResult TmuxSession::Tmux(std::vector<std::string> args) const {
  // Reading /dev/null as the configuration keeps the user's own tmux settings out of the tests.
  args.insert(args.begin(), {"tmux", "-L", socket_, "-f", "/dev/null"});
  return RunTool(args);
}

bool TmuxSession::Start(const std::filesystem::path& dir, const std::string& command) const {
  return Tmux({"new-session", "-d", "-s", session_, "-x", "80", "-y", "25", "-c", dir.string(),
               command})
             .status == 0;
}

void TmuxSession::Keys(const std::string& keys) const { Tmux({"send-keys", "-t", session_, keys}); }

void TmuxSession::KeysWith(std::vector<std::string> flagsAndKeys) const {
  flagsAndKeys.insert(flagsAndKeys.begin(), {"send-keys", "-t", session_});
  Tmux(std::move(flagsAndKeys));
}

std::string TmuxSession::Capture() const {
  return Tmux({"capture-pane", "-p", "-t", session_}).output;
}

std::string TmuxSession::WaitFor(const std::string& text, std::chrono::seconds limit) const {
  auto until = std::chrono::steady_clock::now() + limit;
  std::string pane;
  // The pane is captured at least once, even with a limit of zero. On a timeout the result lacks
  // `text`, so the caller has to check it.
  do {
    pane = Capture();
    if (pane.find(text) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < until);
  return pane;
}

}  // namespace vellora::test
