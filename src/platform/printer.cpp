// Printer jobs to a file or to a print command run without a shell.
#include "platform/printer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "platform/cp437.h"
#include "platform/error.h"
#include "platform/output_file.h"

namespace vellora {

namespace {

using Clock = std::chrono::steady_clock;

// The process group of the print command being waited for, 0 for none;
// read by the signal handlers, so a lock-free atomic.
static_assert(std::atomic<pid_t>::is_always_lock_free);
std::atomic<pid_t> g_commandGroup{0};

enum class Delivery { Done, Failed, TimedOut };

// Milliseconds left until `deadline`, at least 0.
int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(std::min<int64_t>(left.count(), 1 << 30));
}

// Writes all of `data` to a non-blocking descriptor by `deadline`.
Delivery WriteFully(int fd, const std::string& data, Clock::time_point deadline) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t w = ::write(fd, data.data() + done, data.size() - done);
    if (w >= 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return Delivery::Failed;
    int left = MillisecondsLeft(deadline);
    if (left == 0) return Delivery::TimedOut;
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, left);
  }
  return Delivery::Done;
}

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string p = path;
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string dir = p.substr(start, end - start);
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate = dir + "/" + program;
      if (::access(candidate.c_str(), X_OK) == 0) return true;
    }
    start = end + 1;
  }
  return false;
}

// By the output rule (platform/output_file.h): a regular file gets the job
// after what it holds, whole or not at all; a device or a pipe
// is written directly and without blocking, so one with no reader cannot
// hold the program: it fails at once or runs out of time.
Delivery AppendToFile(const std::string& path, const std::string& data,
                      Clock::time_point deadline) {
  try {
    // Print jobs are not synced, as they never were.
    OutputFile::Options o;
    o.append = true;
    o.nonBlocking = true;
    o.durable = false;
    OutputFile out(path, o);
    Delivery d = Delivery::Done;
    if (out.way() == OutputFile::Way::kDirect)
      d = WriteFully(out.fd(), data, deadline);
    else
      out.Write(data);
    if (d == Delivery::Done) out.Commit();
    return d;
  } catch (const PlatformError&) {
    return Delivery::Failed;
  }
}

// Reaps `pid` by `deadline`; false when it is still running then.
bool ReapBy(pid_t pid, int& status, Clock::time_point deadline) {
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) {
      status = -1;
      return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Runs the command in a process group of its own, feeds it the job and
// waits for it, all within `timeoutSeconds`; a command still running then
// is ended, with whatever it started.
Delivery PipeToCommand(const std::vector<std::string>& argv, const std::string& data,
                       int timeoutSeconds) {
  if (argv.empty()) return Delivery::Failed;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Delivery::Failed;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return Delivery::Failed;
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(fds[0], 0);
    int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also here, so the group exists whoever runs first
  g_commandGroup = pid;
  ::close(fds[0]);
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  // A command that stops reading must not kill the program.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  Delivery written = WriteFully(fds[1], data, deadline);
  ::close(fds[1]);
  ::sigaction(SIGPIPE, &old, nullptr);
  int status = 0;
  if (written == Delivery::TimedOut || !ReapBy(pid, status, deadline)) {
    ::kill(-pid, SIGTERM);
    bool ended = ReapBy(pid, status, Clock::now() + std::chrono::seconds(1));
    // Whatever of the group is left, the command included. The group's id
    // is not given to another process while any member lives.
    ::kill(-pid, SIGKILL);
    while (!ended && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    g_commandGroup = 0;
    return Delivery::TimedOut;
  }
  g_commandGroup = 0;
  if (written != Delivery::Done) return Delivery::Failed;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Delivery::Done : Delivery::Failed;
}

}  // namespace

void EndPrintCommandNow() noexcept {
  pid_t group = g_commandGroup;
  if (group > 0) ::kill(-group, SIGTERM);
}

PrinterDestination DefaultPrinterDestination(const std::string& catalogDir) {
  PrinterDestination d;
  if (OnPath("lp")) {
    d.kind = PrinterDestination::Kind::Command;
    d.argv = {"lp", "-s"};
  } else {
    d.kind = PrinterDestination::Kind::File;
    d.path = catalogDir + "/PRINTER.TXT";
  }
  return d;
}

std::vector<std::string> SplitCommand(std::string_view command) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : command) {
    if (c == ' ' || c == '\t') {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

Printer::~Printer() { Flush(); }

void Printer::Line(std::string_view text) {
  job_ += Cp437ToUtf8(text);
  job_ += '\n';
}

void Printer::LineUsing(std::string_view tmpl, std::initializer_list<TemplateValue> values) {
  Line(FormatUsing(tmpl, values));
}

void Printer::FormFeed() {
  job_ += "\f\n";
  Deliver();
}

void Printer::EndJob() { Deliver(); }

void Printer::Deliver() {
  if (job_.empty()) return;
  const int limit = std::max(1, destination_.timeoutSeconds);
  Delivery d =
      destination_.kind == PrinterDestination::Kind::File
          ? AppendToFile(destination_.path, job_, Clock::now() + std::chrono::seconds(limit))
          : PipeToCommand(destination_.argv, job_, limit);
  if (d == Delivery::TimedOut && !destination_.unsentPath.empty() &&
      AppendToFile(destination_.unsentPath, job_, Clock::now() + std::chrono::seconds(limit)) ==
          Delivery::Done) {
    job_.clear();
    ++keptJobs_;
    Raise(err::kPrinterFault, "the printer took longer than " + std::to_string(limit) +
                                  " s; the job was kept in " + destination_.unsentPath);
  }
  if (d != Delivery::Done) Raise(err::kPrinterFault, "printer destination failed");
  job_.clear();
}

bool Printer::Flush() noexcept {
  try {
    Deliver();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace vellora
