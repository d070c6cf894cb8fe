// Block-level access to .NDX files: header checks, the LRU block cache,
// validated reads, write-through writes and safe whole-file replacement.
#include "storage/ndx_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/output_file.h"

namespace vellora::ndx::detail {

// Refuses more than 487 bytes, which leaves room for the terminating NUL, and a NUL inside, which
// would end the stored text early. EncodeHeader copies the expression without checking its length,
// so this check has to pass first.
int16_t CheckExpression(std::string_view expression) {
  if (expression.size() > size_t(kMaxExpressionLength)) return kBadExpression;
  if (expression.find('\0') != std::string_view::npos) return kBadExpression;
  return kOk;
}

// Accepts a header only if entry size and keys per block are exactly what the key length gives,
// and fills h only once all checks have passed. Root and block count are copied unchecked, because
// judging them needs the file size; IndexFile::Open does that.
int16_t DecodeHeader(const uint8_t* b, Header& h) {
  const int keyLength = Get16(b + hdr::kKeyLength);
  if (keyLength < 1 || keyLength > kMaxKeyLength) return kNotAnIndex;
  if (Get16(b + hdr::kEntrySize) != EntrySizeFor(keyLength)) {
    return kNotAnIndex;
  }
  if (Get16(b + hdr::kMaxKeys) != MaxKeysFor(keyLength)) return kNotAnIndex;
  // Numeric keys (type 1) are stored as doubles whose bytes do not sort;
  // this kit handles character keys only.
  if (Get16(b + hdr::kKeyType) != 0) return kNotAnIndex;
  h.root = Get32(b + hdr::kRoot);
  h.blockCount = Get32(b + hdr::kBlockCount);
  h.keyLength = keyLength;
  h.entrySize = EntrySizeFor(keyLength);
  h.maxKeys = MaxKeysFor(keyLength);
  return kOk;
}

void EncodeHeader(uint8_t* b, int keyLength, uint32_t root, uint32_t blockCount,
                  std::string_view expression) {
  // The zeroed block also supplies the NUL after the expression, which the copy below does not
  // write.
  std::memset(b, 0, kBlockSize);
  Put32(b + hdr::kRoot, root);
  Put32(b + hdr::kBlockCount, blockCount);
  Put16(b + hdr::kKeyLength, uint16_t(keyLength));
  Put16(b + hdr::kMaxKeys, uint16_t(MaxKeysFor(keyLength)));
  Put16(b + hdr::kKeyType, 0);
  Put16(b + hdr::kEntrySize, uint16_t(EntrySizeFor(keyLength)));
  b[hdr::kUnique] = 0;
  std::memcpy(b + hdr::kExpression, expression.data(), expression.size());
}

// ---------------------------------------------------------------------------
// BlockCache

BlockCache::BlockCache(int capacity) : capacity_(capacity < 1 ? 1 : capacity) {
  entries_.resize(size_t(capacity_));
  SizeTable();
}

// A table of at least twice the capacity, power-of-two sized.
void BlockCache::SizeTable() {
  // For a capacity of 4096 the loop stops at 13 bits: 8192 positions, shift 19, mask 8191. The
  // table is thus at most half full, and the probe loops depend on that, since they end only at an
  // empty position.
  int bits = 1;
  while ((int64_t{1} << bits) < 2 * int64_t{capacity_}) ++bits;
  shift_ = 32 - bits;
  mask_ = (1u << bits) - 1;
  table_.assign(size_t(1) << bits, kNil);
}

// Linear probing from the block's home position. The slot's block number must be set beforehand
// and must not be in the table yet, or the block would be found under two slots.
void BlockCache::Place(int32_t slot) {
  uint32_t pos = Home(entries_[size_t(slot)].block);
  while (table_[pos] != kNil) pos = (pos + 1) & mask_;
  table_[pos] = slot;
}

void BlockCache::Grow(int capacity) {
  if (capacity <= capacity_) return;
  capacity_ = capacity;
  entries_.resize(size_t(capacity_));
  SizeTable();
  // SizeTable has emptied the table, so each slot in use is entered again by walking the recency
  // list. Slot numbers and list order stay as they were, and slots lying in spare_ are not on the
  // list and so stay out of the table.
  for (int32_t s = head_; s != kNil; s = entries_[size_t(s)].next) Place(s);
}

// Returns the position in the table, not the slot, because EraseAt needs the position; kNil means
// not cached.
int32_t BlockCache::FindPos(uint32_t block) const {
  for (uint32_t pos = Home(block);; pos = (pos + 1) & mask_) {
    const int32_t slot = table_[pos];
    if (slot == kNil) return kNil;
    if (entries_[size_t(slot)].block == block) return int32_t(pos);
  }
}

// Leaves the slot's own prev and next as they were and does not touch the table. The caller must
// either push the slot to the front again or also remove it from the table.
void BlockCache::Unlink(int32_t slot) {
  Entry& e = entries_[size_t(slot)];
  if (e.prev != kNil)
    entries_[size_t(e.prev)].next = e.next;
  else
    head_ = e.next;
  if (e.next != kNil)
    entries_[size_t(e.next)].prev = e.prev;
  else
    tail_ = e.prev;
}

void BlockCache::PushFront(int32_t slot) {
  Entry& e = entries_[size_t(slot)];
  e.prev = kNil;
  e.next = head_;
  if (head_ != kNil) entries_[size_t(head_)].prev = slot;
  head_ = slot;
  if (tail_ == kNil) tail_ = slot;
}

// A hit counts as a use and moves the block to the head of the list, so the tail is the block
// unused for longest. The pointer returned holds good only until an Insert gives the slot to
// another block.
const uint8_t* BlockCache::Lookup(uint32_t block) {
  const int32_t pos = FindPos(block);
  if (pos == kNil) return nullptr;
  const int32_t slot = table_[size_t(pos)];
  if (slot != head_) {
    Unlink(slot);
    PushFront(slot);
  }
  return DataOf(slot);
}

// Removes table position `pos`, shifting later members of its probe run
// back so that every lookup still finds them.
void BlockCache::EraseAt(uint32_t pos) {
  // Example: A and B both have home 5 and sit at 5 and 6, C has home 7 and sits at 7. Erasing A
  // moves B to 5, since its home is not past the hole; the hole is then 6, and C stays because 7
  // lies in (6, 7]. Without the move, a search for B would stop at the empty position 5.
  table_[pos] = kNil;
  for (uint32_t next = (pos + 1) & mask_; table_[next] != kNil; next = (next + 1) & mask_) {
    const uint32_t home = Home(entries_[size_t(table_[next])].block);
    // Move it into the hole unless its home lies cyclically in (pos, next].
    const bool stays = pos <= next ? (pos < home && home <= next) : (pos < home || home <= next);
    if (stays) continue;
    table_[pos] = table_[next];
    table_[next] = kNil;
    pos = next;
  }
}

// The block must not be cached already. The memory returned still holds whatever was there before,
// so the caller has to fill it or call Erase. Erased slots are used first, then slots never used,
// and only then is the oldest block evicted.
uint8_t* BlockCache::Insert(uint32_t block) {
  int32_t slot;
  if (!spare_.empty()) {
    slot = spare_.back();
    spare_.pop_back();
  } else if (used_ < capacity_) {
    slot = used_++;
    // Slots are first used in rising order, so a new chunk is needed just when the slot's chunk
    // index reaches the number of chunks held.
    if (size_t(slot / kChunkBlocks) == chunks_.size()) {
      chunks_.emplace_back(new uint8_t[size_t(kChunkBlocks) * kBlockSize]);
    }
  } else {
    slot = tail_;
    Unlink(slot);
    // The table entry is found through the old block number, so it must go before that number is
    // overwritten below. The evicted block needs no writing, as Write and WriteRun put the data in
    // the file before the cache.
    EraseAt(uint32_t(FindPos(entries_[size_t(slot)].block)));
  }
  entries_[size_t(slot)].block = block;
  Place(slot);
  PushFront(slot);
  return DataOf(slot);
}

// Forgets a block whose cached bytes can't be relied on, as after a failed read or write. Its slot
// goes to spare_ for the next Insert; a block not cached is ignored.
void BlockCache::Erase(uint32_t block) {
  const int32_t pos = FindPos(block);
  if (pos == kNil) return;
  const int32_t slot = table_[size_t(pos)];
  Unlink(slot);
  EraseAt(uint32_t(pos));
  spare_.push_back(slot);
}

// ---------------------------------------------------------------------------
// IndexFile

IndexFile::~IndexFile() {
  if (fd_ >= 0) ::close(fd_);
}

int16_t IndexFile::Open(const std::string& path, bool readOnly) {
  readOnly_ = readOnly;
  fd_ = ::open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (fd_ < 0 && !readOnly && (errno == EACCES || errno == EROFS)) {
    readOnly_ = true;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd_ < 0) {
    errno_ = errno;
    return errno_ == ENOENT ? kFileMissing : kIoError;
  }
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    errno_ = errno;
    return kIoError;
  }
  if (!S_ISREG(st.st_mode)) return kNotAnIndex;
  // Device and inode identify the file whatever path it was opened by.
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  uint8_t head[kBlockSize];
  const ssize_t n = ::pread(fd_, head, kBlockSize, 0);
  if (n < 0) {
    errno_ = errno;
    return kIoError;
  }
  if (n < kBlockSize) return kNotAnIndex;
  if (int16_t r = DecodeHeader(head, h_); r != kOk) return r;
  // Only whole blocks count: 1100 bytes make 2. The file may hold more blocks than the header
  // says, but not fewer.
  const uint64_t fileBlocks = uint64_t(st.st_size) / kBlockSize;
  if (h_.blockCount < 2 || h_.blockCount > kMaxBlocks) return kNotAnIndex;
  if (h_.root == 0 || h_.root >= h_.blockCount) return kBadBlockNumber;
  if (h_.blockCount > fileBlocks) return kTruncated;
  // The disk copies record what the header in the file says. h_ can run ahead of them, as Allocate
  // raises its block count in memory only.
  diskRoot_ = h_.root;
  diskBlockCount_ = h_.blockCount;
  GrowCache();
  // Check the root now so that a plainly damaged file fails at open.
  const uint8_t* root;
  return Read(h_.root, root);
}

// On success data points into the cache, so a later Read or Write may reuse that memory; a caller
// that goes on to other blocks must copy what it still needs, as Verifier::Visit does.
int16_t IndexFile::Read(uint32_t block, const uint8_t*& data) {
  if (block == 0 || block >= h_.blockCount) return kBadBlockNumber;
  const uint8_t* cached = cache_.Lookup(block);
  if (cached == nullptr) {
    // A miss right after a miss of the block before is a walk through the
    // leaves, which a bulk build lays out in order: the blocks after it
    // are read with it, up to a quarter of the cache, and cached before
    // it, so that it is the most recent.
    const bool inOrder = block == lastMiss_ + 1;
    lastMiss_ = block;
    // With a cache of 64 blocks a run is at most 16, and with fewer than 8 blocks there is no
    // reading ahead. The last bound keeps the run below the block count.
    const uint32_t run =
        inOrder
            ? std::min<uint32_t>({kReadRun, uint32_t(cache_.capacity() / 4), h_.blockCount - block})
            : 1;
    if (run > 1) {
      readRun_.resize(size_t(run) * kBlockSize);
      const ssize_t n = ::pread(fd_, readRun_.data(), readRun_.size(), off_t(block) * kBlockSize);
      // A failed or too short read is not reported here: cached stays null and the single read
      // below tries again and gives the result code.
      if (n >= kBlockSize) {
        // Counts down and stops before 0: with 4 whole blocks read, it caches 3, 2 and 1, and the
        // block asked for follows. Blocks already cached are skipped, since a second Insert would
        // enter them twice.
        for (uint32_t i = uint32_t(n / kBlockSize); i-- > 1;)
          if (cache_.Lookup(block + i) == nullptr)
            std::memcpy(cache_.Insert(block + i), &readRun_[size_t(i) * kBlockSize], kBlockSize);
        uint8_t* room = cache_.Insert(block);
        std::memcpy(room, readRun_.data(), kBlockSize);
        cached = room;
      }
    }
  }
  if (cached == nullptr) {
    uint8_t* room = cache_.Insert(block);
    const ssize_t n = ::pread(fd_, room, kBlockSize, off_t(block) * kBlockSize);
    if (n != kBlockSize) {
      if (n < 0) errno_ = errno;
      // The slot was entered before its data arrived, so it has to be removed, or the next Read
      // would return these bytes as a hit.
      cache_.Erase(block);
      return n < 0 ? kIoError : kTruncated;
    }
    cached = room;
  }
  // Checked on hits as well, which covers blocks cached by a run without being looked at. Callers
  // can then step through the block's keys by its count without leaving the block.
  if (Get16(cached) > h_.maxKeys) return kCountOverCapacity;
  data = cached;
  return kOk;
}

// The file is written first and the cache after it, so the cache never holds a change the file
// lacks. data may be the cached copy of this same block, changed in place; the copy is then
// skipped.
int16_t IndexFile::Write(uint32_t block, const uint8_t* data) {
  if (readOnly_) return kReadOnly;
  const ssize_t n = ::pwrite(fd_, data, kBlockSize, off_t(block) * kBlockSize);
  if (n != kBlockSize) {
    // A short write sets no errno, so it is recorded as a full disk. The block may now be partly
    // written, so its cached copy is dropped and the next Read goes to the file.
    errno_ = n < 0 ? errno : ENOSPC;
    cache_.Erase(block);
    return kIoError;
  }
  uint8_t* room = const_cast<uint8_t*>(cache_.Lookup(block));
  if (room == nullptr) room = cache_.Insert(block);
  if (room != data) std::memcpy(room, data, kBlockSize);
  return kOk;
}

// Writes data[i] to block first + i, at most 64 blocks per system call: 150 blocks go as 64, 64
// and 22. The cache is updated only once all of them are written.
int16_t IndexFile::WriteRun(uint32_t first, const uint8_t* const* data, int count) {
  if (count == 1) return Write(first, data[0]);
  if (readOnly_) return kReadOnly;
  constexpr int kPieces = 64;
  for (int done = 0; done < count; done += kPieces) {
    const int m = std::min(kPieces, count - done);
    iovec pieces[kPieces];
    for (int i = 0; i < m; ++i) pieces[i] = {const_cast<uint8_t*>(data[done + i]), kBlockSize};
    const ssize_t n = ::pwritev(fd_, pieces, m, off_t(first + uint32_t(done)) * kBlockSize);
    if (n != ssize_t(m) * kBlockSize) {
      errno_ = n < 0 ? errno : ENOSPC;
      // Drops the whole run, not just this piece, because earlier pieces may already be in the
      // file while the cache still holds their old contents.
      for (int i = 0; i < count; ++i) cache_.Erase(first + uint32_t(i));
      return kIoError;
    }
  }
  for (int i = 0; i < count; ++i) {
    const uint32_t block = first + uint32_t(i);
    uint8_t* room = const_cast<uint8_t*>(cache_.Lookup(block));
    if (room == nullptr) room = cache_.Insert(block);
    if (room != data[i]) std::memcpy(room, data[i], kBlockSize);
  }
  return kOk;
}

int16_t IndexFile::WriteHeader(uint32_t root, uint32_t blockCount) {
  if (readOnly_) return kReadOnly;
  if (root == diskRoot_ && blockCount == diskBlockCount_) {
    h_.root = root;
    return kOk;
  }
  // Root and block count go out in one write of the first 8 bytes, so they change together and the
  // rest of the header stays untouched.
  uint8_t fields[8];
  Put32(fields + hdr::kRoot, root);
  Put32(fields + hdr::kBlockCount, blockCount);
  if (::pwrite(fd_, fields, sizeof fields, 0) != ssize_t(sizeof fields)) {
    errno_ = errno;
    return kIoError;
  }
  h_.root = diskRoot_ = root;
  diskBlockCount_ = blockCount;
  // The count in memory is only raised, never lowered, so block numbers already handed out by
  // Allocate stay in range for Read.
  if (blockCount > h_.blockCount) h_.blockCount = blockCount;
  return kOk;
}

// Takes the block freed last, else the one past the end: with a count of 2 it gives block 2 and
// the count becomes 3. The header in the file learns of the new count only through WriteHeader,
// and the block's contents are for the caller to write.
int16_t IndexFile::Allocate(uint32_t& block) {
  if (!free_.empty()) {
    block = free_.back();
    free_.pop_back();
    return kOk;
  }
  if (h_.blockCount >= kMaxBlocks) return kFileFull;
  block = h_.blockCount++;
  GrowCache();
  return kOk;
}

void IndexFile::GrowCache() {
  if (cacheShare_ <= 0) return;
  // With a share of 8 and 4096 blocks cached, a file of 40000 blocks wants 5000 and gets 6144, the
  // step of a half; one of 100000 gets the 12500 it wants.
  const uint32_t want = h_.blockCount / uint32_t(cacheShare_);
  const int have = cache_.capacity();
  if (want <= uint32_t(have)) return;
  // In steps of a half, so a growing file rehashes the table seldom.
  cache_.Grow(int(std::min<uint64_t>(INT32_MAX, std::max<uint64_t>(want, uint64_t(have) * 3 / 2))));
}

// ---------------------------------------------------------------------------

ReplacementFile::~ReplacementFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

// Closes and removes the temporary file at once, leaving the object unusable: later writes,
// Reserve and Commit fail on the closed descriptor. errno is set last, since close and unlink may
// change it.
int16_t ReplacementFile::Fail(int err) {
  errno_ = err;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  errno = errno_;
  return kIoError;
}

int16_t ReplacementFile::Create(const std::string& path) {
  path_ = path;
  fd_ = CreateTemporaryBeside(path, temp_, O_WRONLY, 0666);
  if (fd_ < 0) return Fail(errno);
  // The file replaced keeps its mode.
  struct stat st;
  // lstat does not follow a symbolic link, so a link at path is not a regular file here and passes
  // on no mode; the rename in Commit replaces the link itself.
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      ::fchmod(fd_, st.st_mode & 07777) != 0)
    return Fail(errno);
  return kOk;
}

int16_t ReplacementFile::Reserve(uint64_t size) {
  if (fd_ < 0) return kIoError;
  // A lack of space thus shows before any data is written. Size 0 is left out because fallocate
  // refuses an empty range.
  if (size == 0 || ::fallocate(fd_, 0, 0, off_t(size)) == 0) return kOk;
  // A file system that cannot set room aside finds it as the file is written.
  if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINTR) return kOk;
  return Fail(errno);
}

// Changes no member and returns the error number instead of calling Fail, so several threads may
// write separate ranges at once. A partial write continues with the remainder, and an interrupted
// one is repeated.
int ReplacementFile::WriteShared(uint64_t offset, const uint8_t* data, size_t size) const {
  if (fd_ < 0) return EBADF;
  while (size > 0) {
    const ssize_t n = ::pwrite(fd_, data, size, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0 ? ENOSPC : errno;
    data += n;
    size -= size_t(n);
    offset += uint64_t(n);
  }
  return 0;
}

void ReplacementFile::StartWriteback(uint64_t offset, uint64_t size) const {
  // Only starts the writing early, so that the fsync in Commit has less left to do; the result is
  // ignored because durability rests on that fsync.
  if (fd_ >= 0) ::sync_file_range(fd_, off_t(offset), off_t(size), SYNC_FILE_RANGE_WRITE);
}

int16_t ReplacementFile::WriteAt(uint64_t offset, const uint8_t* data, size_t size) {
  const int err = WriteShared(offset, data, size);
  return err == 0 ? int16_t{kOk} : Fail(err);
}

int16_t ReplacementFile::Commit() {
  if (fd_ < 0) return kIoError;
  // The data must be on disk before the rename, or a crash could leave the name pointing at an
  // incomplete file.
  if (::fsync(fd_) != 0) return Fail(errno);
  const int fd = fd_;
  // Cleared before close, because the descriptor must not be closed a second time by Fail, even if
  // close reports an error.
  fd_ = -1;
  if (::close(fd) != 0) return Fail(errno);
  if (::rename(temp_.c_str(), path_.c_str()) != 0) return Fail(errno);
  // The temporary name no longer exists, and an empty temp_ keeps the destructor from trying to
  // unlink it.
  temp_.clear();
  // Make the rename itself durable.
  const size_t slash = path_.rfind('/');
  // The directory to sync: "a/b.ndx" gives "a", "/b.ndx" gives "/" and "b.ndx" gives ".". A
  // failure from here on is not reported, as the new file is already in place.
  const std::string dir = slash == std::string::npos ? std::string(".")
                          : slash == 0               ? std::string("/")
                                                     : path_.substr(0, slash);
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return kOk;
}

// Each step runs only if the one before succeeded. On failure the temporary file is removed and
// whatever was at path stays as it was.
int16_t ReplaceFile(const std::string& path, const uint8_t* data, size_t size) {
  ReplacementFile f;
  int16_t r = f.Create(path);
  if (r == kOk) r = f.WriteAt(0, data, size);
  if (r == kOk) r = f.Commit();
  return r;
}

}  // namespace vellora::ndx::detail
