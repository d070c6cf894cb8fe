// The intent of an import, and its undo.
#include "storage/import_intent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/error.h"
#include "platform/output_file.h"
#include "storage/codec.h"
#include "storage/durable.h"
#include "storage/journal.h"
#include "storage/layout.h"
#include "storage/records.h"

namespace vellora::storage {

namespace {

// Lets an import that stopped halfway be taken back. RecordImportIntent notes, before the import
// writes, the old length of each file it will touch and the old bytes it may overwrite, and stores
// them with a hash in one intent file. CommitImport syncs the written files and then removes the
// intent; UndoImport decodes it, restores each file and removes it last. The intent's presence is
// the mark of an unfinished import, so it must be made before the first write and go only once the
// files are on disk.
constexpr char kMagic[4] = {'I', 'M', 'P', '1'};
// Kinds 0, 1 and 2 are the data, advanced and professional files. The number is stored in the
// intent as a byte, so renumbering would make an existing intent name the wrong files.
constexpr int kControlKind = 3;
constexpr int kSettingsKind = 4;
constexpr int kAppendedKind = 5;  // named in the intent
constexpr int kFileKinds = 6;
// Decode refuses an intent that lists more files than this.
constexpr uint32_t kMostFiles = 16;
// Bytes read at once while looking for records that hold anything.
constexpr size_t kScanBytes = 1 << 20;

// Old bytes of a file and where they stood; Restore writes them back at the same offset.
struct Region {
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
};

// One file as it was before the import. Decode holds it to two rules: `keep` is at most `length`,
// and each region ends within `length`.
struct FileState {
  int kind = 0;
  std::string name;  // of an appended file
  // False makes the undo delete the file instead of cutting it back.
  bool existed = false;
  uint64_t length = 0;
  // The length of the front part that Restore leaves standing. What lay between here and `length`
  // comes back as zeros, with the regions written over them.
  uint64_t keep = 0;
  std::vector<Region> regions;
};

std::string NameOf(const CatalogNames& n, const FileState& f) {
  switch (f.kind) {
    case 0: return n.catalogFileName;
    case 1: return n.advancedFileName;
    case 2: return n.professionalFileName;
    case kControlKind: return n.controlFileName;
    case kSettingsKind: return std::string(kSettingsFileName);
    default: return f.name;
  }
}

// Only the data files and the control file are asked for here: StateBefore returns before this
// call for settings and appended files.
int RecordLengthOfKind(int kind) {
  switch (kind) {
    case 0: return catalog::kRecordLength;
    case 1: return advanced::kRecordLength;
    case 2: return professional::kRecordLength;
    default: return control::kRecordLength;
  }
}

// Reads `size` bytes at `offset`, fewer at the end of the file.
std::vector<uint8_t> ReadAt(int fd, const std::string& path, uint64_t offset, size_t size) {
  std::vector<uint8_t> out(size);
  size_t got = 0;
  // pread may deliver less than asked, so it is repeated until the size is reached or it returns 0
  // at the end of the file.
  while (got < size) {
    const ssize_t n = ::pread(fd, out.data() + got, size - got, off_t(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseErrno(errno, path);
    if (n == 0) break;
    got += size_t(n);
  }
  out.resize(got);
  return out;
}

bool AllZero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// The records of [from, to) that hold anything, as regions of whole records
// (a partial record at the end counts as one).
void AddRecordsHoldingAnything(int fd, const std::string& path, int recordLength, uint64_t from,
                               uint64_t to, std::vector<Region>& out) {
  const size_t len = size_t(recordLength);
  // Rounded down to whole records so that none is split between two blocks: with a length of 100,
  // the step is 1048500 rather than 1048576.
  const size_t step = kScanBytes - kScanBytes % len;
  for (uint64_t at = from; at < to; at += step) {
    const std::vector<uint8_t> block =
        ReadAt(fd, path, at, size_t(std::min<uint64_t>(step, to - at)));
    for (size_t r = 0; r < block.size(); r += len) {
      const size_t n = std::min(len, block.size() - r);
      // Zero records need no copy, since Restore lengthens the file again and the added bytes read
      // as zero.
      if (AllZero(block.data() + r, n)) continue;
      const uint64_t offset = at + r;
      // A record that starts where the last region ends joins it, which saves a region header for
      // each. This also works across blocks, and with a former newest entry lying just before the
      // scanned part.
      if (!out.empty() && out.back().offset + out.back().bytes.size() == offset)
        out.back().bytes.insert(out.back().bytes.end(), block.begin() + long(r),
                                block.begin() + long(r + n));
      else
        out.push_back(
            {offset, std::vector<uint8_t>(block.begin() + long(r), block.begin() + long(r + n))});
    }
  }
}

// Record n (from 1) of the file as it stands, as a region, when the file
// reaches it.
void AddRecord(int fd, const std::string& path, int recordLength, uint64_t n, uint64_t length,
               std::vector<Region>& out) {
  const uint64_t offset = (n - 1) * uint64_t(recordLength);
  // Record 0 would wrap the offset around, so it is refused here along with records beyond the
  // end.
  if (n < 1 || offset >= length) return;
  out.push_back({offset, ReadAt(fd, path, offset, size_t(recordLength))});
}

// O_NOFOLLOW for the files whose names the programs never open through a
// link (the loans file), none for the record files.
int OpenFlags(int kind) { return kind == kAppendedKind ? O_NOFOLLOW : 0; }

// The newest entry control record 5 names, as the entry writer reads it.
uint32_t FormerNewest(int fd, const std::string& path) {
  // No control file yet: the newest entry counts as 1, the same floor as below.
  if (fd < 0) return 1;
  const std::vector<uint8_t> rec =
      ReadAt(fd, path, uint64_t(control::kNewestRecord - 1) * control::kRecordLength,
             size_t(control::kRecordLength));
  // A short or empty control file is filled up with zeros, so that a whole record can be decoded.
  std::vector<uint8_t> whole(size_t(control::kRecordLength), 0);
  std::copy(rec.begin(), rec.end(), whole.begin());
  return uint32_t(std::max(1.0, ScreenedCount(NewestRecord::Decode(whole).newestEntry())));
}

// Returns `which` completed with what is on disk now. A file that is not there comes back with
// `existed` false and no regions, so the undo deletes whatever the import made.
FileState StateBefore(const std::string& path, const FileState& which, const ImportPlan& plan,
                      uint32_t formerNewest) {
  FileState f = which;
  const int kind = f.kind;
  // The record files are opened as the programs open them, through a link
  // a person made; the loans file takes a link at its name away.
  const int fd = ::open(path.c_str(), O_RDONLY | OpenFlags(kind) | O_CLOEXEC);
  if (fd < 0) {
    // A link at an appended file's name counts as no file, in the same way as a missing one.
    if (errno != ENOENT && !(errno == ELOOP && kind == kAppendedKind)) RaiseErrno(errno, path);
    return f;
  }
  // Closes the descriptor on each return and also when a read below raises.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) RaiseErrno(errno, path);
  if (!S_ISREG(st.st_mode)) Raise(err::kPathFileAccess, path + ": not a regular file");
  f.existed = true;
  f.length = uint64_t(st.st_size);
  if (kind == kSettingsKind || kind == kAppendedKind) {
    // Written after what it holds, or not at all: cut back to its length.
    f.keep = f.length;
    return f;
  }
  const int len = RecordLengthOfKind(kind);
  if (kind == kControlKind) {
    // Records 1 and 5 are rewritten in place; nothing is cut.
    f.keep = f.length;
    AddRecord(fd, path, len, control::kCountsRecord, f.length, f.regions);
    AddRecord(fd, path, len, control::kNewestRecord, f.length, f.regions);
    return f;
  }
  // Records before the first new entry stay in place. With first entry 101 and records of 128
  // bytes, `keep` is 12800, or the file's length if that is less.
  f.keep = std::min(f.length, uint64_t(plan.firstEntry - 1) * uint64_t(len));
  // The import rewrites the former newest entry's next link, in the data file only. An entry at or
  // above the first new one needs no copy here, as the scan below covers it.
  if (kind == 0 && formerNewest < plan.firstEntry)
    AddRecord(fd, path, len, formerNewest, f.keep, f.regions);
  AddRecordsHoldingAnything(fd, path, len, f.keep, f.length, f.regions);
  return f;
}

// Low byte first whatever the machine's own order, as Reader::U64 expects: 258 is stored as 2, 1
// and six zeros.
void Put8(std::vector<uint8_t>& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void Put4(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Reads the encoding back; false for one that is damaged or cut short.
class Reader {
 public:
  // Keeps a reference, so the vector must outlive the reader and any pointer Take hands out.
  explicit Reader(const std::vector<uint8_t>& b) : b_(b) {}
  bool Take(size_t n, const uint8_t*& p) {
    // `at_` is never beyond the size, so the subtraction cannot wrap, whereas `at_ + n` could with
    // a huge stored size.
    if (b_.size() - at_ < n) return false;
    p = b_.data() + at_;
    at_ += n;
    return true;
  }
  bool U64(uint64_t& v) {
    const uint8_t* p;
    if (!Take(8, p)) return false;
    v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return true;
  }
  bool U32(uint32_t& v) {
    const uint8_t* p;
    if (!Take(4, p)) return false;
    v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return true;
  }
  bool U8(uint8_t& v) {
    const uint8_t* p;
    if (!Take(1, p)) return false;
    v = *p;
    return true;
  }
  size_t at() const { return at_; }

 private:
  const std::vector<uint8_t>& b_;
  size_t at_ = 0;
};

// Writes the magic, the file count, each file with its regions, and last a hash of everything
// before it. Decode reads the same order, so the two must change together.
std::vector<uint8_t> Encode(const std::vector<FileState>& files) {
  std::vector<uint8_t> b(kMagic, kMagic + 4);
  Put4(b, uint32_t(files.size()));
  for (const FileState& f : files) {
    b.push_back(uint8_t(f.kind));
    // Only appended files carry a name; the others are found again from the kind and the catalog's
    // names. The name's length takes two bytes, low first: 300 becomes 44, 1.
    if (f.kind == kAppendedKind) {
      b.push_back(uint8_t(f.name.size()));
      b.push_back(uint8_t(f.name.size() >> 8));
      b.insert(b.end(), f.name.begin(), f.name.end());
    }
    b.push_back(f.existed ? 1 : 0);
    Put8(b, f.length);
    Put8(b, f.keep);
    Put4(b, uint32_t(f.regions.size()));
    for (const Region& r : f.regions) {
      Put8(b, r.offset);
      Put4(b, uint32_t(r.bytes.size()));
      b.insert(b.end(), r.bytes.begin(), r.bytes.end());
    }
  }
  Put4(b, IntentHash(b.data(), b.size()));
  return b;
}

// On false, `out` may already hold some of the files and must not be used.
bool Decode(const std::vector<uint8_t>& b, std::vector<FileState>& out) {
  // Magic, count and hash take four bytes each, so nothing shorter than 12 can be an intent.
  if (b.size() < 12 || std::memcmp(b.data(), kMagic, 4) != 0) return false;
  const size_t body = b.size() - 4;
  uint32_t hash = 0;
  for (int i = 3; i >= 0; --i) hash = hash << 8 | b[body + size_t(i)];
  // Checked before any field is read, so an intent cut short by a crash is normally refused here.
  if (hash != IntentHash(b.data(), body)) return false;
  Reader in(b);
  const uint8_t* skip;
  uint32_t n = 0;
  if (!in.Take(4, skip) || !in.U32(n) || n < 1 || n > kMostFiles) return false;
  for (uint32_t i = 0; i < n; ++i) {
    FileState f;
    uint8_t kind = 0, existed = 0;
    uint32_t regions = 0;
    if (!in.U8(kind) || kind >= kFileKinds) return false;
    if (kind == kAppendedKind) {
      uint8_t low = 0, high = 0;
      const uint8_t* name;
      if (!in.U8(low) || !in.U8(high)) return false;
      const size_t size = size_t(low) | size_t(high) << 8;
      if (!in.Take(size, name)) return false;
      f.name.assign(reinterpret_cast<const char*>(name), size);
      // An appended file is named by a plain name; one with a "/" in it is refused.
      if (f.name.empty() || f.name.find('/') != std::string::npos) return false;
    }
    if (!in.U8(existed) || !in.U64(f.length) || !in.U64(f.keep) || !in.U32(regions) ||
        existed > 1 || f.keep > f.length)
      return false;
    f.kind = kind;
    f.existed = existed == 1;
    for (uint32_t r = 0; r < regions; ++r) {
      Region region;
      uint32_t size = 0;
      const uint8_t* p;
      if (!in.U64(region.offset) || !in.U32(size) || !in.Take(size, p)) return false;
      // A region beyond the old length would make the restored file longer than it was.
      if (region.offset + size > f.length) return false;
      region.bytes.assign(p, p + size);
      f.regions.push_back(std::move(region));
    }
    out.push_back(std::move(f));
  }
  // The reader can run on into the hash bytes, so the end must match exactly: less means leftover
  // bytes, more means a field overlapped the hash.
  return in.at() == body;
}

// The files an import of `plan` writes.
std::vector<FileState> FilesOf(const ImportPlan& plan) {
  std::vector<FileState> files;
  auto add = [&files](int kind, const std::string& name = {}) {
    FileState f;
    f.kind = kind;
    f.name = name;
    files.push_back(std::move(f));
  };
  add(0);
  if (AdvancedLevel(plan.levelCode)) add(1);
  if (ProfessionalLevel(plan.levelCode)) add(2);
  add(kControlKind);
  if (plan.makesSettings) add(kSettingsKind);
  for (const std::string& name : plan.appendsTo) add(kAppendedKind, name);
  return files;
}

// Puts one file back as it was; 0 or the errno of the step that failed.
int Restore(const std::string& path, const FileState& f) {
  // A file already gone counts as restored, which lets an undo that was interrupted run again.
  if (!f.existed) return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
  const int fd = ::open(path.c_str(), O_WRONLY | OpenFlags(f.kind) | O_CLOEXEC);
  if (fd < 0) return errno;
  int e = 0;
  // Cutting first and then lengthening clears the part between. With `keep` 600 and `length` 1000,
  // a file grown to 5000 is cut to 600 and then reads as zeros from 600 to 1000, ready for the
  // regions.
  if (::ftruncate(fd, off_t(f.keep)) != 0 || ::ftruncate(fd, off_t(f.length)) != 0) e = errno;
  for (const Region& r : f.regions) {
    size_t done = 0;
    while (e == 0 && done < r.bytes.size()) {
      const ssize_t n =
          ::pwrite(fd, r.bytes.data() + done, r.bytes.size() - done, off_t(r.offset + done));
      if (n < 0 && errno == EINTR) continue;
      // A write that takes nothing sets no errno, so it is reported as a full disk instead of
      // being repeated forever.
      if (n <= 0)
        e = n == 0 ? ENOSPC : errno;
      else
        done += size_t(n);
    }
  }
  // The restored bytes must be on disk before UndoImport removes the intent they came from.
  if (e == 0 && ::fsync(fd) != 0) e = errno;
  ::close(fd);
  return e;
}

}  // namespace

std::string ImportIntentFileName(const CatalogNames& names) { return names.catalogName + ".IMP"; }

bool ImportIntentExists(const PathResolver& paths, const CatalogNames& names) {
  struct stat st;
  // lstat looks at the name itself, so a link there does not count as an intent; UndoImport
  // likewise removes such a link unread.
  return ::lstat(paths.Resolve(ImportIntentFileName(names)).c_str(), &st) == 0 &&
         !S_ISLNK(st.st_mode);
}

void RecordImportIntent(const PathResolver& paths, const CatalogNames& names,
                        const ImportPlan& plan) {
  const std::string path = paths.Resolve(ImportIntentFileName(names));
  // The earlier intent is the only record of the files before that import; writing over it would
  // make the half-done state the one to return to.
  if (ImportIntentExists(paths, names))
    Raise(err::kFileAlreadyOpen, path + ": an earlier import was not undone");
  uint32_t formerNewest = 1;
  {
    const std::string control = paths.Resolve(names.controlFileName);
    const int fd = ::open(control.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT) RaiseErrno(errno, control);
    // FormerNewest raises when a read fails, and the descriptor has to be closed on that path too.
    try {
      formerNewest = FormerNewest(fd, control);
    } catch (...) {
      if (fd >= 0) ::close(fd);
      throw;
    }
    if (fd >= 0) ::close(fd);
  }
  std::vector<FileState> files;
  for (const FileState& which : FilesOf(plan))
    files.push_back(StateBefore(paths.Resolve(NameOf(names, which)), which, plan, formerNewest));
  // The intent holds the catalog's bytes: it takes the data file's mode.
  OutputFile::Options own;
  own.ownName = true;
  struct stat st;
  // Without a data file there is no mode to copy, and the default of the options stands.
  if (::stat(paths.Resolve(names.catalogFileName).c_str(), &st) == 0)
    own.newFileMode = st.st_mode & 0777;
  const std::vector<uint8_t> bytes = Encode(files);
  WriteWholeFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                 own);
}

void CommitImport(const PathResolver& paths, const CatalogNames& names, const ImportPlan& plan) {
  // All files are synced before the intent goes. In the other order a crash could leave new
  // entries partly on disk with nothing to undo them by.
  for (const FileState& which : FilesOf(plan)) {
    const std::string file = paths.Resolve(NameOf(names, which));
    if (!SyncFile(file) && errno != ENOENT) RaiseErrno(errno ? errno : EIO, file);
  }
  const std::string path = paths.Resolve(ImportIntentFileName(names));
  // From here on the import stands, as there is no intent left to undo it.
  if (::unlink(path.c_str()) != 0) RaiseErrno(errno, path);
  // Until the directory is synced, a crash could bring the intent's name back, and the next undo
  // would take back a finished import.
  if (!SyncDirectoryOf(path)) RaiseErrno(errno ? errno : EIO, path);
}

// Returns 0 when the import was undone and also when there was none to undo, else an errno value.
// After a failed restore the intent stays, so the undo can be tried again from the start.
int UndoImport(const PathResolver& paths, const CatalogNames& names) {
  std::string path;
  try {
    path = paths.Resolve(ImportIntentFileName(names));
  } catch (const PlatformError&) {
    return 0;  // a drive that is not there holds no intent
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  // A link at the intent's name was not written by an import.
  if (fd < 0 && errno == ELOOP) return ::unlink(path.c_str()) == 0 ? 0 : errno;
  if (fd < 0) return errno == ENOENT ? 0 : errno;
  std::vector<uint8_t> bytes;
  struct stat st;
  // Failures are gathered here instead of returned at once, so that the descriptor is closed in
  // one place.
  int e = 0;
  if (::fstat(fd, &st) != 0) {
    e = errno;
  } else {
    try {
      bytes = ReadAt(fd, path, 0, size_t(st.st_size));
    } catch (const PlatformError&) {
      e = EIO;
    } catch (const std::bad_alloc&) {
      e = ENOMEM;
    }
  }
  ::close(fd);
  if (e != 0) return e;
  std::vector<FileState> files;
  // No file is touched unless the whole intent decodes.
  if (!Decode(bytes, files)) return EBADMSG;
  for (const FileState& f : files) {
    std::string file;
    try {
      file = paths.Resolve(NameOf(names, f));
    } catch (const PlatformError&) {
      return ENXIO;
    }
    if ((e = Restore(file, f)) != 0) return e;
  }
  // Puts the removal of files the import had made on disk before the intent is removed; the second
  // sync below does the same for the intent's own removal.
  if (!SyncDirectoryOf(path)) return errno ? errno : EIO;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errno;
  if (!SyncDirectoryOf(path)) return errno ? errno : EIO;
  return 0;
}

}  // namespace vellora::storage
