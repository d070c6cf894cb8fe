// Index rebuild and the indexing flag.
#include "storage/index_rebuild.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "storage/codec.h"
#include "storage/layout.h"
#include "storage/ndx.h"
#include "storage/ndx_sort.h"

namespace vellora::storage {

namespace {

constexpr int kKeyLengths[3] = {8, 20, 20};
constexpr const char* kExpressions[3] = {"CATALOG NUMBER", "TITLE", "ARTIST"};
constexpr Field kKeyFields[3] = {catalog::kCatalogNumber, {catalog::kTitle.offset, 20},
                                 {catalog::kArtist.offset, 20}};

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
  const uint64_t width = 8 + 20 + 20 + 3 * ndx::KeySorter::EntryBytesFor(records);
  const uint64_t bytes = std::clamp<uint64_t>(records * catalog::kRecordLength * 2 / 5,
                                              uint64_t{16} << 20, uint64_t{1} << 30);
  return bytes / width;
}

}  // namespace

CatalogSettings ReadCatalogSettings(Files& files) {
  OpenSettingsFile(files);
  CatalogSettings out;
  auto rec = files.Get(kSharedHandle, settings::kColoursRecord);
  std::string name = rec[settings::kCatalogFileName.offset] < 48
                         ? std::string(kDefaultCatalogFileName)
                         : GetText(rec, settings::kCatalogFileName);
  out.foreground = GetInt16(rec, settings::kForeground);
  out.background = GetInt16(rec, settings::kBackground);
  rec = files.Get(kSharedHandle, settings::kFlagsRecord);
  out.indexingOn = GetInt16(rec, settings::kIndexingFlag) == 1;
  out.names = DeriveFileNames(name);
  return out;
}

void WriteIndexingFlag(Files& files, bool on) {
  OpenSettingsFile(files);
  auto rec = files.Get(kSharedHandle, settings::kFlagsRecord);
  PutInt16(rec, settings::kIndexingFlag, on ? 1 : 0);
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
                             const std::function<void(uint64_t, uint64_t)>& progress) {
  RebuildResult out;
  auto indexNames = IndexFileNames(names.catalogFileName);
  if (!indexNames) Raise(err::kBadFileName, names.catalogFileName + ": digits in the name");
  std::string dataPath = paths.Resolve(names.catalogFileName);
  std::string paths3[3];
  for (int k = 0; k < 3; ++k) paths3[k] = paths.Resolve((*indexNames)[k]);
  const std::string directory = paths3[0].substr(0, paths3[0].rfind('/') + 1) + ".";
  int fd = ::open(dataPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT) RaiseErrno(errno, dataPath);
  uint64_t total = 0;
  if (fd >= 0) {
    struct stat st;
    ::fstat(fd, &st);
    total = static_cast<uint64_t>(st.st_size) / catalog::kRecordLength;
  }
  const uint64_t memoryRecords = RebuildMemoryRecords(total);
  const uint32_t maxEntry = static_cast<uint32_t>(std::min<uint64_t>(total, INT32_MAX));
  std::unique_ptr<ndx::KeySorter> keys[3];
  for (int k = 0; k < 3; ++k)
    keys[k] = std::make_unique<ndx::KeySorter>(kKeyLengths[k], maxEntry, memoryRecords, directory);
  int16_t results[3] = {0, 0, 0};
  if (fd >= 0) {
    for (auto& k : keys) k->Expect(total);
    const size_t perRead = 8192;
    std::vector<uint8_t> buf(perRead * catalog::kRecordLength);
    uint64_t done = 0;
    while (done < total) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(perRead, total - done)) *
                    catalog::kRecordLength;
      size_t got = 0;
      while (got < want) {
        ssize_t r = ::pread(fd, buf.data() + got, want - got,
                            static_cast<off_t>(done * catalog::kRecordLength + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
          int e = errno;
          ::close(fd);
          RaiseErrno(e, dataPath);
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
      }
      size_t records = got / catalog::kRecordLength;
      if (records == 0) break;
      for (size_t i = 0; i < records; ++i) {
        const uint8_t* rec = buf.data() + i * catalog::kRecordLength;
        int status = GetInt16(std::span<const uint8_t>(rec, catalog::kRecordLength), catalog::kStatus);
        if (status != status::kInUse && status != status::kDeleted) continue;
        const uint32_t entry = static_cast<uint32_t>(done + i + 1);
        ++out.entries;
        for (int k = 0; k < 3; ++k) {
          const uint8_t* p = rec + kKeyFields[k].offset;
          if (BlankKey(p, kKeyLengths[k])) continue;
          if (int16_t r = keys[k]->Add(p, entry); r != 0 && results[k] == 0) results[k] = r;
        }
      }
      done += records;
      if (progress) progress(done, total);
    }
    ::close(fd);
  }
  // The three files are independent: each is sorted and written on threads
  // of its own.
  {
    const int threads = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) / 3);
    std::vector<std::thread> builders;
    for (int k = 0; k < 3; ++k)
      builders.emplace_back([&, k] {
        const int16_t r = keys[k]->WriteIndex(paths3[k], kExpressions[k], threads);
        if (results[k] == 0) results[k] = r;
      });
    for (std::thread& t : builders) t.join();
  }
  for (int k = 0; k < 3; ++k) {
    if (results[k] != 0) {
      out.result = results[k];
      out.failedIndex = k;
      return out;
    }
  }
  return out;
}

}  // namespace vellora::storage
