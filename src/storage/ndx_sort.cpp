// Sorting fixed-width key records and streaming them into an index file.
#include "storage/ndx_sort.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <queue>

#include "platform/output_file.h"
#include "storage/ndx.h"
#include "storage/ndx_file.h"

namespace vellora::ndx {

using detail::kBlockSize;
using detail::Put32;

namespace {

constexpr size_t kMaxWidth = size_t(kMaxKeyLength) + 4;
constexpr size_t kInsertionBelow = 24;

inline uint64_t Big64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// Record widths known when compiled (W > 0) let the copies and comparisons
// be inlined; W == 0 takes the width at run time.
template <size_t W>
struct Records {
  size_t w;
  explicit Records(size_t width) : w(W > 0 ? W : width) {}
  size_t width() const { return W > 0 ? W : w; }

  // a < b over the bytes from d on (the bytes before d are equal).
  bool Less(const uint8_t* a, const uint8_t* b, size_t d) const {
    const size_t n = width();
    if (n < 8) return std::memcmp(a + d, b + d, n - d) < 0;
    // Whole 8-byte words from the word holding d, the last one overlapping
    // its predecessor (the overlap is equal, so the order is unchanged).
    for (size_t i = d - d % 8; i + 8 < n; i += 8) {
      const uint64_t x = Big64(a + i), y = Big64(b + i);
      if (x != y) return x < y;
    }
    return Big64(a + n - 8) < Big64(b + n - 8);
  }

  void Insertion(uint8_t* a, size_t n, size_t d) const {
    const size_t w = width();
    uint8_t t[kMaxWidth];
    for (size_t i = 1; i < n; ++i) {
      uint8_t* p = a + i * w;
      if (!Less(p, p - w, d)) continue;
      std::memcpy(t, p, w);
      size_t j = i;
      do {
        std::memcpy(a + j * w, a + (j - 1) * w, w);
        --j;
      } while (j > 0 && Less(t, a + (j - 1) * w, d));
      std::memcpy(a + j * w, t, w);
    }
  }

  struct Bucket {
    uint8_t* a;
    size_t n;
    size_t d;
  };

  // Puts the records in order of their byte at `d` (after skipping the
  // bytes that all of them share) and returns the buckets still to sort.
  size_t Partition(uint8_t* a, size_t n, size_t d, Bucket* out) const {
    const size_t w = width();
    // Skip the prefix the records share: ties and long equal keys cost one
    // pass instead of one pass a byte.
    size_t common = w - d;
    const uint8_t* first = a + d;
    for (size_t i = 1; i < n && common > 0; ++i) {
      const uint8_t* p = a + i * w + d;
      size_t k = 0;
      while (k < common && p[k] == first[k]) ++k;
      common = k;
    }
    d += common;
    if (d >= w) return 0;
    size_t count[256] = {};
    for (size_t i = 0; i < n; ++i) ++count[a[i * w + d]];
    size_t head[256], tail[256];
    size_t pos = 0;
    for (int b = 0; b < 256; ++b) {
      head[b] = pos;
      pos += count[b];
      tail[b] = pos;
    }
    uint8_t t[kMaxWidth];
    for (int b = 0; b < 256; ++b) {
      while (head[b] < tail[b]) {
        uint8_t* p = a + head[b] * w;
        const int c = p[d];
        if (c == b) {
          ++head[b];
          continue;
        }
        uint8_t* q = a + head[c]++ * w;
        std::memcpy(t, p, w);
        std::memcpy(p, q, w);
        std::memcpy(q, t, w);
      }
    }
    size_t buckets = 0;
    pos = 0;
    for (int b = 0; b < 256; ++b) {
      if (count[b] > 1 && d + 1 < w) out[buckets++] = {a + pos * w, count[b], d + 1};
      pos += count[b];
    }
    return buckets;
  }

  void Radix(uint8_t* a, size_t n, size_t d) const {
    if (n < kInsertionBelow) {
      Insertion(a, n, d);
      return;
    }
    Bucket buckets[256];
    const size_t k = Partition(a, n, d, buckets);
    for (size_t i = 0; i < k; ++i) Radix(buckets[i].a, buckets[i].n, buckets[i].d);
  }

  // Sorts, and hands the records to `sink` a chunk at a time as soon as
  // each chunk is final, so that writing them out overlaps the sorting of
  // those after them. Stops handing on at the first error.
  int16_t Sort(uint8_t* records, size_t n, int threads, const Sink& sink, Prefixes prefixes) const {
    const size_t w = width();
    const size_t chunk = sink.chunk > 0 ? sink.chunk : std::max<size_t>(n, 1);
    const size_t chunks = sink.take ? (n + chunk - 1) / chunk : 0;
    auto take = [&](size_t c) {
      return sink.take(records, c * chunk, std::min(chunk, n - c * chunk));
    };
    std::vector<Bucket> work;
    if (prefixes.bytes == 0) {
      work.push_back({records, n, 0});
    } else {
      const size_t d = size_t(prefixes.bytes);
      const size_t* bounds = prefixes.bounds;
      for (size_t p = 0; p < size_t(1) << (8 * d); ++p) {
        const size_t count = bounds[p + 1] - bounds[p];
        if (count > 1 && w > d) work.push_back({records + bounds[p] * w, count, d});
      }
    }
    if (threads <= 1 || n < 100'000) {
      for (const Bucket& b : work) Radix(b.a, b.n, b.d);
      int16_t r = kOk;
      for (size_t c = 0; c < chunks && r == kOk; ++c) r = take(c);
      return r;
    }
    return SortOnThreads(records, n, threads, work, chunk, chunks, take);
  }

  // Sort's work on several threads: the buckets of `work` (in order of
  // address) sorted, and chunks [0, chunks) of `chunk` records handed to
  // `take` as each is final.
  template <typename Take>
  int16_t SortOnThreads(uint8_t* records, size_t n, int threads, const std::vector<Bucket>& work,
                        size_t chunk, size_t chunks, const Take& take) const {
    const size_t w = width();
    // What is still to sort lies in pieces, each a run of neighbouring
    // buckets that together hold a few hundredth of the records or more;
    // records outside every piece are final. A bucket much larger than
    // that is split by the thread that takes it, into pieces of their own.
    struct Piece {
      std::vector<Bucket> parts;
      bool taken = false;
    };
    std::map<const uint8_t*, Piece> open;  // by address
    const size_t enough = n / (size_t(threads) * 64);
    const size_t large = n / (size_t(threads) * 4);
    auto add = [&](const Bucket* b, size_t k) {  // in order of address
      Piece piece;
      size_t held = 0;
      for (size_t i = 0; i < k; ++i) {
        piece.parts.push_back(b[i]);
        held += b[i].n;
        if (held >= enough || b[i].n > large || i + 1 == k) {
          const uint8_t* at = piece.parts[0].a;
          open.emplace(at, std::move(piece));
          piece = Piece();
          held = 0;
        }
      }
    };
    add(work.data(), work.size());
    // Each thread hands on a chunk whose records are all final when there
    // is one, and sorts (or splits) the first piece not taken otherwise.
    // Access to `open`, `nextChunk` and `r` is controlled by `m`; the
    // records of a piece taken are its thread's alone until it is erased.
    std::mutex m;
    std::condition_variable changed;
    size_t nextChunk = 0;
    int16_t r = kOk;
    auto final = [&] { return open.empty() ? n : size_t(open.begin()->first - records) / w; };
    auto worker = [&](int) {
      try {
        std::vector<Bucket> split;
        Bucket tmp[256];
        std::unique_lock lock(m);
        for (;;) {
          if (r != kOk) return;
          if (nextChunk < chunks && std::min(n, (nextChunk + 1) * chunk) <= final()) {
            const size_t c = nextChunk++;
            lock.unlock();
            const int16_t e = take(c);
            lock.lock();
            if (e != kOk && r == kOk) {
              r = e;
              changed.notify_all();
            }
            continue;
          }
          auto it = open.begin();
          while (it != open.end() && it->second.taken) ++it;
          if (it != open.end()) {
            it->second.taken = true;
            const std::vector<Bucket>& parts = it->second.parts;
            lock.unlock();
            split.clear();
            for (const Bucket& b : parts) {
              if (b.n > large) {
                const size_t k = Partition(b.a, b.n, b.d, tmp);
                split.insert(split.end(), tmp, tmp + k);
              } else {
                Radix(b.a, b.n, b.d);
              }
            }
            lock.lock();
            open.erase(it);
            add(split.data(), split.size());
            changed.notify_all();
            continue;
          }
          if (open.empty() && nextChunk == chunks) return;
          changed.wait(lock);
        }
      } catch (...) {
        // The others stop at their next step; the failure itself is raised.
        std::lock_guard hold(m);
        if (r == kOk) r = kOutOfMemory;
        changed.notify_all();
        throw;
      }
    };
    if (std::exception_ptr failure = RunOnThreads(threads::kSort, threads, worker))
      std::rethrow_exception(failure);
    return r;
  }
};

}  // namespace

int16_t SortRecords(uint8_t* records, size_t n, size_t width, int threads, const Sink& sink,
                    Prefixes prefixes) {
  // The widths of the catalog's indexes: 8- and 20-byte keys with 3- or
  // 4-byte entry numbers.
  switch (width) {
    case 11: return Records<11>(width).Sort(records, n, threads, sink, prefixes);
    case 12: return Records<12>(width).Sort(records, n, threads, sink, prefixes);
    case 23: return Records<23>(width).Sort(records, n, threads, sink, prefixes);
    case 24: return Records<24>(width).Sort(records, n, threads, sink, prefixes);
    default: return Records<0>(width).Sort(records, n, threads, sink, prefixes);
  }
}

// ---------------------------------------------------------------------------
// Streaming writer

namespace {

// The entry number stored big-endian in `bytes` bytes.
uint32_t EntryOf(const uint8_t* p, size_t bytes) {
  uint32_t v = 0;
  for (size_t i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

// Gives the whole pages between `from` and `to` back to the system; they
// read as zeros if touched again. The memory stays the owner's.
void GiveBack(uint8_t* from, uint8_t* to) {
  static const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
  const uintptr_t a = (reinterpret_cast<uintptr_t>(from) + page - 1) & ~(page - 1);
  const uintptr_t b = reinterpret_cast<uintptr_t>(to) & ~(page - 1);
  if (b > a) ::madvise(reinterpret_cast<void*>(a), b - a, MADV_DONTNEED);
}

// Writes an index bottom-up from records in order, in the layout of a
// complete build: leaves in blocks 1..L, each interior level after the one
// below it, the root last. Each level's blocks go out through a buffer of
// their own.
class IndexWriter {
 public:
  IndexWriter(int keyLength, uint64_t n)
      : kl_(size_t(keyLength)),
        es_(size_t(detail::EntrySizeFor(keyLength))),
        max_(size_t(detail::MaxKeysFor(keyLength))),
        n_(n) {}

  int16_t Begin(const std::string& path) {
    const uint64_t leaves = n_ == 0 ? 1 : (n_ + max_ - 1) / max_;
    std::vector<uint64_t> counts{leaves};
    for (uint64_t c = leaves; c > 1;) {
      c = (c + max_) / (max_ + 1);
      counts.push_back(c);
    }
    uint64_t total = 1;
    for (uint64_t c : counts) total += c;
    if (total > detail::kMaxBlocks) return kFileFull;
    total_ = total;
    uint64_t first = 1;
    for (size_t lv = 0; lv < counts.size(); ++lv) {
      Level l;
      l.blocks = counts[lv];
      l.next = first;
      l.children = lv == 0 ? n_ : counts[lv - 1];
      const uint64_t buffered =
          std::min<uint64_t>(lv == 0 ? kLeafBuffer : kInteriorBuffer, l.blocks);
      l.buffer.assign(size_t(buffered) * kBlockSize, 0);
      first += counts[lv];
      levels_.push_back(std::move(l));
    }
    if (int16_t r = file_.Create(path); r != kOk) return r;
    return file_.Reserve(total * kBlockSize);
  }

  int16_t Add(const uint8_t* key, uint32_t recno) {
    Level& l = levels_[0];
    uint8_t* b = Current(l);
    uint8_t* e = detail::EntryAt(b, int(l.inBlock), int(es_));
    Put32(e + detail::node::kRecno, recno);
    std::memcpy(e + detail::node::kKey, key, kl_);
    ++l.inBlock;
    ++l.placed;
    if (l.inBlock == max_ || l.placed == n_) {
      Put32(b, uint32_t(l.inBlock));
      std::memcpy(highest_, key, kl_);
      return Close(0);
    }
    return kOk;
  }

  // Readies WriteLeaves; returns the records of the leaves that one call
  // takes at most.
  size_t PrepareLeaves() {
    levels_[0].buffer = {};  // used by Add alone
    return kLeafChunk * max_;
  }

  // Writes the leaves of `count` sorted records (as many as PrepareLeaves
  // gave, or what is left at the end) from record `first` on, `first` a
  // multiple of that number, of `width` bytes with the entry number in the last
  // `entryBytes`. Several threads may write leaves at once; Add is not
  // used with it, and LinkLeaves follows. Once they are written, only each
  // leaf's last key is kept, at the start of the records' place; the
  // memory of the rest goes back to the system at once.
  int16_t WriteLeaves(uint8_t* records, size_t first, size_t count, size_t width,
                      size_t entryBytes) {
    // Built and written a few blocks at a time, so that every thread
    // needs little memory for it.
    constexpr size_t kAtOnce = 256;
    std::vector<uint8_t> buffer(kAtOnce * kBlockSize);
    uint8_t* out = buffer.data();
    const size_t blocks = (count + max_ - 1) / max_;
    const uint64_t start = (1 + first / max_) * kBlockSize;
    uint8_t* const begin = records + first * width;
    const uint8_t* p = begin;
    for (size_t from = 0; from < blocks; from += kAtOnce) {
      const size_t these = std::min(kAtOnce, blocks - from);
      std::memset(out, 0, these * kBlockSize);
      for (size_t b = 0; b < these; ++b) {
        uint8_t* block = &out[b * kBlockSize];
        const size_t in = std::min(max_, count - (from + b) * max_);
        Put32(block + detail::node::kCount, uint32_t(in));
        for (size_t i = 0; i < in; ++i, p += width) {
          uint8_t* e = detail::EntryAt(block, int(i), int(es_));
          Put32(e + detail::node::kRecno, EntryOf(p + kl_, entryBytes));
          std::memcpy(e + detail::node::kKey, p, kl_);
        }
      }
      if (const int err = file_.WriteShared(start + from * kBlockSize, out, these * kBlockSize);
          err != 0) {
        std::lock_guard lock(failing_);
        if (failed_ == 0) failed_ = err;
        return kIoError;
      }
    }
    file_.StartWriteback(start, blocks * kBlockSize);
    // A leaf's last key lies further on than the place it moves to.
    for (size_t b = 0; b < blocks; ++b) {
      std::memmove(begin + b * kl_, begin + (std::min((b + 1) * max_, count) - 1) * width, kl_);
    }
    GiveBack(begin + blocks * kl_, begin + count * width);
    return kOk;
  }

  // After WriteLeaves of all n sorted records: the levels above the
  // leaves, from the leaves' last keys that WriteLeaves kept. A leaf write
  // that failed is the result, with its errno.
  int16_t LinkLeaves(const uint8_t* records, size_t width) {
    if (failed_ != 0) return file_.Fail(failed_);
    if (levels_.size() < 2) return kOk;
    const uint64_t leaves = levels_[0].blocks;
    for (uint64_t j = 0; j < leaves; ++j) {
      const uint64_t chunk = j / kLeafChunk;
      std::memcpy(highest_, records + (chunk * kLeafChunk * max_ * width + (j % kLeafChunk) * kl_),
                  kl_);
      if (int16_t r = AddChild(1, 1 + j); r != kOk) return r;
    }
    return kOk;
  }

  int16_t Finish(std::string_view expression) {
    for (Level& l : levels_) {
      if (l.used > 0) {
        if (int16_t r = Flush(l); r != kOk) return r;
      }
    }
    if (n_ == 0) {
      // The root is an empty leaf: zeros.
      uint8_t empty[kBlockSize] = {};
      if (int16_t r = file_.WriteAt(kBlockSize, empty, kBlockSize); r != kOk) return r;
    }
    uint8_t header[kBlockSize];
    detail::EncodeHeader(header, int(kl_), uint32_t(total_ - 1), uint32_t(total_), expression);
    if (int16_t r = file_.WriteAt(0, header, kBlockSize); r != kOk) return r;
    return file_.Commit();
  }

 private:
  static constexpr size_t kLeafBuffer = 2048;     // blocks: 1 MiB
  static constexpr size_t kLeafChunk = 512;       // blocks a WriteLeaves writes at most
  static constexpr size_t kInteriorBuffer = 256;  // blocks: 128 KiB

  struct Level {
    uint64_t blocks = 0;    // blocks of this level
    uint64_t children = 0;  // entries (leaves) or child blocks below
    uint64_t next = 0;      // block number of the next block to close
    uint64_t placed = 0;    // entries or children placed so far
    uint64_t closed = 0;    // blocks closed so far
    size_t inBlock = 0;     // entries or children in the open block
    size_t size = 0;        // children the open interior block takes
    size_t used = 0;        // closed blocks waiting in the buffer
    std::vector<uint8_t> buffer;
  };

  uint8_t* Current(Level& l) { return &l.buffer[l.used * kBlockSize]; }

  // Children of interior block g: max+1 each, except that a last block is
  // never left with a single child (the one before it gives up one).
  size_t GroupSize(const Level& l) const {
    const uint64_t left = l.children - l.placed;
    size_t size = size_t(std::min<uint64_t>(max_ + 1, left));
    if (l.closed + 2 == l.blocks && left - size == 1) size = max_;
    return size;
  }

  // The open block of level lv is complete: hand its highest key and number
  // to the level above, then move on.
  int16_t Close(size_t lv) {
    Level& l = levels_[lv];
    const uint64_t block = l.next++;
    ++l.closed;
    l.inBlock = 0;
    if (++l.used * kBlockSize == l.buffer.size()) {
      if (int16_t r = Flush(l); r != kOk) return r;
    }
    if (lv + 1 < levels_.size()) return AddChild(lv + 1, block);
    return kOk;
  }

  int16_t AddChild(size_t lv, uint64_t child) {
    Level& l = levels_[lv];
    if (l.inBlock == 0) l.size = GroupSize(l);
    uint8_t* b = Current(l);
    uint8_t* e = detail::EntryAt(b, int(l.inBlock), int(es_));
    Put32(e + detail::node::kChild, uint32_t(child));
    ++l.inBlock;
    ++l.placed;
    if (l.inBlock < l.size) {
      std::memcpy(e + detail::node::kKey, highest_, kl_);
      return kOk;
    }
    // The last child carries no key; the block's highest key is its.
    Put32(b, uint32_t(l.size - 1));
    return Close(lv);
  }

  int16_t Flush(Level& l) {
    const uint64_t first = l.next - l.used;
    const size_t bytes = l.used * kBlockSize;
    const int16_t r = file_.WriteAt(first * kBlockSize, l.buffer.data(), bytes);
    if (r == kOk) file_.StartWriteback(first * kBlockSize, bytes);
    std::memset(l.buffer.data(), 0, bytes);
    l.used = 0;
    return r;
  }

  size_t kl_, es_, max_;
  uint64_t n_;
  uint64_t total_ = 0;
  std::vector<Level> levels_;
  uint8_t highest_[kMaxKeyLength] = {};
  detail::ReplacementFile file_;
  std::mutex failing_;
  int failed_ = 0;  // errno of the first leaves that could not be written
};

}  // namespace

// ---------------------------------------------------------------------------
// KeySorter

KeySorter::KeySorter(int keyLength, uint32_t maxEntry, size_t memoryRecords, std::string runName)
    : keyLength_(keyLength),
      entryBytes_(EntryBytesFor(maxEntry)),
      width_(size_t(keyLength) + entryBytes_),
      memoryRecords_(memoryRecords == 0 ? SIZE_MAX : memoryRecords),
      runName_(std::move(runName)) {}

KeySorter::~KeySorter() { Release(); }

void KeySorter::Release() {
  for (Run& r : runs_) {
    if (r.fd >= 0) ::close(r.fd);
  }
  runs_.clear();
  buffer_.reset();
  capacity_ = used_ = 0;
  count_ = 0;
  prefixBytes_ = 0;
  prefixBounds_.clear();
}

void KeySorter::Expect(size_t records) {
  const size_t want = std::min(memoryRecords_, used_ + records);
  if (want <= capacity_) return;
  // new[] of bytes leaves the pages untouched until records are written.
  std::unique_ptr<uint8_t[]> bigger(new uint8_t[want * width_]);
  if (used_ > 0) std::memcpy(bigger.get(), buffer_.get(), used_ * width_);
  buffer_ = std::move(bigger);
  capacity_ = want;
}

int16_t KeySorter::Reserve(size_t records, uint8_t*& at) {
  if (failed_ != kOk) return failed_;
  if (records > memoryRecords_) return kOutOfMemory;
  prefixBytes_ = 0;
  prefixBounds_.clear();
  if (used_ + records > memoryRecords_ && (failed_ = Spill()) != kOk) return failed_;
  if (used_ + records > capacity_)
    Expect(std::max(records, std::min(capacity_, memoryRecords_ - used_)));
  at = buffer_.get() + used_ * width_;
  return kOk;
}

int16_t KeySorter::Add(const uint8_t* key, uint32_t entry) {
  uint8_t* at;
  if (int16_t r = Reserve(1, at); r != kOk) return r;
  Encode(at, key, entry);
  Placed(1);
  return kOk;
}

// The records in memory, sorted, as a run in an unnamed temporary file.
int16_t KeySorter::Spill() {
  SortRecords(buffer_.get(), used_, width_);
  const size_t slash = runName_.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : runName_.substr(0, slash + 1);
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // No unnamed files here: a named one beside `runName`, removed at once.
    std::string name;
    fd = CreateTemporaryBeside(runName_, name, O_RDWR, 0600);
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) return kIoError;
  const uint8_t* p = buffer_.get();
  size_t left = used_ * width_;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, std::min<size_t>(left, 1 << 24));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      const int e = errno;
      ::close(fd);
      errno = e;
      return kIoError;
    }
    p += n;
    left -= size_t(n);
  }
  runs_.push_back({fd, used_});
  used_ = 0;
  return kOk;
}

namespace {

// Reads one sorted run front to back through a buffer.
class RunReader {
 public:
  RunReader(int fd, uint64_t records, size_t width, size_t bufferRecords)
      : fd_(fd), left_(records), width_(width), buffer_(bufferRecords * width) {}
  const uint8_t* current() const { return &buffer_[pos_ * width_]; }
  // Moves to the next record; false at the end or on a read error.
  bool Advance(int16_t& result) {
    if (++pos_ < have_) return true;
    if (left_ == 0) return false;
    const size_t want = size_t(std::min<uint64_t>(left_, buffer_.size() / width_));
    size_t got = 0;
    while (got < want * width_) {
      const ssize_t n =
          ::pread(fd_, buffer_.data() + got, want * width_ - got, off_t(offset_ + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        result = kIoError;
        return false;
      }
      got += size_t(n);
    }
    offset_ += got;
    left_ -= want;
    have_ = want;
    pos_ = 0;
    return true;
  }

 private:
  int fd_;
  uint64_t left_;
  size_t width_;
  std::vector<uint8_t> buffer_;
  uint64_t offset_ = 0;
  size_t have_ = 0;
  size_t pos_ = 0;
};

}  // namespace

int16_t KeySorter::WriteIndex(const std::string& path, std::string_view expression, int threads) {
  int16_t r = failed_;
  try {
    if (r == kOk && !runs_.empty() && used_ > 0) r = Spill();
    if (r != kOk) {
      Release();
      return r;
    }
    IndexWriter out(keyLength_, count_);
    if ((r = out.Begin(path)) != kOk) {
      Release();
      return r;
    }
    const size_t kl = size_t(keyLength_);
    if (runs_.empty()) {
      // The leaves are written as the sort makes them final, on the sort's
      // threads; the levels above them follow.
      const Prefixes prefixes{prefixBytes_, prefixBounds_.data()};
      const Sink leaves{out.PrepareLeaves(), [&](uint8_t* all, size_t first, size_t count) {
                          return out.WriteLeaves(all, first, count, width_, entryBytes_);
                        }};
      r = SortRecords(buffer_.get(), used_, width_, threads, leaves, prefixes);
      const int16_t linked = out.LinkLeaves(buffer_.get(), width_);
      if (r == kOk) r = linked;
      // The records' memory is given back while the file is synced.
      capacity_ = used_ = 0;
      const BackgroundWork freeing = LetGoOf(std::move(buffer_));
      if (r == kOk) r = out.Finish(expression);
    } else {
      // The sorted runs merged: the memory of the records goes to the
      // runs' read buffers.
      buffer_.reset();
      capacity_ = 0;
      const size_t perRun =
          std::max<size_t>(256, std::min(memoryRecords_, size_t(1) << 22) / runs_.size());
      std::vector<RunReader> readers;
      readers.reserve(runs_.size());
      for (const Run& run : runs_) readers.emplace_back(run.fd, run.records, width_, perRun);
      const size_t w = width_;
      auto later = [&](size_t x, size_t y) {
        return std::memcmp(readers[x].current(), readers[y].current(), w) > 0;
      };
      std::priority_queue<size_t, std::vector<size_t>, decltype(later)> heap(later);
      for (size_t i = 0; i < readers.size() && r == kOk; ++i) {
        if (readers[i].Advance(r)) heap.push(i);
      }
      while (!heap.empty() && r == kOk) {
        const size_t i = heap.top();
        heap.pop();
        const uint8_t* p = readers[i].current();
        r = out.Add(p, EntryOf(p + kl, entryBytes_));
        if (r == kOk && readers[i].Advance(r)) heap.push(i);
      }
      if (r == kOk) r = out.Finish(expression);
    }
  } catch (const std::bad_alloc&) {
    r = kOutOfMemory;
  } catch (const std::system_error&) {
    r = kOutOfMemory;  // no thread could be started
  }
  Release();
  return r;
}

}  // namespace vellora::ndx
