// Internals of the index kit's bulk writer: keys gathered as fixed-width
// records (the key, then the entry number big-endian), sorted by a radix
// sort in place, spilled as sorted runs to unnamed temporary files when a
// memory budget is reached and merged back, and streamed into an index file
// block by block. Used by ndx_build.cpp and the index rebuild.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/work_pool.h"

namespace vellora::ndx {

// Receives sorted records that are final: `count` of them from record
// `first` of the whole on, where `first` is a multiple of `chunk` and
// `count` is `chunk` (less at the end). Called from several threads at
// once, in any order; returns kOk to go on, or the result that stops the
// handing on. The sort reads a chunk no more once it is handed on, so the
// sink may put what it likes in the chunk's place.
struct Sink {
  size_t chunk = 0;
  std::function<int16_t(uint8_t* records, size_t first, size_t count)> take;
};

// Records that already lie in order of their first `bytes` bytes (1 or 2;
// 0: not known): those whose first bytes read p, big-endian, lie from
// bounds[p] up to bounds[p + 1].
struct Prefixes {
  int bytes = 0;
  const size_t* bounds = nullptr;
};

// Sorts n records of `width` bytes as unsigned byte strings, beginning past
// the `prefixes` they are in order of. Records that are equal in full may
// end in any order (they are the same bytes). The records go to `sink`
// (when given) a chunk at a time; with several threads, chunks are handed
// on while later ones are still being sorted. The result is the first that
// `sink` did not return as kOk (the records are then left part sorted).
int16_t SortRecords(uint8_t* records, size_t n, size_t width, int threads = 1,
                    const Sink& sink = {}, Prefixes prefixes = {});

// Lets go of `what` on a thread of its own, which the returned object joins
// when it goes (here, when no thread can be had).
template <typename T>
BackgroundWork LetGoOf(T&& what) {
  return BackgroundWork(threads::kFree, [gone = std::forward<T>(what)]() noexcept {});
}

class KeySorter {
 public:
  // Keys of `keyLength` bytes with entry numbers 1..maxEntry; at most
  // `memoryRecords` records are held in memory (0: no bound), the rest go to
  // sorted runs: unnamed temporary files in the directory of `runName`, or
  // where the file system has none, the file `runName` removed as soon as
  // it is open (the index's path with .RUN for its extension).
  KeySorter(int keyLength, uint32_t maxEntry, size_t memoryRecords, std::string runName);
  ~KeySorter();
  KeySorter(const KeySorter&) = delete;
  KeySorter& operator=(const KeySorter&) = delete;

  // Bytes an entry number takes in a record: three below 2^24, four for
  // the highest entry numbers.
  static size_t EntryBytesFor(uint64_t maxEntry) {
    constexpr uint64_t kThreeBytes = uint64_t{1} << 24;
    return maxEntry < kThreeBytes ? 3 : 4;
  }

  // Reserves room for `records` more (only address space: pages are touched
  // as records arrive).
  void Expect(size_t records);
  // Room in memory for `records` more, spilling what is held first if they
  // would not fit; `at` receives the first free record. Fill records with
  // Encode and count them with Placed. More records than the memory bound
  // give kOutOfMemory.
  int16_t Reserve(size_t records, uint8_t*& at);
  void Placed(size_t records) {
    used_ += records;
    count_ += records;
  }
  // The records in memory lie in order of their first `bytes` bytes, as
  // SortRecords takes Prefixes; records reserved later undo this.
  void InOrderOfPrefix(int bytes, std::vector<size_t> bounds) {
    prefixBytes_ = bytes;
    prefixBounds_ = std::move(bounds);
  }
  void Encode(uint8_t* at, const uint8_t* key, uint32_t entry) const {
    std::memcpy(at, key, size_t(keyLength_));
    for (size_t i = 0; i < entryBytes_; ++i)
      at[size_t(keyLength_) + i] = uint8_t(entry >> (8 * (entryBytes_ - 1 - i)));
  }
  size_t width() const { return width_; }
  size_t memoryRecords() const { return memoryRecords_; }

  // Adds a key of keyLength bytes. Returns kOk, or the result of a run that
  // could not be written (later calls keep returning it).
  int16_t Add(const uint8_t* key, uint32_t entry);
  uint64_t count() const { return count_; }
  size_t runs() const { return runs_.size(); }

  // Writes all keys in order as a complete index (see BuildIndex), using up
  // to `threads` threads to sort. The sorter is empty afterwards.
  int16_t WriteIndex(const std::string& path, std::string_view expression, int threads = 1);

 private:
  struct Run {
    int fd = -1;
    uint64_t records = 0;
  };
  int16_t Spill();
  void Release();

  int keyLength_;
  size_t entryBytes_;
  size_t width_;
  size_t memoryRecords_;
  std::string runName_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t capacity_ = 0;  // records the buffer has room for
  size_t used_ = 0;      // records in the buffer
  uint64_t count_ = 0;   // records added, in memory and in runs
  int16_t failed_ = 0;
  std::vector<Run> runs_;
  int prefixBytes_ = 0;  // see InOrderOfPrefix
  std::vector<size_t> prefixBounds_;
};

}  // namespace vellora::ndx
