// Internals of the index kit: the block layout of an .NDX file, the header
// codec, the bounded block cache and the open file that reads and writes
// whole blocks through it. Used by ndx.cpp and ndx_build.cpp only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "storage/ndx.h"

namespace vellora::ndx::detail {

constexpr int kBlockSize = 512;
constexpr uint32_t kMaxBlocks = 0x7fffffffu;

inline uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// Node block (block 1 on) offsets: a key count, then the entries, each
// EntrySizeFor(keyLength) bytes; an interior block has a child more than it
// has keys, its last child alone after the last entry.
namespace node {
constexpr int kCount = 0;      // 4 bytes, of which the low 2 are read
constexpr int kEntries = 4;    // the first entry
constexpr int kChild = 0;      // in an entry, 4 bytes: child block, 0 in a leaf
constexpr int kRecno = 4;      // in an entry, 4 bytes: entry number
constexpr int kKey = 8;        // in an entry: the key, then zeros to the entry size
constexpr int kLastChild = 4;  // bytes of the lone last child
}  // namespace node

// Entry size: child + entry number + key, rounded up to a multiple of 4.
inline int EntrySizeFor(int keyLength) { return (node::kKey + keyLength + 3) & ~3; }
// Keys per block: the count and the last child of an interior block must
// fit beside the entries.
inline int MaxKeysFor(int keyLength) {
  return (kBlockSize - node::kEntries - node::kLastChild) / EntrySizeFor(keyLength);
}
// Entry i of a node block whose entries take `entrySize` bytes.
inline uint8_t* EntryAt(uint8_t* block, int i, int entrySize) {
  return block + node::kEntries + i * entrySize;
}
inline const uint8_t* EntryAt(const uint8_t* block, int i, int entrySize) {
  return block + node::kEntries + i * entrySize;
}

// Header block (block 0) offsets.
namespace hdr {
constexpr int kRoot = 0;
constexpr int kBlockCount = 4;
constexpr int kKeyLength = 12;
constexpr int kMaxKeys = 14;
constexpr int kKeyType = 16;
constexpr int kEntrySize = 18;
constexpr int kUnique = 23;
constexpr int kExpression = 24;
}  // namespace hdr

struct Header {
  uint32_t root = 0;
  uint32_t blockCount = 0;  // next block to hand out
  int keyLength = 0;
  int maxKeys = 0;
  int entrySize = 0;
};

// Checks the fixed header fields; block numbers are checked against the
// file size by IndexFile::Open.
int16_t DecodeHeader(const uint8_t* block, Header& h);
// A header block for a new index; `expression` must have passed
// CheckExpression.
void EncodeHeader(uint8_t* block, int keyLength, uint32_t root, uint32_t blockCount,
                  std::string_view expression);
int16_t CheckExpression(std::string_view expression);

// Read access to one node block.
class Node {
 public:
  Node(const uint8_t* data, int entrySize) : d_(data), es_(entrySize) {}
  int Count() const { return Get16(d_ + node::kCount); }
  uint32_t Child(int i) const { return Get32(EntryAt(d_, i, es_) + node::kChild); }
  int32_t Recno(int i) const { return int32_t(Get32(EntryAt(d_, i, es_) + node::kRecno)); }
  const uint8_t* Key(int i) const { return EntryAt(d_, i, es_) + node::kKey; }
  // A leaf's entries carry child 0, an interior block's first child is a
  // real block; an empty leaf is all zeros, so it reads as a leaf too.
  bool IsLeaf() const { return Child(0) == 0; }

 private:
  const uint8_t* d_;
  int es_;
};

// Least-recently-used cache of whole blocks, at most `capacity` of them,
// found through an open-addressing table.
class BlockCache {
 public:
  explicit BlockCache(int capacity);
  int capacity() const { return capacity_; }
  // Raises the bound to `capacity` blocks (never lowers it), keeping every
  // cached block. Memory for blocks is taken as they are first cached.
  void Grow(int capacity);
  // The cached block, or nullptr; a hit becomes the most recent.
  const uint8_t* Lookup(uint32_t block);
  // Room for `block` (not cached now), evicting the least recent block.
  uint8_t* Insert(uint32_t block);
  void Erase(uint32_t block);

 private:
  static constexpr int32_t kNil = -1;
  struct Entry {
    uint32_t block;
    int32_t prev;
    int32_t next;
  };
  uint32_t Home(uint32_t block) const { return (block * 2654435761u) >> shift_; }
  static constexpr int32_t kChunkBlocks = 256;
  uint8_t* DataOf(int32_t slot) {
    return &chunks_[size_t(slot / kChunkBlocks)][size_t(slot % kChunkBlocks) * kBlockSize];
  }
  void SizeTable();
  void Place(int32_t slot);
  int32_t FindPos(uint32_t block) const;  // table position or kNil
  void Unlink(int32_t slot);
  void PushFront(int32_t slot);
  void EraseAt(uint32_t pos);

  int capacity_;
  int shift_;
  uint32_t mask_;
  std::vector<Entry> entries_;
  std::vector<std::unique_ptr<uint8_t[]>> chunks_;  // kChunkBlocks blocks each
  std::vector<int32_t> table_;
  std::vector<int32_t> spare_;  // slots not holding a block
  int32_t head_ = kNil;
  int32_t tail_ = kNil;
  int used_ = 0;
};

// One open index file. Reads are validated (block in range, key count within
// capacity); writes go straight to the file and into the cache.
class IndexFile {
 public:
  // A cache of `cacheBlocks` blocks; with a `cacheShare` above 0 it grows
  // to hold one block in `cacheShare` of the file's blocks.
  explicit IndexFile(int cacheBlocks, int cacheShare = 0)
      : cacheShare_(cacheShare), cache_(cacheBlocks) {}
  ~IndexFile();
  IndexFile(const IndexFile&) = delete;
  IndexFile& operator=(const IndexFile&) = delete;

  // Opens and validates an existing file; writable unless readOnly is asked
  // for or the file may not be written.
  int16_t Open(const std::string& path, bool readOnly);

  const Header& header() const { return h_; }
  int keyLength() const { return h_.keyLength; }
  int entrySize() const { return h_.entrySize; }
  int maxKeys() const { return h_.maxKeys; }
  bool readOnly() const { return readOnly_; }
  int sysErrno() const { return errno_; }
  dev_t device() const { return dev_; }
  ino_t inode() const { return ino_; }

  // The block's bytes, valid until the next Read or Write.
  int16_t Read(uint32_t block, const uint8_t*& data);
  int16_t Write(uint32_t block, const uint8_t* data);
  // Writes `count` blocks numbered first, first + 1, ... from data[0],
  // data[1], ... in one call.
  int16_t WriteRun(uint32_t first, const uint8_t* const* data, int count);
  // Writes root and block count when they differ from what is on disk.
  int16_t WriteHeader(uint32_t root, uint32_t blockCount);

  // A block for new contents: a freed one, else the next past the end (the
  // caller writes the header's block count afterwards).
  int16_t Allocate(uint32_t& block);
  void Release(uint32_t block) { free_.push_back(block); }

  uint64_t generation = 0;  // bumped by every change of the tree

 private:
  int fd_ = -1;
  bool readOnly_ = false;
  int errno_ = 0;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  Header h_;
  uint32_t diskRoot_ = 0;
  uint32_t diskBlockCount_ = 0;
  void GrowCache();
  std::vector<uint32_t> free_;
  int cacheShare_;
  BlockCache cache_;
  // Blocks read at once by a walk through the leaves in order, and the
  // last block a read missed.
  static constexpr uint32_t kReadRun = 32;
  uint32_t lastMiss_ = 0;
  std::vector<uint8_t> readRun_;
};

// The new content of `path`, written piece by piece into a temporary file in
// the same directory; Commit syncs it, renames it over `path` and syncs the
// directory, so `path` is replaced whole or not at all. A file not committed
// is removed when this object goes.
class ReplacementFile {
 public:
  ReplacementFile() = default;
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  int16_t Create(const std::string& path);
  // Sets aside `size` bytes of disk for the file at once: a disk too full
  // for it fails here, before the work of filling it, and the writes that
  // fill it find their room already taken.
  int16_t Reserve(uint64_t size);
  int16_t WriteAt(uint64_t offset, const uint8_t* data, size_t size);
  // WriteAt for several threads at once, each at offsets of its own:
  // returns 0 or the errno of the failure, which the caller hands to Fail
  // (on one thread) once the others have stopped.
  int WriteShared(uint64_t offset, const uint8_t* data, size_t size) const;
  // Starts writing what was written in the range to the disk, so that
  // Commit's sync waits only for the last of the file rather than for all
  // of it.
  void StartWriteback(uint64_t offset, uint64_t size) const;
  // Puts the file in the failed state with errno `err`; returns kIoError.
  int16_t Fail(int err);
  int16_t Commit();
  // errno of the last failure.
  int sysErrno() const { return errno_; }

 private:
  std::string path_;
  std::string temp_;
  int fd_ = -1;
  int errno_ = 0;
};

// Writes `size` bytes as the whole new content of `path` (see
// ReplacementFile).
int16_t ReplaceFile(const std::string& path, const uint8_t* data, size_t size);

}  // namespace vellora::ndx::detail
