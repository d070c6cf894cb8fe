// Closing files in the background.
#include "platform/background_close.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vellora {
namespace {

// True when the read end `fd` sees the end of its pipe within a few
// seconds, that is when every copy of the write end is closed.
bool EndSeen(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 5000) != 1) return false;
  char c;
  return ::read(fd, &c, 1) == 0;
}

// The files are closed here at once and, in the end, everywhere.
TEST(CloseInBackground, ClosesTheFilesHereAndInTheEnd) {
  int handed[2];
  ASSERT_EQ(::pipe2(handed, O_CLOEXEC), 0);
  CloseInBackground({handed[1], -1});
  EXPECT_EQ(::fcntl(handed[1], F_GETFD), -1);
  EXPECT_TRUE(EndSeen(handed[0]));
  ::close(handed[0]);
}

// The closing process holds no other file of the program (a lock on one
// would outlive the program's own close).
TEST(CloseInBackground, AChildKeepsOnlyWhatItIsToClose) {
  const int kept = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(kept, 0);
  ASSERT_GE(other, 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const bool ok = CloseAllBut({kept}) && ::fcntl(kept, F_GETFD) != -1 &&
                    ::fcntl(other, F_GETFD) == -1 && ::fcntl(0, F_GETFD) == -1;
    ::_exit(ok ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(kept);
  ::close(other);
}

}  // namespace
}  // namespace vellora
