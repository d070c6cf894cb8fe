// quarter_readers FILE...: the speed benchmark's yardstick for reading a
// file on several threads. Four readers, each reading one quarter of each
// file from start to end in blocks of 128 KiB (the block `cat` reads) into
// memory of its own, in parallel, as four `dd` processes over the quarters
// would, without the start of four processes. The bytes go nowhere; the
// exit status is 0 when every byte was read, 1 otherwise.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int kReaders = 4;
constexpr size_t kBlock = 128 * 1024;

// Reads [from, to) of `fd`; false on an error or an early end.
bool ReadRange(int fd, off_t from, off_t to) {
  void* mem = nullptr;
  if (::posix_memalign(&mem, 4096, kBlock) != 0) return false;
  char* buf = static_cast<char*>(mem);
  bool ok = true;
  for (off_t at = from; at < to;) {
    const size_t want = static_cast<size_t>(std::min<off_t>(to - at, off_t(kBlock)));
    const ssize_t got = ::pread(fd, buf, want, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = false;
      break;
    }
    at += got;
  }
  std::free(mem);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quarter_readers FILE...\n");
    return 2;
  }
  std::atomic<bool> ok{true};
  for (int i = 1; i < argc; ++i) {
    const int fd = ::open(argv[i], O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      std::fprintf(stderr, "quarter_readers: %s: %s\n", argv[i], std::strerror(errno));
      return 1;
    }
    const off_t size = st.st_size;
    std::vector<std::thread> readers;
    for (int q = 0; q < kReaders; ++q) {
      // Quarters end on block boundaries, as dd's skip and count would.
      auto edge = [size](int k) {
        const off_t blocks = (size + off_t(kBlock) - 1) / off_t(kBlock);
        return std::min(size, blocks * k / kReaders * off_t(kBlock));
      };
      readers.emplace_back([fd, &ok, from = edge(q), to = edge(q + 1)] {
        if (!ReadRange(fd, from, to)) ok = false;
      });
    }
    for (std::thread& t : readers) t.join();
    ::close(fd);
  }
  return ok ? 0 : 1;
}
