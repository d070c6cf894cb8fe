// Index rebuild and the indexing flag.
#include "storage/index_rebuild.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <vector>

#include "platform/error.h"
#include "platform/unique_fd.h"
#include "platform/work_pool.h"
#include "storage/codec.h"
#include "storage/index_set.h"
#include "storage/index_table.h"
#include "storage/journal.h"
#include "storage/layout.h"
#include "storage/ndx.h"
#include "storage/ndx_sort.h"
#include "storage/records.h"

namespace vellora::storage {

namespace {

// Blanks and zero bytes both mean that nothing is stored (a record marked
// deleted before it was ever written holds zero bytes).
bool BlankKey(const uint8_t* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] != ' ' && p[i] != 0) return false;
  return true;
}

// Keys are held in memory up to two fifths of the data file's size (the
// three indexes together), at least 16 MiB and at most 1 GiB; past that
// they go through sorted runs on disk.
uint64_t RebuildMemoryRecords(uint64_t records) {
  uint64_t width = 0;
  for (const CatalogIndex& index : kCatalogIndexes)
    width += static_cast<uint64_t>(index.keyLength) + ndx::KeySorter::EntryBytesFor(records);
  const uint64_t bytes = std::clamp<uint64_t>(records * catalog::kRecordLength * 2 / 5,
                                              uint64_t{16} << 20, uint64_t{1} << 30);
  return bytes / width;
}

// The index file's name with the extension .RUN.
std::string RunFileName(const std::string& indexPath) {
  const size_t dot = indexPath.rfind('.');
  const size_t slash = indexPath.rfind('/');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExtension ? indexPath.substr(0, dot) : indexPath) + ".RUN";
}

constexpr size_t kChunkRecords = 2048;

// Reads the data file in chunks on several threads and writes each chunk's
// keys into its own stretch of the sorters' memory, then closes the gaps the
// blank keys and unused records left, in entry order. Batches are as large
// as the sorters hold in memory. Returns 0 or the errno of a failed read;
// a sorter that failed keeps its result in `results`.
int GatherKeys(int fd, uint64_t total, std::unique_ptr<ndx::KeySorter> (&keys)[index_id::kCount],
               int16_t (&results)[index_id::kCount], uint64_t& entries,
               const std::function<void(uint64_t, uint64_t)>& progress) {
  const int workers = static_cast<int>(threads::kGather.Count());
  // Whole chunks (the memory bound holds at least a few hundred).
  const uint64_t batchRecords =
      std::max<uint64_t>(1, keys[0]->memoryRecords() / kChunkRecords) * kChunkRecords;
  std::atomic<int> readError{0};
  for (uint64_t batch = 0; batch < total && readError == 0; batch += batchRecords) {
    const uint64_t inBatch = std::min(batchRecords, total - batch);
    const size_t chunks = static_cast<size_t>((inBatch + kChunkRecords - 1) / kChunkRecords);
    uint8_t* base[index_id::kCount];
    for (int k = 0; k < index_id::kCount; ++k) {
      if (results[k] == 0) results[k] = keys[k]->Reserve(inBatch, base[k]);
      if (results[k] != 0) return 0;
    }
    // placed[c] and inUse[c] are written by the thread that takes chunk c
    // alone, buffers[t] used by part t alone; the rest is atomic. All are
    // read here once every part is done.
    std::vector<std::array<uint32_t, index_id::kCount>> placed(chunks);
    std::vector<uint32_t> inUse(chunks);
    std::atomic<size_t> next{0};
    std::atomic<uint64_t> done{0};
    std::atomic<bool> stop{false};
    std::vector<std::vector<uint8_t>> buffers(
        static_cast<size_t>(workers), std::vector<uint8_t>(kChunkRecords * catalog::kRecordLength));
    auto worker = [&](int t) {
      const bool report = t == 0;
      std::vector<uint8_t>& buf = buffers[static_cast<size_t>(t)];
      for (size_t c; readError == 0 && !stop && (c = next.fetch_add(1)) < chunks;) {
        const uint64_t first = batch + c * kChunkRecords;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunkRecords, total - first)) *
                            catalog::kRecordLength;
        size_t got = 0;
        while (got < want) {
          ssize_t r = ::pread(fd, buf.data() + got, want - got,
                              static_cast<off_t>(first * catalog::kRecordLength + got));
          if (r < 0 && errno == EINTR) continue;
          if (r < 0) {
            readError = errno;
            return;
          }
          if (r == 0) break;  // the file was cut short meanwhile
          got += static_cast<size_t>(r);
        }
        const size_t records = got / catalog::kRecordLength;
        uint8_t* at[index_id::kCount];
        for (int k = 0; k < index_id::kCount; ++k)
          at[k] = base[k] + (c * kChunkRecords) * keys[k]->width();
        uint32_t n[index_id::kCount] = {}, used = 0;
        for (size_t i = 0; i < records; ++i) {
          const uint8_t* rec = buf.data() + i * catalog::kRecordLength;
          int status =
              GetInt16(std::span<const uint8_t>(rec, catalog::kRecordLength), catalog::kStatus);
          if (status != status::kInUse && status != status::kDeleted) continue;
          const uint32_t entry = static_cast<uint32_t>(first + i + 1);
          ++used;
          for (int k = 0; k < index_id::kCount; ++k) {
            const Field key = kCatalogIndexes[k].keyField();
            const uint8_t* p = rec + key.offset;
            if (BlankKey(p, key.width)) continue;
            keys[k]->Encode(at[k] + n[k] * keys[k]->width(), p, entry);
            ++n[k];
          }
        }
        std::copy(std::begin(n), std::end(n), placed[c].begin());
        inUse[c] = used;
        const uint64_t sofar = done += records;
        if (report && progress) progress(batch + sofar, total);
      }
    };
    // A part that fails (the progress report may throw, a request to end
    // the program) stops the others at their next chunk; the first failure
    // is raised here once all have stopped.
    if (std::exception_ptr failure = RunOnThreads(threads::kGather, workers, [&](int t) {
          try {
            worker(t);
          } catch (...) {
            stop = true;
            throw;
          }
        }))
      std::rethrow_exception(failure);
    for (int k = 0; k < index_id::kCount; ++k) {
      const size_t w = keys[k]->width();
      size_t kept = 0;
      for (size_t c = 0; c < chunks; ++c) {
        uint8_t* from = base[k] + c * kChunkRecords * w;
        if (from != base[k] + kept * w && placed[c][k] > 0)
          std::memmove(base[k] + kept * w, from, placed[c][k] * w);
        kept += placed[c][k];
      }
      keys[k]->Placed(kept);
    }
    for (uint32_t u : inUse) entries += u;
  }
  if (progress && total > 0) progress(total, total);
  return readError;
}

}  // namespace

CatalogSettings ReadCatalogSettings(Files& files) {
  OpenSettingsFile(files);
  const std::span<const uint8_t> first = files.Get(kSharedHandle, settings::kColoursRecord);
  const std::vector<uint8_t> colours(first.begin(), first.end());
  return DecodeCatalogSettings(colours, files.Get(kSharedHandle, settings::kFlagsRecord));
}

CatalogSettings DecodeCatalogSettings(std::span<const uint8_t> colourBytes,
                                      std::span<const uint8_t> flagBytes) {
  CatalogSettings out;
  const ColoursRecord colours = ColoursRecord::Decode(colourBytes);
  out.foreground = colours.foreground;
  out.background = colours.background;
  out.indexingOn = FlagsRecord::Decode(flagBytes).indexingOn();
  out.names = DeriveFileNames(colours.StartupFileName());
  return out;
}

void WriteIndexingFlag(Files& files, bool on) {
  OpenSettingsFile(files);
  auto rec = files.Get(kSharedHandle, settings::kFlagsRecord);
  FlagsRecord flags = FlagsRecord::Decode(rec);
  flags.indexingFlag = on ? 1 : 0;
  flags.EncodeInto(rec);
  files.Put(kSharedHandle, settings::kFlagsRecord);
}

bool IndexFilesExist(const PathResolver& paths, const CatalogNames& names) {
  auto files = IndexFileNames(names.catalogFileName);
  if (!files) return false;
  for (const std::string& f : *files) {
    struct stat st;
    if (::stat(paths.Resolve(f).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  }
  return true;
}

RebuildResult RebuildIndexes(const PathResolver& paths, const CatalogNames& names,
                             const std::function<void(uint64_t, uint64_t)>& progress,
                             bool commitsImport) {
  RebuildResult out;
  auto indexNames = IndexFileNames(names.catalogFileName);
  if (!indexNames) Raise(err::kBadFileName, names.catalogFileName + ": digits in the name");
  std::string dataPath = paths.Resolve(names.catalogFileName);
  // The new files are written under the set's temporary names and switched
  // in together; what a stopped rebuild left goes first.
  SettleIndexSet(paths, names);
  std::optional<IndexSet> set = IndexSetOf(paths, names);
  if (!set) Raise(err::kBadFileName, names.catalogFileName);
  set->commitsImport = commitsImport;
  const std::array<std::string, 3>& paths3 = set->temporaries;
  // Held so that every way out, a failure while gathering included,
  // closes it.
  UniqueFd fd(::open(dataPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd && errno != ENOENT) RaiseErrno(errno, dataPath);
  uint64_t total = 0;
  if (fd) {
    struct stat st;
    ::fstat(fd.get(), &st);
    total = static_cast<uint64_t>(st.st_size) / catalog::kRecordLength;
  }
  const uint64_t memoryRecords = RebuildMemoryRecords(total);
  const uint32_t maxEntry = static_cast<uint32_t>(std::min<uint64_t>(total, INT32_MAX));
  std::unique_ptr<ndx::KeySorter> keys[index_id::kCount];
  for (int k = 0; k < index_id::kCount; ++k)
    keys[k] = std::make_unique<ndx::KeySorter>(kCatalogIndexes[k].keyLength, maxEntry,
                                               memoryRecords, RunFileName(paths3[k]));
  int16_t results[index_id::kCount] = {};
  int errors[index_id::kCount] = {};
  if (fd) {
    int gatherError = 0;
    try {
      gatherError = GatherKeys(fd.get(), total, keys, results, out.entries, progress);
    } catch (const std::bad_alloc&) {
      // No room for the keys: reported as the kit reports it, and the
      // index files stay as they were.
      out.result = ndx::kOutOfMemory;
      out.failedIndex = 0;
      return out;
    }
    fd.reset();
    if (gatherError != 0) RaiseErrno(gatherError, dataPath);
  }
  // The three files are independent: each is sorted and written on threads
  // of its own. A failure is raised once all three have stopped, with no
  // new file left.
  {
    static_assert(threads::kIndexes.most == index_id::kCount);
    const int sortThreads = static_cast<int>(threads::kIndexSort.Count());
    std::exception_ptr failure = RunOnThreads(threads::kIndexes, index_id::kCount, [&](int k) {
      const int16_t r = keys[k]->WriteIndex(paths3[k], kCatalogIndexes[k].expression, sortThreads);
      // The writer leaves the failed call's errno on the thread that ran it.
      if (r == ndx::kIoError) errors[k] = errno;
      if (results[k] == 0) results[k] = r;
    });
    if (failure) {
      DiscardTemporaries(*set);
      std::rethrow_exception(failure);
    }
  }
  for (int k = 0; k < index_id::kCount; ++k) {
    if (results[k] != 0) {
      DiscardTemporaries(*set);
      out.result = results[k];
      out.failedIndex = k;
      out.sysErrno = errors[k];
      return out;
    }
  }
  if (int e = SwitchIndexSet(*set); e != 0) RaiseErrno(e, set->marker);
  // The new set holds every record's keys: unfinished key changes are moot.
  if (JournalExists(paths, names)) CloseJournal(paths, names);
  return out;
}

}  // namespace vellora::storage
