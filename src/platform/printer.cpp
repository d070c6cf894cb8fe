// Printer jobs to a file or to a print command run without a shell.
#include "platform/printer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/cp437.h"
#include "platform/error.h"

namespace vellora {

namespace {

bool WriteFully(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t w = ::write(fd, data.data() + done, data.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(w);
  }
  return true;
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

bool AppendToFile(const std::string& path, const std::string& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = WriteFully(fd, data);
  if (::close(fd) != 0) ok = false;
  return ok;
}

bool PipeToCommand(const std::vector<std::string>& argv, const std::string& data) {
  if (argv.empty()) return false;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (pid == 0) {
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
  ::close(fds[0]);
  // A command that stops reading must not kill the program.
  struct sigaction ignore{}, old{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  bool ok = WriteFully(fds[1], data);
  ::close(fds[1]);
  ::sigaction(SIGPIPE, &old, nullptr);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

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

void Printer::LineUsing(std::string_view tmpl,
                        std::initializer_list<TemplateValue> values) {
  Line(FormatUsing(tmpl, values));
}

void Printer::FormFeed() {
  job_ += "\f\n";
  Deliver();
}

void Printer::EndJob() { Deliver(); }

void Printer::Deliver() {
  if (job_.empty()) return;
  bool ok = destination_.kind == PrinterDestination::Kind::File
                ? AppendToFile(destination_.path, job_)
                : PipeToCommand(destination_.argv, job_);
  if (!ok) Raise(err::kPrinterFault, "printer destination failed");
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
