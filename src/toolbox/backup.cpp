// Catalog snapshots as ustar files (see ustar.h) and putting them back.
//
// MANIFEST, the last member, text lines:
//   VELLORA SNAPSHOT 1
//   CATALOG <catalog file name>
//   FILE <size> <crc32, 8 hex digits> <name>
//   ABSENT <name>
//
// A restore is extract, verify and swap: the snapshot is read through and
// checked whole (every member of its manifest there, of its size and CRC,
// nothing else in it) before anything is written beside the catalog; the
// files it replaces are saved as a snapshot of their own while each member
// is written to a temporary beside the file it replaces; and the set is
// switched in by one synced marker (storage/restore_set.h), so that a stop
// at any moment leaves the old files or the new ones.
#include "toolbox/backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <optional>
#include <sstream>

#include "platform/error.h"
#include "platform/output_file.h"
#include "platform/unique_fd.h"
#include "platform/work_pool.h"
#include "storage/catalog_lock.h"
#include "storage/codec.h"
#include "storage/durable.h"
#include "storage/layout.h"
#include "storage/restore_set.h"
#include "toolbox/loans.h"
#include "toolbox/ustar.h"

namespace vellora::toolbox {

namespace {

constexpr size_t kChunk = 1 << 20;
constexpr const char* kManifestName = "MANIFEST";
constexpr const char* kManifestHeader = "VELLORA SNAPSHOT 1";
constexpr size_t kMaxManifest = 1 << 16;
// Members are stored with this mode; a restored file takes the mode of the
// file it replaces instead.
constexpr uint32_t kMemberMode = 0644;

// CRC-32 (IEEE 802.3, reflected, polynomial 0xEDB88320), zlib's.
class Crc32 {
 public:
  void Add(std::span<const uint8_t> bytes) { crc_ = ::crc32_z(crc_, bytes.data(), bytes.size()); }
  uint32_t value() const { return static_cast<uint32_t>(crc_); }

 private:
  uLong crc_ = ::crc32_z(0, nullptr, 0);
};

std::string Hex8(uint32_t v) {
  char b[9];
  std::snprintf(b, sizeof b, "%08x", v);
  return b;
}

std::string SysError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Reads up to n bytes; fewer only at the end of the file. -1 on error.
ssize_t ReadFull(int fd, void* data, size_t n) {
  char* p = static_cast<char*>(data);
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, p + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool IsFile(const std::string& path, struct stat& st) {
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The mode of the first of the files that exists, if any.
std::optional<mode_t> ModeOf(std::initializer_list<std::string> paths) {
  for (const std::string& p : paths) {
    struct stat st;
    if (IsFile(p, st)) return st.st_mode & 07777;
  }
  return std::nullopt;
}

// A temporary that takes `mode` when one is given, and otherwise the mode a
// new file gets (0666 under the umask).
storage::Temporary MakeTemporaryWithMode(const std::string& dir, const std::string& prefix,
                                         std::optional<mode_t> mode) {
  storage::Temporary t = storage::MakeTemporary(dir, prefix, mode ? 0600 : 0666);
  if (mode && ::fchmod(t.fd.get(), *mode) != 0) {
    const int e = errno;
    ::unlink(t.path.c_str());
    RaiseErrno(e, t.path);
  }
  return t;
}

std::string LocalStamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char b[32];
  std::strftime(b, sizeof b, "%Y%m%d-%H%M%S", &tm);
  return b;
}

// The stem of the catalog's snapshots: its name without a drive, upper case.
std::string SnapshotStem(const Catalog& c) { return storage::CatalogStem(c.names()); }

// How the temporary of a snapshot being written begins.
std::string SnapshotPrefix(const std::string& stem) { return stem + "-SNAPSHOT-"; }

bool MakeDirectory(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST) {
    struct stat st;
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  return false;
}

struct ManifestLine {
  bool present;
  uint64_t size = 0;
  uint32_t crc = 0;
  std::string name;
};

std::string ManifestText(const std::string& catalogFileName,
                         const std::vector<ManifestLine>& lines) {
  std::string text = std::string(kManifestHeader) + "\nCATALOG " + catalogFileName + "\n";
  for (const ManifestLine& m : lines)
    text += m.present ? "FILE " + std::to_string(m.size) + " " + Hex8(m.crc) + " " + m.name + "\n"
                      : "ABSENT " + m.name + "\n";
  return text;
}

bool ParseManifest(const std::string& text, std::string& catalog, std::vector<ManifestLine>& out) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kManifestHeader) return false;
  if (!std::getline(in, line) || line.rfind("CATALOG ", 0) != 0) return false;
  catalog = line.substr(8);
  while (std::getline(in, line)) {
    ManifestLine m;
    if (line.rfind("ABSENT ", 0) == 0) {
      m.present = false;
      m.name = line.substr(7);
    } else if (line.rfind("FILE ", 0) == 0) {
      m.present = true;
      std::istringstream f(line.substr(5));
      std::string size, crc;
      if (!(f >> size >> crc) || size.empty() || crc.size() != 8 ||
          size.find_first_not_of("0123456789") != std::string::npos ||
          crc.find_first_not_of("0123456789abcdef") != std::string::npos)
        return false;
      // A size of more digits than a number holds is damage, not a crash.
      if (std::from_chars(size.data(), size.data() + size.size(), m.size).ec != std::errc())
        return false;
      std::from_chars(crc.data(), crc.data() + crc.size(), m.crc, 16);
      size_t at = 5 + size.size() + 1 + crc.size() + 1;
      if (line.size() <= at) return false;
      m.name = line.substr(at);
    } else {
      return false;
    }
    if (m.name.empty()) return false;
    out.push_back(m);
  }
  return !out.empty();
}

// Writes the snapshot of `names` (resolved through `paths`) into `dir`,
// through a temporary there that becomes the snapshot once it is whole and
// synced. It takes the mode of the file `modeFrom` names, when there.
SnapshotReport WriteSnapshot(const PathResolver& paths, const std::string& catalogFileName,
                             const std::vector<std::string>& names, const std::string& stem,
                             const std::string& dir, const std::string& modeFrom,
                             const Progress& progress) {
  SnapshotReport r;
  for (const std::string& n : names)
    for (char ch : n)
      if (static_cast<unsigned char>(ch) < 32 || n.size() > size_t(ustar::header::kName.width)) {
        r.error = "the file name \"" + Printable(n) + "\" cannot be stored in a snapshot";
        return r;
      }
  if (!MakeDirectory(dir)) {
    r.error = SysError(dir);
    return r;
  }
  // Sizes first, for the progress total.
  std::vector<std::string> resolved;
  uint64_t total = 0;
  for (const std::string& n : names) {
    resolved.push_back(paths.Resolve(n));
    struct stat st;
    if (IsFile(resolved.back(), st)) total += static_cast<uint64_t>(st.st_size);
  }
  const std::string final = dir + "/" + stem + "-" + LocalStamp();
  std::string path = final + ".TAR";
  // A name holding anything, a link included, is passed over.
  struct stat taken;
  for (int i = 2; ::lstat(path.c_str(), &taken) == 0; ++i)
    path = final + "-" + std::to_string(i) + ".TAR";
  // By the output rule, through a temporary of the snapshots' own name
  // that becomes the snapshot once it is whole and synced (or is removed).
  std::unique_ptr<vellora::OutputFile> out;
  try {
    // The name is the program's own choice: never followed or written
    // through.
    vellora::OutputFile::Options o;
    o.ownName = true;
    o.newFileMode = ModeOf({paths.Resolve(modeFrom)});
    o.temporary = TemporaryName{SnapshotPrefix(stem), ".TMP", 6};
    out = std::make_unique<vellora::OutputFile>(path, o);
  } catch (const PlatformError& e) {
    r.error = e.what();
    return r;
  }
  auto fail = [&](const std::string& why) {
    r.error = why;
    return r;
  };
  ustar::Writer tar(out->fd());
  std::vector<ManifestLine> manifest;
  std::vector<uint8_t> buf(kChunk);
  uint64_t done = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    UniqueFd in(::open(resolved[i].c_str(), O_RDONLY | O_CLOEXEC));
    if (!in && errno == ENOENT) {
      manifest.push_back({false, 0, 0, names[i]});
      r.absent.push_back(names[i]);
      continue;
    }
    struct stat st;
    if (!in) return fail(SysError(resolved[i]));
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
      return fail(resolved[i] + ": not a regular file");
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size >= ustar::kMaxMemberSize) return fail(resolved[i] + ": too large for a snapshot");
    if (!tar.Begin({names[i], kMemberMode, size, st.st_mtim.tv_sec})) return fail(SysError(path));
    Crc32 crc;
    uint64_t left = size;
    while (left > 0) {
      ssize_t got =
          ReadFull(in.get(), buf.data(), static_cast<size_t>(std::min<uint64_t>(left, kChunk)));
      if (got <= 0)
        return fail(got < 0 ? SysError(resolved[i]) : resolved[i] + ": changed while it was saved");
      const std::span<const uint8_t> piece(buf.data(), static_cast<size_t>(got));
      crc.Add(piece);
      if (!tar.Write(piece)) return fail(SysError(path));
      left -= static_cast<uint64_t>(got);
      done += static_cast<uint64_t>(got);
      if (progress) progress(done, total);
    }
    if (!tar.EndMember()) return fail(SysError(path));
    manifest.push_back({true, size, crc.value(), names[i]});
    r.saved.push_back(names[i]);
    r.bytes += size;
  }
  const std::string text = ManifestText(catalogFileName, manifest);
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (!tar.Begin({kManifestName, kMemberMode, text.size(), std::time(nullptr)}) ||
      !tar.Write(bytes) || !tar.EndMember() || !tar.Finish())
    return fail(SysError(path));
  // One sync of the file, one rename, one sync of the folder.
  try {
    out->Commit();
  } catch (const PlatformError& e) {
    return fail(e.detail());
  }
  r.path = path;
  r.ok = true;
  return r;
}

// A member as the check of the whole snapshot found it.
struct Member {
  std::string name;
  uint64_t size = 0;
  uint32_t crc = 0;
};

// What reading a snapshot through gives: its members, its manifest, or
// why it is refused.
struct Checked {
  std::vector<Member> members;
  std::string manifestText;
  std::string refusal;  // set when the snapshot is not whole
  std::string error;    // set when it could not be read
};

// Reads up to n bytes at `offset`; fewer only at the end of the file. -1
// on error.
ssize_t PreadFull(int fd, uint8_t* p, size_t n, uint64_t offset) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, p + got, n - got, off_t(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// The CRC-32 of `size` bytes of the file from `offset`: its pieces read
// and summed on several threads, then combined in order, as one thread
// summing a whole snapshot takes longer than reading it. kCut when the
// file ends first; kError, errno set, when a read fails. `tick` is told
// the file's position so far on this thread.
ustar::Reader::Status CrcOfRange(int fd, uint64_t offset, uint64_t size, uint32_t& out,
                                 const std::function<void(uint64_t)>& tick) {
  const uint64_t pieces = (size + kChunk - 1) / kChunk;
  std::vector<uLong> crcs(pieces);
  std::atomic<uint64_t> next{0}, summed{0};
  std::atomic<int> failure{0}, failureErrno{0};  // failure: 1 cut, 2 a read failed
  auto fail = [&](int why, int e) {
    int none = 0;
    if (failure.compare_exchange_strong(none, why)) failureErrno.store(e);
  };
  const int parts = int(std::min<uint64_t>(threads::kCrc.Count(), pieces));
  std::exception_ptr thrown = RunOnThreads(threads::kCrc, parts, [&](int part) {
    std::vector<uint8_t> buf(kChunk);
    for (uint64_t i; failure.load() == 0 && (i = next.fetch_add(1)) < pieces;) {
      const uint64_t at = i * kChunk;
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, size - at));
      const ssize_t got = PreadFull(fd, buf.data(), n, offset + at);
      if (got < 0) return fail(2, errno);
      if (static_cast<size_t>(got) < n) return fail(1, 0);
      crcs[i] = ::crc32_z(0, buf.data(), n);
      const uint64_t done = summed.fetch_add(n) + n;
      if (part == 0) tick(offset + done);
    }
  });
  if (thrown) std::rethrow_exception(thrown);
  if (failure.load() != 0) {
    errno = failureErrno.load();
    return failure.load() == 1 ? ustar::Reader::Status::kCut : ustar::Reader::Status::kError;
  }
  uLong crc = ::crc32_z(0, nullptr, 0);
  for (uint64_t i = 0; i < pieces; ++i)
    crc = ::crc32_combine(crc, crcs[i], z_off_t(std::min<uint64_t>(kChunk, size - i * kChunk)));
  out = static_cast<uint32_t>(crc);
  return ustar::Reader::Status::kMember;
}

// Reads the snapshot through once, member by member, with the CRC of each.
Checked ReadThrough(int fd, const std::string& snapshot,
                    const std::function<void(uint64_t)>& tick) {
  Checked out;
  ustar::Reader tar(fd);
  std::vector<uint8_t> buf(kChunk);
  bool sawManifest = false;
  for (;;) {
    ustar::Header h;
    const ustar::Reader::Status s = tar.Next(h);
    if (s == ustar::Reader::Status::kEnd) break;
    if (s == ustar::Reader::Status::kError) {
      out.error = SysError(snapshot);
      return out;
    }
    if (s == ustar::Reader::Status::kCut) {
      out.refusal = "it is cut short";
      return out;
    }
    if (s == ustar::Reader::Status::kDamaged) {
      out.refusal = "a damaged member header";
      return out;
    }
    if (sawManifest) {
      out.refusal = "a member after the manifest";
      return out;
    }
    const bool manifest = h.name == kManifestName;
    if (manifest) {
      if (h.size > kMaxManifest) {
        out.refusal = "a manifest too large";
        return out;
      }
      sawManifest = true;
    } else if (std::any_of(out.members.begin(), out.members.end(),
                           [&](const Member& m) { return m.name == h.name; })) {
      out.refusal = "the member " + Printable(h.name) + " twice";
      return out;
    }
    ustar::Reader::Status d;
    uint32_t crc = 0;
    if (manifest) {
      d = tar.ReadData(buf, [&](std::span<const uint8_t> piece) {
        out.manifestText.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        tick(tar.position());
        return true;
      });
    } else {
      d = CrcOfRange(fd, tar.position(), h.size, crc, tick);
      if (d == ustar::Reader::Status::kMember) d = tar.PassData();
    }
    if (d == ustar::Reader::Status::kCut) {
      out.refusal = "it ends inside the member " + Printable(h.name);
      return out;
    }
    if (d == ustar::Reader::Status::kError) {
      out.error = SysError(snapshot);
      return out;
    }
    if (!manifest) out.members.push_back({h.name, h.size, crc});
  }
  if (!sawManifest) out.refusal = "it has no manifest";
  return out;
}

// Checks the members against the manifest; empty when they agree.
std::string Disagreement(const std::vector<Member>& members,
                         const std::vector<ManifestLine>& manifest,
                         const std::vector<std::string>& expected,
                         const std::string& catalogFileName) {
  for (const ManifestLine& m : manifest) {
    if (std::find(expected.begin(), expected.end(), m.name) == expected.end())
      return "its manifest names " + Printable(m.name) + ", not a file of " +
             Printable(catalogFileName);
    auto it = std::find_if(members.begin(), members.end(),
                           [&](const Member& e) { return e.name == m.name; });
    if (!m.present) {
      if (it != members.end()) return "the member " + Printable(m.name) + " should be absent";
      continue;
    }
    if (it == members.end()) return "the member " + Printable(m.name) + " is missing";
    if (it->size != m.size)
      return "the member " + Printable(m.name) + " has " + std::to_string(it->size) +
             " bytes, not " + std::to_string(m.size);
    if (it->crc != m.crc) return "the member " + Printable(m.name) + " is damaged";
  }
  for (const Member& e : members)
    if (std::none_of(manifest.begin(), manifest.end(),
                     [&](const ManifestLine& m) { return m.name == e.name; }))
      return "the member " + Printable(e.name) + " is not in its manifest";
  return {};
}

// The temporaries of a restore, removed unless the switch took them over.
class TemporarySet {
 public:
  ~TemporarySet() {
    for (const std::string& p : paths_) ::unlink(p.c_str());
  }
  void Add(const std::string& path) { paths_.push_back(path); }
  void Keep() { paths_.clear(); }

 private:
  std::vector<std::string> paths_;
};

// Bytes written to a temporary between the calls that start their
// write-back to the disk, so that the disk is busy while the rest is
// written and the final sync finds little left to do.
constexpr uint64_t kWriteBackStep = 8 << 20;

// Writes each member of the snapshot (read again from its start) to a
// temporary beside the file it replaces, checking its CRC again as it goes;
// empty, or why not. The write-back of each temporary starts as it is
// written, and all are synced at the end, so that the disk writes one
// file while the next is formed rather than each in turn.
std::string Extract(int fd, const std::string& snapshot, const PathResolver& paths,
                    const storage::CatalogNames& current, const std::string& dataFile,
                    const std::vector<ManifestLine>& manifest, TemporarySet& temps,
                    storage::RestoreSet& set, bool& changed,
                    const std::function<void(uint64_t)>& tick) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return SysError(snapshot);
  ustar::Reader tar(fd);
  std::vector<uint8_t> buf(kChunk);
  std::vector<storage::Temporary> written;  // whole, still to be synced
  for (;;) {
    ustar::Header h;
    const ustar::Reader::Status s = tar.Next(h);
    if (s == ustar::Reader::Status::kEnd) break;
    if (s != ustar::Reader::Status::kMember) {
      changed = s != ustar::Reader::Status::kError;
      return s == ustar::Reader::Status::kError ? SysError(snapshot) : std::string();
    }
    if (h.name == kManifestName) {
      if (tar.ReadData(buf, nullptr) != ustar::Reader::Status::kMember) changed = true;
      continue;
    }
    auto line = std::find_if(manifest.begin(), manifest.end(),
                             [&](const ManifestLine& m) { return m.name == h.name; });
    if (line == manifest.end() || !line->present || line->size != h.size) {
      changed = true;
      return {};
    }
    const std::string target = paths.Resolve(h.name);
    storage::Temporary t = MakeTemporaryWithMode(DirOf(target), storage::RestorePrefix(current),
                                                 ModeOf({target, dataFile}));
    temps.Add(t.path);
    Crc32 crc;
    int writeError = 0;
    uint64_t at = 0, started = 0;  // bytes written; those whose write-back has begun
    const ustar::Reader::Status d = tar.ReadData(buf, [&](std::span<const uint8_t> piece) {
      crc.Add(piece);
      tick(tar.position());
      size_t done = 0;
      while (done < piece.size()) {
        ssize_t w = ::write(t.fd.get(), piece.data() + done, piece.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          writeError = w == 0 ? ENOSPC : errno;
          return false;
        }
        done += static_cast<size_t>(w);
      }
      at += piece.size();
      if (at - started >= kWriteBackStep) {
        // Only a hint: the sync below is what makes the file durable.
        ::sync_file_range(t.fd.get(), off_t(started), off_t(at - started), SYNC_FILE_RANGE_WRITE);
        started = at;
      }
      return true;
    });
    if (writeError != 0) {
      errno = writeError;
      return SysError(t.path);
    }
    if (d != ustar::Reader::Status::kMember) {
      changed = d != ustar::Reader::Status::kError;
      return d == ustar::Reader::Status::kError ? SysError(snapshot) : std::string();
    }
    if (crc.value() != line->crc) {
      changed = true;
      return {};
    }
    const struct timespec times[2] = {{static_cast<time_t>(h.mtime), 0},
                                      {static_cast<time_t>(h.mtime), 0}};
    ::futimens(t.fd.get(), times);
    ::sync_file_range(t.fd.get(), off_t(started), 0, SYNC_FILE_RANGE_WRITE);
    set.put.push_back({h.name, t.path});
    written.push_back(std::move(t));
  }
  // One sync of each file; the folders are synced once by the switch.
  for (storage::Temporary& t : written)
    if (::fsync(t.fd.get()) != 0 || !t.fd.Close()) return SysError(t.path);
  return {};
}

}  // namespace

std::vector<std::string> SnapshotFileNames(const Catalog& c) {
  const storage::CatalogNames& n = c.names();
  std::vector<std::string> names = {std::string(storage::kSettingsFileName), n.catalogFileName,
                                    n.advancedFileName, n.professionalFileName, n.controlFileName};
  if (auto idx = storage::IndexFileNames(n.catalogFileName))
    names.insert(names.end(), idx->begin(), idx->end());
  names.push_back(LoansFileName(n));
  // The lock file is left out on purpose: it holds nothing, and putting it
  // back by a rename would part a program holding the lock from the file.
  return names;
}

std::string DefaultBackupDirectory(const Catalog& c) {
  return DirOf(c.Path(c.names().catalogFileName)) + "/BACKUP";
}

SnapshotReport BackupCatalog(const Catalog& c, const std::string& dir, const Progress& progress) {
  try {
    return WriteSnapshot(*c.paths, c.names().catalogFileName, SnapshotFileNames(c), SnapshotStem(c),
                         dir.empty() ? DefaultBackupDirectory(c) : dir, c.names().catalogFileName,
                         progress);
  } catch (const PlatformError& e) {
    SnapshotReport r;
    r.error = e.what();
    return r;
  }
}

RestoreReport RestoreSnapshot(const PathResolver& paths, const std::string& snapshot,
                              const Progress& progress) {
  RestoreReport r;
  auto refuse = [&](const std::string& why) {
    r.damaged = true;
    r.error = snapshot + ": " + why + "; nothing was changed";
    return r;
  };
  UniqueFd in(::open(snapshot.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!in || ::fstat(in.get(), &st) != 0) {
    r.error = SysError(snapshot);
    return r;
  }
  // The snapshot is read twice: through, to check it, then to extract it.
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  auto ticker = [&](uint64_t base) {
    return [&progress, base, size](uint64_t at) {
      if (progress) progress(std::min(base + at, 2 * size), 2 * size);
    };
  };

  // 1. The whole snapshot checked before anything is written.
  Checked checked;
  try {
    checked = ReadThrough(in.get(), snapshot, ticker(0));
  } catch (const std::exception& e) {  // no memory for the pieces' buffers
    r.error = snapshot + ": " + e.what() + "; nothing was changed";
    return r;
  }
  if (!checked.error.empty()) {
    r.error = checked.error;
    return r;
  }
  if (!checked.refusal.empty()) return refuse(checked.refusal);
  std::vector<ManifestLine> manifest;
  if (!ParseManifest(checked.manifestText, r.catalogFileName, manifest))
    return refuse("its manifest is damaged");
  // A snapshot puts back the files of one catalog and nothing else.
  Catalog held;
  held.paths = &paths;
  held.settings.names = storage::DeriveFileNames(r.catalogFileName);
  const std::vector<std::string> expected = SnapshotFileNames(held);
  if (std::string why = Disagreement(checked.members, manifest, expected, r.catalogFileName);
      !why.empty())
    return refuse(why);
  std::vector<std::string> names;
  for (const ManifestLine& m : manifest) names.push_back(m.name);

  try {
    // The catalog the programs hold now; the caller has its lock. A
    // snapshot of another catalog needs that one's lock as well.
    const storage::CatalogNames current = OpenCurrentCatalog(paths).names();
    storage::CatalogLock heldLock;
    if (held.names().catalogName != current.catalogName && !heldLock.Acquire(paths, held.names())) {
      r.error = storage::CatalogInUseText(held.names()) + " Nothing was changed.";
      return r;
    }
    // 2. What is there now is saved, while 3. each member is written to a
    // temporary beside its file: the two touch no file of the other's, and
    // the disk then writes both at once. Nothing is switched in before the
    // saved snapshot is whole and synced, so it is still saved first.
    const std::string dataFile = paths.Resolve(held.names().catalogFileName);
    SnapshotReport before;
    TemporarySet temps;
    storage::RestoreSet set;
    set.markers = storage::RestoreMarkers(current, held.names());
    bool changed = false;
    std::string failed;
    // The extract runs on this thread, which alone tells the progress.
    if (std::exception_ptr thrown = RunOnThreads(threads::kSave, 2, [&](int part) {
          if (part == 0)
            failed = Extract(in.get(), snapshot, paths, current, dataFile, manifest, temps, set,
                             changed, ticker(size));
          else
            before = WriteSnapshot(paths, r.catalogFileName, names, SnapshotStem(held),
                                   DefaultBackupDirectory(held), held.names().catalogFileName, {});
        }))
      std::rethrow_exception(thrown);
    if (!before.ok) {
      r.error = "the files to be replaced could not be saved first (" + before.error +
                "); nothing was changed";
      return r;
    }
    r.savedAs = before.path;
    if (changed) return refuse("it changed while it was read");
    if (!failed.empty()) {
      r.error =
          failed + "; nothing was changed (the files as they were are also in " + r.savedAs + ")";
      return r;
    }
    for (const ManifestLine& m : manifest) {
      if (m.present) continue;
      set.remove.push_back(m.name);
      struct stat gone;
      if (::lstat(paths.Resolve(m.name).c_str(), &gone) == 0) r.removed.push_back(m.name);
    }
    // 4. One synced marker switches them all in.
    bool committed = false;
    const int e = storage::SwitchRestore(paths, set, committed);
    if (e != 0 && committed) {
      // Committed: the temporaries are the restore now, finished when the
      // catalog is next opened.
      temps.Keep();
      errno = e;
      r.error = SysError(snapshot) + "; the restore is finished when the catalog is next opened";
      return r;
    }
    if (e != 0) {
      errno = e;
      r.error = SysError(snapshot) + "; nothing was changed";
      return r;
    }
    temps.Keep();
    for (const storage::RestoreSet::Put& p : set.put) r.restored.push_back(p.name);
  } catch (const CatalogProblem& e) {
    r.error = std::string(e.what()) + "; nothing was changed";
    return r;
  } catch (const PlatformError& e) {
    r.error = std::string(e.what()) + "; nothing was changed";
    return r;
  }
  r.ok = true;
  return r;
}

void SweepSnapshotTemporaries(const Catalog& c) {
  std::string dir;
  try {
    dir = DefaultBackupDirectory(c);
  } catch (const PlatformError&) {
    return;
  }
  const std::string prefix = SnapshotPrefix(SnapshotStem(c));
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> doomed;
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n.rfind(prefix, 0) == 0 && n.size() == prefix.size() + 10 &&
        n.compare(n.size() - 4, 4, ".TMP") == 0)
      doomed.push_back(dir + "/" + n);
  }
  ::closedir(d);
  for (const std::string& p : doomed) ::unlink(p.c_str());
}

bool BackupBeforeImport(const PathResolver& paths, std::string& message) {
  try {
    SnapshotReport r = BackupCatalog(OpenCurrentCatalog(paths), "");
    message = r.ok ? "SNAPSHOT WRITTEN: " + r.path : "THE BACKUP FAILED: " + r.error;
    return r.ok;
  } catch (const std::exception& e) {
    message = std::string("THE BACKUP FAILED: ") + e.what();
    return false;
  }
}

std::vector<std::string> ListSnapshots(const Catalog& c) {
  std::vector<std::string> out;
  std::string dir;
  try {
    dir = DefaultBackupDirectory(c);
  } catch (const PlatformError&) {
    return out;
  }
  const std::string prefix = SnapshotStem(c) + "-";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n.rfind(prefix, 0) == 0 && n.size() > 4 && n.compare(n.size() - 4, 4, ".TAR") == 0)
      out.push_back(dir + "/" + n);
  }
  ::closedir(d);
  // Newest first by the time each was written; names break ties, since a
  // second snapshot within the same second gets a "-2" after its stamp.
  std::vector<std::pair<int64_t, std::string>> dated;
  for (std::string& p : out) {
    struct stat st;
    int64_t t = ::stat(p.c_str(), &st) == 0
                    ? int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec
                    : 0;
    dated.emplace_back(t, std::move(p));
  }
  std::sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second > b.second;
  });
  out.clear();
  for (auto& d2 : dated) out.push_back(std::move(d2.second));
  return out;
}

}  // namespace vellora::toolbox
