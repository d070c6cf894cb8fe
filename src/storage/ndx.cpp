// The index kit's handle table: open and close, seeks with a per-handle
// position, and single-key add and delete that keep every position valid.
#include "storage/ndx.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "storage/ndx_file.h"
#include "storage/ndx_tree.h"

namespace vellora::ndx {

using detail::IndexFile;
using detail::Node;
using detail::Path;
using detail::Tree;

// A handle's place in its index. Besides the path it keeps the key and entry number, so the place
// can be found again after splits and removals have made the path stale. Both have meaning in kOn
// and kBefore; the other states are complete without them.
struct Kit::Cursor {
  enum class State {
    kNone,         // no position: next acts as first, previous as last
    kOn,           // on the entry (key, recno)
    kBefore,       // in the gap just before the entry (key, recno)
    kAfterLast,    // past the last entry
    kBeforeFirst,  // before the first entry
  };
  State state = State::kNone;
  std::string key;
  int32_t recno = 0;
  // The path is the position itself while the tree is unchanged since it
  // was taken; after a change the entry is found again by key and recno.
  uint64_t generation = 0;
  Path path;
};

// Two slots hold the same file object when one file is opened twice. Each has its own cursor,
// while the generation counter in the shared file tells both about changes made through either.
struct Kit::Slot {
  std::shared_ptr<IndexFile> file;
  Cursor cursor;
};

Kit::Kit() : cacheBlocks_(kDefaultCacheBlocks), cacheShare_(kCacheShare) {}

// cacheShare_ stays 0 here, so the bound does not grow with the file; a bound of 0 or less becomes
// one block.
Kit::Kit(int cacheBlocks) : cacheBlocks_(std::max(1, cacheBlocks)) {}

// Defined here because Slot is incomplete in the header and the unique_ptrs in slots_ need the
// full type to destroy it.
Kit::~Kit() = default;

// Gives null both for a number out of range and for a slot not in use, so callers need one test
// for kNotOpen. Handle 1 is slots_[0].
Kit::Slot* Kit::Find(int16_t handle) {
  if (handle < 1 || handle > kMaxOpenIndexes) return nullptr;
  return slots_[size_t(handle - 1)].get();
}

const Kit::Slot* Kit::Find(int16_t handle) const {
  if (handle < 1 || handle > kMaxOpenIndexes) return nullptr;
  return slots_[size_t(handle - 1)].get();
}

int Kit::KeyLength(int16_t handle) const {
  const Slot* s = Find(handle);
  return s == nullptr ? 0 : s->file->keyLength();
}

// ---------------------------------------------------------------------------
// Open and close

int16_t Kit::Open(int16_t& handle, std::string_view fileName, int keyLength, int mode) {
  const std::string path(fileName);
  auto free = std::find(slots_.begin(), slots_.end(), nullptr);
  if (free == slots_.end()) return kTooManyOpen;
  if (mode == kOpenCreate) {
    int16_t r;
    CreateIndex(path, keyLength, "", r);
    if (r != kOk) {
      if (r == kIoError) lastErrno_ = errno;
      return r;
    }
  }
  auto file = std::make_shared<IndexFile>(cacheBlocks_, cacheShare_);
  if (int16_t r = file->Open(path, mode == kOpenReadOnly); r != kOk) {
    if (r == kIoError) lastErrno_ = file->sysErrno();
    return r;
  }
  // A file already open here is shared, so that changes made through one
  // handle are seen through the other.
  for (const auto& s : slots_) {
    if (s && s->file->device() == file->device() && s->file->inode() == file->inode() &&
        s->file->readOnly() == file->readOnly()) {
      file = s->file;
      break;
    }
  }
  *free = std::make_unique<Slot>();
  (*free)->file = std::move(file);
  handle = int16_t(free - slots_.begin() + 1);
  return kOk;
}

void Kit::OpenIndex(int16_t& handle, int16_t& result, std::string_view fileName,
                    int createKeyLength, int createParam2, int createParam3, int createParam4,
                    int createParam5, int openMode) {
  handle = 0;
  try {
    if (openMode != kOpenExisting && openMode != kOpenCreate && openMode != kOpenReadOnly) {
      result = kBadOpenMode;
    } else if (openMode == kOpenCreate &&
               (createParam2 | createParam3 | createParam4 | createParam5) != 0) {
      result = kBadOpenMode;
    } else {
      result = Open(handle, fileName, createKeyLength, openMode);
    }
  } catch (...) {  // only allocation can throw here
    handle = 0;
    result = kOutOfMemory;
  }
}

void Kit::CloseIndex(int16_t& handle, int16_t& result) {
  if (handle == 0) {
    result = kOk;
    return;
  }
  Slot* s = Find(handle);
  if (s == nullptr) {
    result = kNotOpen;
    return;
  }
  // Gives up this slot's share; the file object lives on while another handle uses it.
  slots_[size_t(handle - 1)].reset();
  handle = 0;
  result = kOk;
}

// ---------------------------------------------------------------------------
// Seeks

int16_t Kit::Seek(Slot& slot, std::string& key, int32_t& entryNumber, int mode) {
  using State = Cursor::State;
  IndexFile& f = *slot.file;
  Tree t(f);
  Cursor& c = slot.cursor;
  Path& p = c.path;
  const int kl = f.keyLength();
  // A kBefore cursor does not count as valid, because that state is set without recording a
  // generation; it is looked up again by key and entry number.
  const bool pathValid = c.state == State::kOn && c.generation == f.generation;
  auto at = [&](const std::string& k) { return reinterpret_cast<const uint8_t*>(k.data()); };
  // Puts the path on the cursor's entry again after the tree changed; if
  // the entry has gone, leaves it at the gap where its key would be.
  auto relocate = [&](bool& inGap) -> int16_t {
    inGap = false;
    int16_t r = t.Locate(p, at(c.key), c.recno);
    if (r != kKeyNotFound) return r;
    inGap = true;
    return t.Descend(p, at(c.key), kl, false);
  };

  int16_t r;
  // The state to take if the walk runs out. First and last leave it at kNone, so on an empty index
  // the handle ends without a position.
  State onEnd = State::kNone;
  switch (mode) {
    case kSeekFirst: r = t.First(p); break;
    case kSeekLast: r = t.Last(p); break;
    case kSeekFind:
    case kSeekExact: {
      std::string text = key.substr(0, size_t(kl));
      // With key length 5, an exact seek for "AB" looks for "AB" and three blanks, while find
      // keeps the two bytes and accepts a longer key such as "ABC".
      if (mode == kSeekExact) text.resize(size_t(kl), ' ');
      r = text.empty() ? t.First(p) : t.Descend(p, at(text), int(text.size()), false);
      if (r == kOk && !text.empty()) r = t.Settle(p);
      if (r == kNoFurtherKey) {
        c.state = State::kAfterLast;
        return kKeyNotFound;
      }
      if (r == kOk && mode == kSeekExact) {
        const uint8_t* k;
        int32_t n;
        // The entry reached is the first not below the text, so a difference means it is greater.
        // With keys ABC and ABE, an exact seek for ABD stops before ABE: next then gives ABE and
        // previous ABC.
        if ((r = t.Entry(p, k, n)) == kOk && std::memcmp(k, text.data(), size_t(kl)) != 0) {
          c.state = State::kBefore;
          c.key.assign(reinterpret_cast<const char*>(k), size_t(kl));
          c.recno = n;
          return kKeyNotFound;
        }
      }
      break;
    }
    case kSeekNext:
      onEnd = State::kAfterLast;
      if (c.state == State::kNone || c.state == State::kBeforeFirst) {
        r = t.First(p);
      } else if (c.state == State::kAfterLast) {
        return kNoFurtherKey;
      } else if (pathValid) {
        r = t.Next(p);
      } else {
        bool inGap;
        r = relocate(inGap);
        // Three cases: in a gap, Settle reaches the entry that follows; on an entry, Next steps
        // past it; in kBefore with its entry found, neither runs, because that entry is itself the
        // next one.
        if (r == kOk && inGap)
          r = t.Settle(p);
        else if (r == kOk && c.state == State::kOn)
          r = t.Next(p);
      }
      break;
    case kSeekPrevious:
      onEnd = State::kBeforeFirst;
      if (c.state == State::kNone || c.state == State::kAfterLast) {
        r = t.Last(p);
      } else if (c.state == State::kBeforeFirst) {
        return kNoFurtherKey;
      } else if (pathValid) {
        r = t.Prev(p);
      } else {
        bool inGap;
        r = relocate(inGap);
        // One step back is right for a gap, for kOn and for kBefore alike, since the path stands
        // at or just before the entry that follows the wanted one.
        if (r == kOk) r = t.Prev(p);
      }
      break;
    default: return kBadSeekMode;
  }

  if (r == kNoFurtherKey) {
    c.state = onEnd;
    return r;
  }
  const uint8_t* k;
  int32_t n;
  if (r == kOk) r = t.Entry(p, k, n);
  if (r != kOk) {
    // After a failed read the path may be half moved, so the position is given up and the
    // following next starts at the first key.
    c.state = State::kNone;
    return r;
  }
  c.state = State::kOn;
  c.key.assign(reinterpret_cast<const char*>(k), size_t(kl));
  c.recno = n;
  // Ties the path to this state of the tree; any later Add or Remove raises the file's counter and
  // forces a new lookup.
  c.generation = f.generation;
  key = c.key;
  entryNumber = n;
  return kOk;
}

void Kit::SeekKey(int16_t handle, int16_t& result, std::string& key, int32_t& entryNumber,
                  int mode) {
  Slot* s = Find(handle);
  if (s == nullptr) {
    result = kNotOpen;
    return;
  }
  try {
    result = Seek(*s, key, entryNumber, mode);
  } catch (...) {  // only allocation can throw here
    // The exception may have struck while the path or key was being changed, so neither can be
    // relied on.
    s->cursor.state = Cursor::State::kNone;
    result = kOutOfMemory;
  }
  if (result == kIoError) lastErrno_ = s->file->sysErrno();
}

void Kit::NextEntries(int16_t handle, int16_t& result, std::string& key,
                      std::vector<int32_t>& entries, size_t most) {
  using State = Cursor::State;
  Slot* s = Find(handle);
  if (s == nullptr) {
    result = kNotOpen;
    return;
  }
  Cursor& c = s->cursor;
  IndexFile& f = *s->file;
  Tree t(f);
  result = kOk;
  bool stepped = false;  // the cursor holds a key `key` is still to be given
  // The leaf the path stands in, while no other block has been read.
  const uint8_t* leaf = nullptr;
  try {
    for (size_t taken = 0; taken < most; ++taken) {
      int32_t n = 0;
      if (c.state == State::kOn && c.generation == f.generation && leaf == nullptr &&
          f.Read(c.path.leaf().block, leaf) != kOk)
        leaf = nullptr;
      if (leaf && c.path.leaf().pos + 1 < Node(leaf, f.entrySize()).Count()) {
        // The next entry of the same leaf, read in place.
        const Node node(leaf, f.entrySize());
        const int pos = ++c.path.leaf().pos;
        n = node.Recno(pos);
        c.key.assign(reinterpret_cast<const char*>(node.Key(pos)), size_t(f.keyLength()));
        c.recno = n;
        stepped = true;
      } else if (c.state == State::kOn && c.generation == f.generation) {
        leaf = nullptr;  // the step reads other blocks
        // The step Seek takes on a valid path, the key kept in the
        // cursor's room; `key` is given it once, at the end.
        int16_t r = t.Next(c.path);
        if (r == kNoFurtherKey) {
          c.state = State::kAfterLast;
          result = r;
          break;
        }
        const uint8_t* k = nullptr;
        if (r == kOk) r = t.Entry(c.path, k, n);
        if (r != kOk) {
          c.state = State::kNone;
          result = r;
          break;
        }
        c.key.assign(reinterpret_cast<const char*>(k), size_t(f.keyLength()));
        c.recno = n;
        stepped = true;
      } else {
        result = Seek(*s, key, n, kSeekNext);
        stepped = false;
        if (result != kOk) break;
      }
      entries.push_back(n);
      if (n < 1) break;
    }
    // The key of the last entry reached, as the calls one by one leave it.
    if (stepped) key = c.key;
  } catch (...) {  // only allocation can throw here
    c.state = State::kNone;
    result = kOutOfMemory;
  }
  if (result == kIoError) lastErrno_ = f.sysErrno();
}

// ---------------------------------------------------------------------------
// Changes

int16_t Kit::Add(Slot& slot, std::string_view key, int32_t entryNumber) {
  IndexFile& f = *slot.file;
  if (key.size() != size_t(f.keyLength())) return kBadKeyLength;
  if (entryNumber < 1) return kBadEntryNumber;
  if (f.readOnly()) return kReadOnly;
  Tree t(f);
  Path p;
  const auto* k = reinterpret_cast<const uint8_t*>(key.data());
  // The true asks for the place after any equal keys, where Seek passes false to reach the first
  // of them; this keeps equal keys in the order they were added.
  if (int16_t r = t.Descend(p, k, f.keyLength(), true); r != kOk) return r;
  const int16_t r = t.Insert(p, k, entryNumber);
  // Raised even when Insert fails, as the tree may have been touched. Cursors need no other care
  // here: no entry goes away, so each can be found again.
  ++f.generation;
  return r;
}

int16_t Kit::Delete(Slot& slot, std::string_view key, int32_t entryNumber) {
  using State = Cursor::State;
  IndexFile& f = *slot.file;
  if (key.size() != size_t(f.keyLength())) return kBadKeyLength;
  if (entryNumber < 1) return kBadEntryNumber;
  if (f.readOnly()) return kReadOnly;
  Tree t(f);
  Path p;
  const auto* k = reinterpret_cast<const uint8_t*>(key.data());
  // Key and entry number must both match. A miss returns before any cursor has been moved.
  if (int16_t r = t.Locate(p, k, entryNumber); r != kOk) return r;

  // Handles on this entry (or just before it) move to the gap it leaves,
  // i.e. just before the entry that follows it.
  bool watched = false;
  for (const auto& s : slots_) {
    if (s && s->file.get() == &f &&
        (s->cursor.state == State::kOn || s->cursor.state == State::kBefore) &&
        s->cursor.recno == entryNumber && s->cursor.key == key) {
      watched = true;
    }
  }
  // Done before Remove, while the path still leads to the entry and its neighbour. With A, B and C
  // stored and a handle on B, deleting B puts it before C; deleting C then puts it after the last
  // key, and previous gives A.
  if (watched) {
    // A copy is stepped forward, because p must stay on the entry to be removed.
    Path q = p;
    int16_t r = t.Next(q);
    State state = State::kBefore;
    std::string nextKey;
    int32_t nextRecno = 0;
    if (r == kOk) {
      const uint8_t* nk;
      r = t.Entry(q, nk, nextRecno);
      nextKey.assign(reinterpret_cast<const char*>(nk), size_t(f.keyLength()));
    }
    if (r == kNoFurtherKey)
      state = State::kAfterLast;
    else if (r != kOk)
      state = State::kNone;
    for (const auto& s : slots_) {
      if (s && s->file.get() == &f &&
          (s->cursor.state == State::kOn || s->cursor.state == State::kBefore) &&
          s->cursor.recno == entryNumber && s->cursor.key == key) {
        s->cursor.state = state;
        s->cursor.key = nextKey;
        s->cursor.recno = nextRecno;
      }
    }
  }
  const int16_t r = t.Remove(p);
  ++f.generation;
  return r;
}

void Kit::AddKey(int16_t handle, int16_t& result, std::string_view key, int32_t entryNumber) {
  Slot* s = Find(handle);
  if (s == nullptr) {
    result = kNotOpen;
    return;
  }
  try {
    result = Add(*s, key, entryNumber);
  } catch (...) {  // only allocation can throw here
    result = kOutOfMemory;
  }
  if (result == kIoError) lastErrno_ = s->file->sysErrno();
}

void Kit::DeleteKey(int16_t handle, int16_t& result, std::string_view key, int32_t entryNumber) {
  Slot* s = Find(handle);
  if (s == nullptr) {
    result = kNotOpen;
    return;
  }
  try {
    result = Delete(*s, key, entryNumber);
  } catch (...) {  // only allocation can throw here
    result = kOutOfMemory;
  }
  if (result == kIoError) lastErrno_ = s->file->sysErrno();
}

}  // namespace vellora::ndx
