// The index kit: B-tree key files in the dBASE III .NDX layout (512-byte
// blocks, character keys, equal keys allowed), opened through small integer
// handles, with seek/next/previous walks, single-key add and delete, a
// bottom-up bulk writer and a structure checker.
//
// Every operation reports through an int16_t result code (the Result enum
// below); no exception leaves the kit.
//
// Behaviour worth knowing:
//  - Keys compare as unsigned bytes over the key length.
//  - Order among equal keys: AddKey places a key after the equal keys already
//    stored, so a file written by AddKey keeps equal keys in the order they
//    were added; BuildIndex orders them by entry number. Files written by
//    other programs are read in whatever order they hold.
//  - Position: each handle has its own. AddKey and DeleteKey keep every
//    handle's position valid: a handle stays on the entry it was on (found
//    again by key and entry number; if the same key and entry number were
//    stored more than once it returns to the first of them). When the entry
//    a handle is on is deleted, the handle sits in the gap it left: next
//    returns the entry that followed it, previous the one before it.
//    A freshly opened handle has no position: next acts as first and
//    previous as last. After next returns kNoFurtherKey, next keeps
//    returning it and previous returns the last key; likewise after
//    previous returns kNoFurtherKey, next returns the first key. A find
//    that fails (no key at or after the text) leaves the handle after the
//    last key; a failed exact seek leaves it in the gap before the first key
//    greater than the text, or after the last key.
//  - Empty index: first, last, next and previous give kNoFurtherKey; find
//    and exact give kKeyNotFound.
//  - Opening the same file twice in one Kit gives two handles over one
//    shared file and cache, each with its own position. A Kit is used from
//    one thread at a time.
//  - Writes go straight to the file (neighbouring blocks in one write);
//    nothing is held back in memory, so an index is complete whenever a
//    call has returned, even if the program then ends without closing it.
//    A change of one block is written in place; a split writes the blocks
//    it divides to unused blocks and switches them in with one write of the
//    block above them that takes the new entry, or of the header's root
//    when the root divides, so a program stopped at any moment leaves every
//    key exactly once, the change made or not.
//  - Cache: per open file, least recently used evicted first, of
//    kDefaultCacheBlocks (4096) blocks of 512 bytes, 2 MiB, or one block in
//    kCacheShare (8) of the file's blocks when that is more: the interior
//    blocks of a bulk-built file are about one in 18 or 31, so they stay
//    cached and a change reads at most its leaf. The memory is taken as
//    blocks are cached. A Kit built with a bound of its own keeps exactly
//    that bound.
//  - Blocks freed by deletions and splits are reused by later splits while
//    the file stays open; the format has no place to record them, so those left
//    unused at close stay in the file unreferenced (VerifyIndex counts them).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellora::ndx {

// All result codes of the kit, in one place.
enum Result : int16_t {
  kOk = 0,
  kFileMissing = 2,     // the index file does not exist
  kNotOpen = 104,       // the handle does not denote an open index
  kKeyNotFound = 122,   // find/exact: no such key; delete: that key with that
                        // entry number is not in the index
  kNoFurtherKey = 123,  // first/last/next/previous: no key in that direction

  // Refused arguments; nothing is changed.
  kBadKeyLength = 201,    // key text not exactly the key length, or a key
                          // length outside 1..kMaxKeyLength at creation
  kBadEntryNumber = 202,  // entry number below 1
  kBadSeekMode = 203,     // seek mode not one of the SeekMode values
  kBadOpenMode = 204,     // open mode unknown, or creation parameters wrong
  kBadExpression = 205,   // key expression too long or holding a NUL byte
  kTooManyOpen = 206,     // all kMaxOpenIndexes handles are in use
  kReadOnly = 207,        // the file could only be opened for reading

  // The file is not a usable index, or is damaged. A damaged part is
  // reported when it is reached; nothing already stored is changed.
  kNotAnIndex = 210,         // not a regular file, too short for a header,
                             // or header fields that do not fit together
                             // (key length, entry size, keys per block, key
                             // type other than character, block count < 2)
  kBadBlockNumber = 211,     // root or child block 0 or past the block count
  kTruncated = 212,          // the file ends before the block count says
  kCountOverCapacity = 213,  // a block claims more keys than fit in it
  kTreeLoop = 214,           // a child points back up its own path, or (when
                             // verifying) a block is reached twice
  kTreeTooDeep = 215,        // more than kMaxDepth levels
  kWalkTooLong = 216,        // a walk passed more blocks (or entries) than
                             // the file holds: blocks shared between parents
  kBadOrder = 217,           // verify: keys out of order, or a separator
                             // that is not the highest key of its child
  kEmptyBlock = 218,         // verify: an interior block with no key, or an
                             // empty leaf that is not the root
  kBadLeafEntry = 219,       // verify: a leaf entry with a child number or
                             // an entry number below 1

  // System trouble.
  kIoError = 230,      // a read, write, open, rename or sync failed; the
                       // system error is in Kit::LastSystemError() (or errno
                       // after the free functions)
  kFileFull = 231,     // the block count would pass 2^31
  kOutOfMemory = 232,  // memory ran out
};

// Seek modes of SeekKey.
enum SeekMode : int {
  kSeekFirst = -2,
  kSeekPrevious = -1,
  kSeekFind = 0,  // first key whose first len(text) bytes are not less than
                  // the text (a text longer than the key length is cut);
                  // empty text acts as first
  kSeekNext = 1,
  kSeekLast = 2,
  kSeekExact = 3,  // the key equal to the text blank-padded to the key
                   // length (a longer text is cut)
};

// Open modes of OpenIndex.
enum OpenMode : int {
  kOpenExisting = 0,  // open an existing file read-write (read-only if the
                      // file may not be written; changes then give kReadOnly)
  kOpenCreate = 1,    // create an empty index (replacing any file of that
                      // name) with key length = first creation parameter,
                      // the other four 0, and an empty key expression; then
                      // open it
  kOpenReadOnly = 2,  // open an existing file for reading only, as readers
                      // on a read-only medium do; changes give kReadOnly
};

constexpr int kMaxKeyLength = 100;
constexpr int kMaxOpenIndexes = 16;
constexpr int kMaxDepth = 48;
constexpr int kDefaultCacheBlocks = 4096;
constexpr int kCacheShare = 8;
constexpr int kMaxExpressionLength = 487;  // plus the terminating NUL

// What VerifyIndex found.
struct IndexStats {
  int keyLength = 0;
  uint32_t root = 0;
  uint32_t blockCount = 0;  // header block count, header included
  uint64_t keys = 0;        // entries in leaves
  uint32_t leaves = 0;
  uint32_t interiors = 0;
  uint32_t unusedBlocks = 0;  // blocks below the block count not reached
  int depth = 0;              // levels on the longest root-to-leaf path
  uint32_t problemBlock = 0;  // block where a fault was found, else 0
};

// Creates an empty index (header and an empty root leaf), replacing any file
// of that name through a temporary file and rename.
void CreateIndex(std::string_view path, int keyLength, std::string_view keyExpression,
                 int16_t& result);

// Writes a complete index bottom-up from entries in any order: sorted by key
// then entry number, full leaves, interior levels above them, root last.
// Written to a temporary file in the same directory, synced and renamed over
// `path`, so an existing file is replaced whole or not at all (a handle open
// on the old file keeps reading the old one until it is reopened). Every key
// must be exactly keyLength bytes and every entry number >= 1.
void BuildIndex(std::string_view path, int keyLength, std::string_view keyExpression,
                std::vector<std::pair<std::string, int32_t>> entries, int16_t& result);

// Checks a closed index file: header, every block in range and reached once,
// key counts within capacity, no empty interior block, keys ascending within
// and across leaves, each separator equal to the highest key of its child.
void VerifyIndex(std::string_view path, int16_t& result, IndexStats* stats = nullptr);

namespace detail {
class IndexFile;
}

// The handle table and the operations the catalog program calls. Handles are
// 1..kMaxOpenIndexes; 0 means not open.
class Kit {
 public:
  // A cache that grows with each file (see Cache above).
  Kit();
  // A cache of exactly `cacheBlocks` blocks per file.
  explicit Kit(int cacheBlocks);
  ~Kit();
  Kit(const Kit&) = delete;
  Kit& operator=(const Kit&) = delete;

  // openMode kOpenExisting, kOpenCreate or kOpenReadOnly (see OpenMode). On failure
  // handle = 0.
  void OpenIndex(int16_t& handle, int16_t& result, std::string_view fileName, int createKeyLength,
                 int createParam2, int createParam3, int createParam4, int createParam5,
                 int openMode);
  // Sets handle to 0 on success; closing handle 0 is harmless (result 0).
  void CloseIndex(int16_t& handle, int16_t& result);

  void AddKey(int16_t handle, int16_t& result, std::string_view key, int32_t entryNumber);
  void DeleteKey(int16_t handle, int16_t& result, std::string_view key, int32_t entryNumber);
  // key is the search text on entry; on success it becomes the whole key
  // reached and entryNumber its entry number. On failure both are unchanged.
  void SeekKey(int16_t handle, int16_t& result, std::string& key, int32_t& entryNumber, int mode);
  // SeekKey with kSeekNext again and again, up to `most` steps, appending
  // each entry number reached to `entries`; it stops after the first that
  // is below 1, and at the first step that fails (its code is the result,
  // else kOk). The handle's position and `key` are those the same calls of
  // SeekKey leave, for a walk through many keys at the cost of few.
  void NextEntries(int16_t handle, int16_t& result, std::string& key, std::vector<int32_t>& entries,
                   size_t most);

  // Key length of an open index, or 0 when the handle is not open.
  int KeyLength(int16_t handle) const;
  // errno of the last kIoError.
  int LastSystemError() const { return lastErrno_; }

 private:
  struct Cursor;
  struct Slot;

  Slot* Find(int16_t handle);
  const Slot* Find(int16_t handle) const;
  int16_t Seek(Slot& slot, std::string& key, int32_t& entryNumber, int mode);
  int16_t Add(Slot& slot, std::string_view key, int32_t entryNumber);
  int16_t Delete(Slot& slot, std::string_view key, int32_t entryNumber);
  int16_t Open(int16_t& handle, std::string_view fileName, int keyLength, int mode);

  int cacheBlocks_;
  int cacheShare_ = 0;  // 0: the cache keeps its bound
  int lastErrno_ = 0;
  std::array<std::unique_ptr<Slot>, kMaxOpenIndexes> slots_;
};

}  // namespace vellora::ndx
