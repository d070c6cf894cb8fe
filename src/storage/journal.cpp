// The key journal.
#include "storage/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/error.h"
#include "storage/durable.h"
#include "storage/index_table.h"
#include "storage/layout.h"
#include "storage/ndx.h"

namespace vellora::storage {

namespace {

constexpr char kMagic[4] = {'J', 'N', 'L', '1'};
// The key blocks are 48 bytes each, so the new keys start at 9 + 48 = 57 and the hash at 57 + 48 =
// 105.
constexpr int kEntryAt = 4, kFlagAt = 8, kOldAt = 9, kNewAt = kOldAt + kIntentKeyBytes,
              kHashAt = kNewAt + kIntentKeyBytes;
static_assert(kHashAt + 4 == kIntentSize);
// PutKeys and GetKeys step through a key block by the index key lengths, so the lengths must add
// up to the block size, or they would run into the next field.
static_assert(kCatalogIndexes[0].keyLength + kCatalogIndexes[1].keyLength +
                  kCatalogIndexes[2].keyLength ==
              kIntentKeyBytes);

// Shifting fixes the byte order on disk whatever the machine's own: 0x01020304 is stored as 04 03
// 02 01.
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// KeyOf pads each key to its full length first, so the copy never reads past a short or empty
// string; old keys left unset are stored as blanks.
void PutKeys(uint8_t* p, const EntryKeys& keys) {
  for (int i = 0; i < index_id::kCount; ++i) {
    const size_t len = static_cast<size_t>(kCatalogIndexes[i].keyLength);
    std::string k = KeyOf(kCatalogIndexes[i], keys[i]);
    std::memcpy(p, k.data(), len);
    p += len;
  }
}

EntryKeys GetKeys(const uint8_t* p) {
  EntryKeys keys;
  for (int i = 0; i < index_id::kCount; ++i) {
    const size_t len = static_cast<size_t>(kCatalogIndexes[i].keyLength);
    keys[i].assign(reinterpret_cast<const char*>(p), len);
    p += len;
  }
  return keys;
}

// Blanks and zero bytes both hold nothing, as in the rebuild.
bool Blank(const std::string& key) {
  // The length 2 is given because a view made from the bare literal would end at the zero byte and
  // hold only the blank. An empty key counts as blank too.
  return key.find_first_not_of(std::string_view(" \0", 2)) == std::string::npos;
}

// The keys a record carries: those of an entry in use or deleted, as the
// rebuild indexes them; a record never written or taken back has none.
std::string KeyOfRecord(int i, std::span<const uint8_t> record) {
  // The blank key returned for other statuses makes FinishIntent remove the entry's journalled
  // keys and add none.
  const int st = GetInt16(record, catalog::kStatus);
  if (st != status::kInUse && st != status::kDeleted)
    return std::string(static_cast<size_t>(kCatalogIndexes[i].keyLength), ' ');
  return KeyOf(kCatalogIndexes[i], record);
}

}  // namespace

uint32_t IntentHash(const uint8_t* p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

std::string JournalFileName(const CatalogNames& names) { return names.catalogName + ".JNL"; }

std::array<uint8_t, kIntentSize> EncodeIntent(const KeyIntent& in) {
  std::array<uint8_t, kIntentSize> b{};
  std::memcpy(b.data(), kMagic, 4);
  Put32(b.data() + kEntryAt, in.entry);
  b[kFlagAt] = in.removesOld ? 1 : 0;
  PutKeys(b.data() + kOldAt, in.oldKeys);
  PutKeys(b.data() + kNewAt, in.newKeys);
  Put32(b.data() + kHashAt, IntentHash(b.data(), kHashAt));
  return b;
}

bool DecodeIntent(std::span<const uint8_t> b, KeyIntent& out) {
  if (b.size() < static_cast<size_t>(kIntentSize)) return false;
  if (std::memcmp(b.data(), kMagic, 4) != 0) return false;
  if (Get32(b.data() + kHashAt) != IntentHash(b.data(), kHashAt)) return false;
  const uint32_t entry = Get32(b.data() + kEntryAt);
  if (entry < 1 || entry > catalog::kMaxEntryNumber || b[kFlagAt] > 1) return false;
  out.entry = entry;
  out.removesOld = b[kFlagAt] == 1;
  out.oldKeys = GetKeys(b.data() + kOldAt);
  out.newKeys = GetKeys(b.data() + kNewAt);
  return true;
}

EntryKeys KeysOfTexts(const EntryTexts& texts) {
  EntryKeys keys;
  for (int i = 0; i < index_id::kCount; ++i)
    keys[i] = KeyOf(kCatalogIndexes[i], texts.Get(RecordFile::Catalog, kCatalogIndexes[i].field));
  return keys;
}

void AppendIntent(const PathResolver& paths, const CatalogNames& names, const KeyIntent& intent) {
  AppendIntents(paths, names, std::span<const KeyIntent>(&intent, 1));
}

void AppendIntents(const PathResolver& paths, const CatalogNames& names,
                   std::span<const KeyIntent> intents) {
  const std::string path = paths.Resolve(JournalFileName(names));
  struct stat st;
  const bool existed = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  // The journal's name is the catalog's: a link found there is not followed
  // but taken away, and the journal made in its place.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0 && errno == ELOOP && ::unlink(path.c_str()) == 0)
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) RaiseErrno(errno, path);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    Raise(err::kPathFileAccess, path + ": not a regular file");
  }
  // An intent cut short at the end is dropped: its save never began.
  off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) end = 0;
  end -= end % kIntentSize;
  std::vector<uint8_t> bytes;
  bytes.reserve(intents.size() * kIntentSize);
  for (const KeyIntent& in : intents) {
    const auto one = EncodeIntent(in);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  const off_t after = end + static_cast<off_t>(bytes.size());
  // A write cut short goes on where it stopped, so that a full disk is
  // reported as such.
  int e = 0;
  for (size_t done = 0; e == 0 && done < bytes.size();) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, end + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      e = n == 0 ? ENOSPC : errno;
    else
      done += size_t(n);
  }
  if (e == 0 && (::ftruncate(fd, after) != 0 || ::fdatasync(fd) != 0)) e = errno ? errno : EIO;
  ::close(fd);
  if (e != 0) RaiseErrno(e, path);
  if (!existed) SyncDirectoryOf(path);
}

std::vector<KeyIntent> ReadIntents(const PathResolver& paths, const CatalogNames& names) {
  std::vector<KeyIntent> out;
  const std::string path = paths.Resolve(JournalFileName(names));
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return out;
  uint8_t rec[kIntentSize];
  for (off_t at = 0;; at += kIntentSize) {
    if (::pread(fd, rec, sizeof rec, at) != static_cast<ssize_t>(sizeof rec)) break;
    KeyIntent in;
    if (DecodeIntent(rec, in)) out.push_back(in);
    // A journal holds what one save or one import changes; a larger one is
    // not ours.
    if (out.size() >= kMaxJournalIntents) break;
  }
  ::close(fd);
  return out;
}

bool JournalExists(const PathResolver& paths, const CatalogNames& names) {
  struct stat st;
  return ::lstat(paths.Resolve(JournalFileName(names)).c_str(), &st) == 0;
}

void CloseJournal(const PathResolver& paths, const CatalogNames& names) {
  // The syncs come before the unlink: once the journal is gone, nothing tells the next program
  // which keys to redo.
  SyncFile(paths.Resolve(names.catalogFileName));
  if (auto indexes = IndexFileNames(names.catalogFileName))
    for (const std::string& f : *indexes) SyncFile(paths.Resolve(f));
  const std::string path = paths.Resolve(JournalFileName(names));
  if (::unlink(path.c_str()) == 0) SyncDirectoryOf(path);
}

int16_t FinishIntent(ndx::Kit& kit, const std::array<int16_t, 3>& handles, const KeyIntent& in,
                     std::span<const uint8_t> record) {
  const int32_t entry = static_cast<int32_t>(in.entry);
  for (int i = 0; i < index_id::kCount; ++i) {
    const std::string now = KeyOfRecord(i, record);
    // The record's present key is removed too, so that a key already added before a stop is not
    // added twice. This makes the whole step repeatable.
    std::vector<std::string> gone = {in.newKeys[i], now};
    if (in.removesOld) gone.push_back(in.oldKeys[i]);
    for (size_t g = 0; g < gone.size(); ++g) {
      // An edit that leaves the title alone gives the same key two or three times; it is removed
      // only at its first place in the list.
      bool seen = false;
      for (size_t h = 0; h < g; ++h) seen = seen || gone[h] == gone[g];
      if (seen || Blank(gone[g])) continue;
      // The key may stand more than once after a stop between two writes.
      for (int tries = 0;; ++tries) {
        int16_t r = 0;
        kit.DeleteKey(handles[static_cast<size_t>(i)], r, gone[g], entry);
        if (r == ndx::kKeyNotFound) break;
        if (r != 0) return r;
        // Bounds the loop if the kit keeps reporting success: the 66th deletion of one key gives
        // up.
        if (tries > 64) return ndx::kWalkTooLong;
      }
    }
    if (Blank(now)) continue;
    int16_t r = 0;
    kit.AddKey(handles[static_cast<size_t>(i)], r, now, entry);
    if (r != 0) return r;
  }
  return 0;
}

int16_t FinishJournal(const PathResolver& paths, const CatalogNames& names, ndx::Kit& kit,
                      const std::array<int16_t, 3>& handles,
                      const std::function<std::span<const uint8_t>(uint32_t)>& record) {
  if (!JournalExists(paths, names)) return 0;
  for (const KeyIntent& in : ReadIntents(paths, names)) {
    // Keys come from the record as it stands now, so several intents for one entry end in the same
    // keys. The span is used up before the next call, so the callback may reuse one buffer.
    const int16_t r = FinishIntent(kit, handles, in, record(in.entry));
    if (r != 0) return r;
  }
  CloseJournal(paths, names);
  return 0;
}

}  // namespace vellora::storage
