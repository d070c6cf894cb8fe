// Catalog snapshots as ustar files and their restore.
//
// ustar header, 512 bytes (numbers in octal ASCII, NUL-terminated):
//   OFFSET SIZE CONTENT
//   0      100  member name
//   100    8    mode          108 8  uid      116 8  gid
//   124    12   size          136 12 mtime    148 8  header checksum
//   156    1    type ('0' a file)
//   257    6    "ustar\0"     263 2  "00"
// The member's bytes follow, padded with zero bytes to a multiple of 512;
// two zero blocks end the archive.
//
// MANIFEST, the last member, text lines:
//   VELLORA SNAPSHOT 1
//   CATALOG <catalog file name>
//   FILE <size> <crc32, 8 hex digits> <name>
//   ABSENT <name>
#include "toolbox/backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <sstream>

#include "platform/error.h"
#include "storage/codec.h"
#include "storage/layout.h"
#include "toolbox/loans.h"

namespace vellora::toolbox {

namespace {

constexpr size_t kBlock = 512;
constexpr size_t kChunk = 1 << 20;
constexpr const char* kManifestName = "MANIFEST";
constexpr const char* kManifestHeader = "VELLORA SNAPSHOT 1";
constexpr size_t kMaxManifest = 1 << 16;
constexpr uint64_t kMaxMemberSize = uint64_t{1} << 33;  // 11 octal digits

// CRC-32 (IEEE 802.3, reflected, polynomial 0xEDB88320).
class Crc32 {
 public:
  void Add(const uint8_t* p, size_t n) {
    static const std::array<uint32_t, 256> table = [] {
      std::array<uint32_t, 256> t{};
      for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
      }
      return t;
    }();
    uint32_t c = ~crc_;
    for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    crc_ = ~c;
  }
  uint32_t value() const { return crc_; }

 private:
  uint32_t crc_ = 0;
};

std::string Hex8(uint32_t v) {
  char b[9];
  std::snprintf(b, sizeof b, "%08x", v);
  return b;
}

std::string SysError(const std::string& what) { return what + ": " + std::strerror(errno); }

bool WriteAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = ENOSPC;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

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

void SyncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

bool IsFile(const std::string& path, struct stat& st) {
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// width - 1 octal digits and a NUL; the caller keeps v below 8^(width-1).
void Octal(char* field, size_t width, uint64_t v) {
  for (size_t i = width - 1; i-- > 0; v >>= 3) field[i] = static_cast<char>('0' + (v & 7));
  field[width - 1] = 0;
}

std::array<char, kBlock> Header(const std::string& name, uint64_t size, int64_t mtime) {
  std::array<char, kBlock> h{};
  std::memcpy(h.data(), name.data(), std::min<size_t>(name.size(), 100));
  Octal(h.data() + 100, 8, 0644);
  Octal(h.data() + 108, 8, 0);
  Octal(h.data() + 116, 8, 0);
  Octal(h.data() + 124, 12, size);
  Octal(h.data() + 136, 12, static_cast<uint64_t>(std::max<int64_t>(mtime, 0)));
  h[156] = '0';
  std::memcpy(h.data() + 257, "ustar", 6);
  std::memcpy(h.data() + 263, "00", 2);
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (char c : h) sum += static_cast<unsigned char>(c);
  std::snprintf(h.data() + 148, 7, "%06o", sum);
  h[155] = ' ';
  return h;
}

bool ParseOctal(const char* field, size_t width, uint64_t& v) {
  v = 0;
  size_t i = 0;
  while (i < width && field[i] == ' ') ++i;
  bool any = false;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (v > (UINT64_MAX >> 3)) return false;
    v = v * 8 + static_cast<uint64_t>(field[i] - '0');
    any = true;
  }
  for (; i < width; ++i)
    if (field[i] != ' ' && field[i] != 0) return false;
  return any;
}

bool HeaderChecksumOk(const std::array<char, kBlock>& h) {
  uint64_t stored = 0;
  if (!ParseOctal(h.data() + 148, 8, stored)) return false;
  unsigned sum = 0;
  for (size_t i = 0; i < kBlock; ++i)
    sum += i >= 148 && i < 156 ? ' ' : static_cast<unsigned char>(h[i]);
  return stored == sum;
}

bool AllZero(const std::array<char, kBlock>& h) {
  return std::all_of(h.begin(), h.end(), [](char c) { return c == 0; });
}

std::string LocalStamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char b[32];
  std::strftime(b, sizeof b, "%Y%m%d-%H%M%S", &tm);
  return b;
}

// The catalog's name without a drive, upper case: the stem of its snapshots.
std::string SnapshotStem(const Catalog& c) {
  std::string name = c.names().catalogName;
  if (name.size() >= 2 && name[1] == ':') name = name.substr(2);
  return storage::UpperName(name);
}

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

// Writes the snapshot of `names` (resolved through `paths`) into `dir`.
SnapshotReport WriteSnapshot(const PathResolver& paths, const std::string& catalogFileName,
                             const std::vector<std::string>& names, const std::string& stem,
                             const std::string& dir, const Progress& progress) {
  SnapshotReport r;
  for (const std::string& n : names)
    for (char ch : n)
      if (static_cast<unsigned char>(ch) < 32 || n.size() > 100) {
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
  std::string final = dir + "/" + stem + "-" + LocalStamp();
  std::string path = final + ".TAR";
  for (int i = 2; ::access(path.c_str(), F_OK) == 0; ++i)
    path = final + "-" + std::to_string(i) + ".TAR";
  const std::string temp = path + ".WRITING";
  int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    r.error = SysError(temp);
    return r;
  }
  auto fail = [&](const std::string& why) {
    r.error = why;
    ::close(out);
    ::unlink(temp.c_str());
    return r;
  };
  std::vector<ManifestLine> manifest;
  std::vector<uint8_t> buf(kChunk);
  uint64_t done = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    int in = ::open(resolved[i].c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0 && errno == ENOENT) {
      manifest.push_back({false, 0, 0, names[i]});
      r.absent.push_back(names[i]);
      continue;
    }
    struct stat st;
    if (in < 0 || ::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
      std::string why = in < 0 ? SysError(resolved[i]) : resolved[i] + ": not a regular file";
      if (in >= 0) ::close(in);
      return fail(why);
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size >= kMaxMemberSize) {
      ::close(in);
      return fail(resolved[i] + ": too large for a snapshot");
    }
    auto h = Header(names[i], size, st.st_mtim.tv_sec);
    if (!WriteAll(out, h.data(), h.size())) {
      ::close(in);
      return fail(SysError(temp));
    }
    Crc32 crc;
    uint64_t left = size;
    while (left > 0) {
      ssize_t got = ReadFull(in, buf.data(), static_cast<size_t>(std::min<uint64_t>(left, kChunk)));
      if (got <= 0) {
        std::string why =
            got < 0 ? SysError(resolved[i]) : resolved[i] + ": changed while it was saved";
        ::close(in);
        return fail(why);
      }
      crc.Add(buf.data(), static_cast<size_t>(got));
      if (!WriteAll(out, buf.data(), static_cast<size_t>(got))) {
        ::close(in);
        return fail(SysError(temp));
      }
      left -= static_cast<uint64_t>(got);
      done += static_cast<uint64_t>(got);
      if (progress) progress(done, total);
    }
    ::close(in);
    const size_t pad = (kBlock - size % kBlock) % kBlock;
    std::array<char, kBlock> zero{};
    if (!WriteAll(out, zero.data(), pad)) return fail(SysError(temp));
    manifest.push_back({true, size, crc.value(), names[i]});
    r.saved.push_back(names[i]);
    r.bytes += size;
  }
  std::string text = std::string(kManifestHeader) + "\nCATALOG " + catalogFileName + "\n";
  for (const ManifestLine& m : manifest)
    text += m.present ? "FILE " + std::to_string(m.size) + " " + Hex8(m.crc) + " " + m.name + "\n"
                      : "ABSENT " + m.name + "\n";
  auto h = Header(kManifestName, text.size(), std::time(nullptr));
  std::string tail(h.data(), h.size());
  tail += text;
  tail.append((kBlock - text.size() % kBlock) % kBlock, '\0');
  tail.append(2 * kBlock, '\0');
  if (!WriteAll(out, tail.data(), tail.size())) return fail(SysError(temp));
  if (::fsync(out) != 0) return fail(SysError(temp));
  if (::close(out) != 0) {
    r.error = SysError(temp);
    ::unlink(temp.c_str());
    return r;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    r.error = SysError(path);
    ::unlink(temp.c_str());
    return r;
  }
  SyncDirectory(dir);
  r.path = path;
  r.ok = true;
  return r;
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
      m.size = std::stoull(size);
      m.crc = static_cast<uint32_t>(std::stoul(crc, nullptr, 16));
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

// A member being put back: written to a temporary beside its file.
struct Extracted {
  std::string name, target, temp;
  uint64_t size = 0;
  uint32_t crc = 0;
};

void RemoveTemps(const std::vector<Extracted>& files) {
  for (const Extracted& e : files)
    if (!e.temp.empty()) ::unlink(e.temp.c_str());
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
                         dir.empty() ? DefaultBackupDirectory(c) : dir, progress);
  } catch (const PlatformError& e) {
    SnapshotReport r;
    r.error = e.what();
    return r;
  }
}

RestoreReport RestoreSnapshot(const PathResolver& paths, const std::string& snapshot,
                              const Progress& progress) {
  RestoreReport r;
  std::vector<Extracted> files;
  auto refuse = [&](const std::string& why) {
    RemoveTemps(files);
    r.damaged = true;
    r.error = snapshot + ": " + why + "; nothing was changed";
    return r;
  };
  int in = ::open(snapshot.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (in < 0 || ::fstat(in, &st) != 0) {
    r.error = SysError(snapshot);
    if (in >= 0) ::close(in);
    return r;
  }
  const uint64_t total = static_cast<uint64_t>(st.st_size);
  uint64_t done = 0;
  std::string manifestText;
  bool sawManifest = false, sawEnd = false;
  std::vector<uint8_t> buf(kChunk);
  try {
    for (;;) {
      std::array<char, kBlock> h{};
      ssize_t got = ReadFull(in, h.data(), kBlock);
      if (got < 0) {
        std::string why = SysError(snapshot);
        ::close(in);
        RemoveTemps(files);
        r.error = why;
        return r;
      }
      if (got == 0) break;
      if (got != static_cast<ssize_t>(kBlock)) break;
      done += kBlock;
      if (AllZero(h)) {
        sawEnd = true;
        break;
      }
      uint64_t size = 0;
      if (!HeaderChecksumOk(h) || std::memcmp(h.data() + 257, "ustar", 5) != 0 ||
          (h[156] != '0' && h[156] != 0) || !ParseOctal(h.data() + 124, 12, size)) {
        ::close(in);
        return refuse("a damaged member header");
      }
      std::string name(h.data(), strnlen(h.data(), 100));
      const bool manifest = name == kManifestName;
      if (sawManifest) {
        ::close(in);
        return refuse("a member after the manifest");
      }
      uint64_t mtime = 0;
      ParseOctal(h.data() + 136, 12, mtime);
      Extracted e;
      int out = -1;
      if (manifest) {
        if (size > kMaxManifest) {
          ::close(in);
          return refuse("a manifest too large");
        }
        sawManifest = true;
      } else {
        for (const Extracted& f : files)
          if (f.name == name) {
            ::close(in);
            return refuse("the member " + Printable(name) + " twice");
          }
        e.name = name;
        e.target = paths.Resolve(name);
        e.temp = e.target + kRestoreTempSuffix;
        out = ::open(e.temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (out < 0) {
          std::string why = SysError(e.temp);
          ::close(in);
          RemoveTemps(files);
          r.error = why;
          return r;
        }
        files.push_back(e);
      }
      Crc32 crc;
      const uint64_t padded = (size + kBlock - 1) / kBlock * kBlock;
      uint64_t left = padded;
      while (left > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(left, kChunk));
        ssize_t n = ReadFull(in, buf.data(), want);
        if (n != static_cast<ssize_t>(want)) {
          if (out >= 0) ::close(out);
          ::close(in);
          return refuse("it ends inside the member " + Printable(name));
        }
        const uint64_t offset = padded - left;
        const size_t useful =
            offset >= size ? 0 : static_cast<size_t>(std::min<uint64_t>(want, size - offset));
        crc.Add(buf.data(), useful);
        if (manifest) {
          manifestText.append(reinterpret_cast<const char*>(buf.data()), useful);
        } else if (!WriteAll(out, buf.data(), useful)) {
          std::string why = SysError(files.back().temp);
          ::close(out);
          ::close(in);
          RemoveTemps(files);
          r.error = why;
          return r;
        }
        left -= want;
        done += want;
        if (progress) progress(done, total);
      }
      if (out >= 0) {
        struct timespec times[2] = {{static_cast<time_t>(mtime), 0},
                                    {static_cast<time_t>(mtime), 0}};
        ::futimens(out, times);
        if (::fsync(out) != 0 || ::close(out) != 0) {
          std::string why = SysError(files.back().temp);
          ::close(in);
          RemoveTemps(files);
          r.error = why;
          return r;
        }
        files.back().size = size;
        files.back().crc = crc.value();
      }
    }
  } catch (const PlatformError& e) {
    ::close(in);
    RemoveTemps(files);
    r.error = snapshot + ": " + e.what() + "; nothing was changed";
    return r;
  }
  ::close(in);
  if (!sawEnd) return refuse("it is cut short");
  if (!sawManifest) return refuse("it has no manifest");
  std::vector<ManifestLine> manifest;
  if (!ParseManifest(manifestText, r.catalogFileName, manifest))
    return refuse("its manifest is damaged");
  // A snapshot puts back the files of one catalog and nothing else.
  Catalog held;
  held.paths = &paths;
  held.settings.names = storage::DeriveFileNames(r.catalogFileName);
  std::vector<std::string> expected = SnapshotFileNames(held);
  std::vector<std::string> names;
  for (const ManifestLine& m : manifest) {
    if (std::find(expected.begin(), expected.end(), m.name) == expected.end())
      return refuse("its manifest names " + Printable(m.name) + ", not a file of " +
                    Printable(r.catalogFileName));
    names.push_back(m.name);
    auto it = std::find_if(files.begin(), files.end(),
                           [&](const Extracted& e) { return e.name == m.name; });
    if (!m.present) {
      if (it != files.end()) return refuse("the member " + Printable(m.name) + " should be absent");
      continue;
    }
    if (it == files.end()) return refuse("the member " + Printable(m.name) + " is missing");
    if (it->size != m.size)
      return refuse("the member " + Printable(m.name) + " has " + std::to_string(it->size) +
                    " bytes, not " + std::to_string(m.size));
    if (it->crc != m.crc) return refuse("the member " + Printable(m.name) + " is damaged");
  }
  for (const Extracted& e : files)
    if (std::find(names.begin(), names.end(), e.name) == names.end())
      return refuse("the member " + Printable(e.name) + " is not in its manifest");

  // Whole: save what is there now, then put the snapshot back.
  try {
    SnapshotReport before = WriteSnapshot(paths, r.catalogFileName, names, SnapshotStem(held),
                                          DefaultBackupDirectory(held), {});
    if (!before.ok) {
      RemoveTemps(files);
      r.error = "the files to be replaced could not be saved first (" + before.error +
                "); nothing was changed";
      return r;
    }
    r.savedAs = before.path;
    for (Extracted& e : files) {
      if (::rename(e.temp.c_str(), e.target.c_str()) != 0) {
        r.error = SysError(e.target) + "; the files replaced are in " + r.savedAs;
        RemoveTemps(files);
        return r;
      }
      e.temp.clear();
      SyncDirectory(DirOf(e.target));
      r.restored.push_back(e.name);
    }
    for (const ManifestLine& m : manifest) {
      if (m.present) continue;
      std::string target = paths.Resolve(m.name);
      if (::unlink(target.c_str()) == 0) {
        r.removed.push_back(m.name);
        SyncDirectory(DirOf(target));
      } else if (errno != ENOENT) {
        r.error = SysError(target) + "; the files replaced are in " + r.savedAs;
        return r;
      }
    }
  } catch (const PlatformError& e) {
    RemoveTemps(files);
    r.error = e.what();
    return r;
  }
  r.ok = true;
  return r;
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
