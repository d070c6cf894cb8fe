#include "platform/background_close.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace vellora {

bool CloseAllBut(const std::vector<int>& keep) {
  unsigned from = 0;
  for (int fd : keep) {
    if (unsigned(fd) > from && ::close_range(from, unsigned(fd) - 1, 0) != 0) return false;
    from = unsigned(fd) + 1;
  }
  return ::close_range(from, UINT_MAX, 0) == 0;
}

void CloseInBackground(const std::vector<int>& fds) {
  std::vector<int> keep;
  for (int fd : fds) {
    if (fd >= 0) keep.push_back(fd);
  }
  if (keep.empty()) return;
  std::sort(keep.begin(), keep.end());
  keep.erase(std::unique(keep.begin(), keep.end()), keep.end());
  // The closing process holds its own copies of the files, and closes them
  // once this process has closed its copies and the pipe with them.
  int go[2];
  if (::pipe2(go, O_CLOEXEC) != 0) {
    for (int fd : keep) ::close(fd);
    return;
  }
  std::vector<int> held = keep;
  held.insert(std::upper_bound(held.begin(), held.end(), go[0]), go[0]);
  // The first child lets go of everything else (a lock the program holds
  // among them) before this process goes on, and leaves the closing to a
  // child of its own, which nobody waits for. Only calls that are safe
  // after fork in a process with threads are made there.
  const pid_t child = ::fork();
  if (child == 0) {
    if (CloseAllBut(held) && ::fork() == 0) {
      char c;
      while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
      }
      for (int fd : keep) ::close(fd);
    }
    ::_exit(0);
  }
  ::close(go[0]);
  if (child > 0) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  for (int fd : keep) ::close(fd);
  ::close(go[1]);
}

}  // namespace vellora
