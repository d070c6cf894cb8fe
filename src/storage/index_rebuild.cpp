// Index rebuild and the indexing flag.
#include "storage/index_rebuild.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "storage/codec.h"
#include "storage/index_table.h"
#include "storage/layout.h"
#include "storage/ndx.h"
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

}  // namespace

CatalogSettings ReadCatalogSettings(Files& files) {
  OpenSettingsFile(files);
  CatalogSettings out;
  const ColoursRecord colours = ColoursRecord::Decode(files.Get(kSharedHandle, settings::kColoursRecord));
  out.foreground = colours.foreground;
  out.background = colours.background;
  out.indexingOn = FlagsRecord::Decode(files.Get(kSharedHandle, settings::kFlagsRecord)).indexingOn();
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
                             const std::function<void(uint64_t, uint64_t)>& progress) {
  RebuildResult out;
  auto indexNames = IndexFileNames(names.catalogFileName);
  if (!indexNames) Raise(err::kBadFileName, names.catalogFileName + ": digits in the name");
  std::string dataPath = paths.Resolve(names.catalogFileName);
  std::vector<std::pair<std::string, int32_t>> keys[3];
  int fd = ::open(dataPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT) RaiseErrno(errno, dataPath);
  if (fd >= 0) {
    struct stat st;
    ::fstat(fd, &st);
    const uint64_t total = static_cast<uint64_t>(st.st_size) / catalog::kRecordLength;
    for (auto& k : keys) k.reserve(total);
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
        const int32_t entry = static_cast<int32_t>(done + i + 1);
        ++out.entries;
        for (int k = 0; k < index_id::kCount; ++k) {
          const Field key = kCatalogIndexes[k].keyField();
          const uint8_t* p = rec + key.offset;
          if (BlankKey(p, key.width)) continue;
          keys[k].emplace_back(std::string(reinterpret_cast<const char*>(p),
                                           static_cast<size_t>(key.width)),
                               entry);
        }
      }
      done += records;
      if (progress) progress(done, total);
    }
    ::close(fd);
  }
  // The three files are independent: each is sorted and written on a
  // thread of its own.
  int16_t results[3] = {0, 0, 0};
  std::string paths3[3];
  for (int k = 0; k < 3; ++k) paths3[k] = paths.Resolve((*indexNames)[k]);
  {
    std::vector<std::thread> builders;
    for (int k = 0; k < 3; ++k)
      builders.emplace_back([&, k] {
        ndx::BuildIndex(paths3[k], kCatalogIndexes[k].keyLength,
                        kCatalogIndexes[k].expression, std::move(keys[k]),
                        results[k]);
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
