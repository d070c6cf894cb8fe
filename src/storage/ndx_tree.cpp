// Walking and changing the .NDX B-tree. Every interior entry's key is the
// highest key in that child's subtree and the last child has no key, so a
// descent takes the first entry whose key is not less than the search text,
// else the last child; that reaches the first of several equal keys.
#include "storage/ndx_tree.h"

#include <algorithm>
#include <cstring>

namespace vellora::ndx::detail {

int16_t Tree::Push(Path& p, uint32_t block, const uint8_t*& data) {
  if (p.depth >= kMaxDepth) return kTreeTooDeep;
  for (int i = 0; i < p.depth; ++i) {
    if (p.s[size_t(i)].block == block) return kTreeLoop;
  }
  if (int16_t r = f_.Read(block, data); r != kOk) return r;
  p.s[size_t(p.depth++)] = {block, 0};
  return kOk;
}

int16_t Tree::Descend(Path& p, const uint8_t* text, int len, bool upper) {
  p.depth = 0;
  uint32_t block = f_.header().root;
  for (;;) {
    const uint8_t* d;
    if (int16_t r = Push(p, block, d); r != kOk) return r;
    const Node n(d, es_);
    int lo = 0;
    int hi = n.Count();
    if (len > 0) {
      while (lo < hi) {
        const int mid = (lo + hi) / 2;
        const int c = std::memcmp(n.Key(mid), text, size_t(len));
        if (c < 0 || (upper && c == 0))
          lo = mid + 1;
        else
          hi = mid;
      }
    }
    p.leaf().pos = lo;
    if (n.IsLeaf()) return kOk;
    block = n.Child(lo);
  }
}

int16_t Tree::DescendLast(Path& p) {
  p.depth = 0;
  uint32_t block = f_.header().root;
  for (;;) {
    const uint8_t* d;
    if (int16_t r = Push(p, block, d); r != kOk) return r;
    const Node n(d, es_);
    p.leaf().pos = n.Count();
    if (n.IsLeaf()) return kOk;
    block = n.Child(n.Count());
  }
}

int16_t Tree::Settle(Path& p) {
  // In a sound tree each pass enters a new leaf, so more passes than blocks
  // means blocks shared between parents.
  uint32_t budget = f_.header().blockCount;
  for (;;) {
    const uint8_t* d;
    if (int16_t r = f_.Read(p.leaf().block, d); r != kOk) return r;
    if (p.leaf().pos < Node(d, es_).Count()) return kOk;
    int l = p.depth - 2;
    for (; l >= 0; --l) {
      if (int16_t r = f_.Read(p.s[size_t(l)].block, d); r != kOk) return r;
      if (p.s[size_t(l)].pos < Node(d, es_).Count()) break;
    }
    if (l < 0) return kNoFurtherKey;
    if (budget-- == 0) return kWalkTooLong;
    const int pos = ++p.s[size_t(l)].pos;
    p.depth = l + 1;
    uint32_t child = Node(d, es_).Child(pos);
    for (;;) {
      if (int16_t r = Push(p, child, d); r != kOk) return r;
      const Node n(d, es_);
      if (n.IsLeaf()) break;
      child = n.Child(0);
    }
  }
}

int16_t Tree::Prev(Path& p) {
  uint32_t budget = f_.header().blockCount;
  for (;;) {
    if (p.leaf().pos > 0) {
      --p.leaf().pos;
      return kOk;
    }
    int l = p.depth - 2;
    while (l >= 0 && p.s[size_t(l)].pos == 0) --l;
    if (l < 0) return kNoFurtherKey;
    if (budget-- == 0) return kWalkTooLong;
    const int pos = --p.s[size_t(l)].pos;
    p.depth = l + 1;
    const uint8_t* d;
    if (int16_t r = f_.Read(p.s[size_t(l)].block, d); r != kOk) return r;
    uint32_t child = Node(d, es_).Child(pos);
    for (;;) {
      if (int16_t r = Push(p, child, d); r != kOk) return r;
      const Node n(d, es_);
      p.leaf().pos = n.Count();
      if (n.IsLeaf()) break;
      child = n.Child(n.Count());
    }
  }
}

int16_t Tree::First(Path& p) {
  if (int16_t r = Descend(p, nullptr, 0, false); r != kOk) return r;
  return Settle(p);
}

int16_t Tree::Last(Path& p) {
  if (int16_t r = DescendLast(p); r != kOk) return r;
  return Prev(p);
}

int16_t Tree::Entry(const Path& p, const uint8_t*& key, int32_t& recno) {
  const uint8_t* d;
  if (int16_t r = f_.Read(p.leaf().block, d); r != kOk) return r;
  const Node n(d, es_);
  key = n.Key(p.leaf().pos);
  recno = n.Recno(p.leaf().pos);
  return kOk;
}

int16_t Tree::Locate(Path& p, const uint8_t* key, int32_t recno) {
  int16_t r = Descend(p, key, kl_, false);
  if (r == kOk) r = Settle(p);
  uint64_t budget = uint64_t(f_.header().blockCount) * uint64_t(max_) + 1;
  for (;;) {
    if (r == kNoFurtherKey) return kKeyNotFound;
    if (r != kOk) return r;
    const uint8_t* k;
    int32_t n;
    if (r = Entry(p, k, n); r != kOk) return r;
    if (std::memcmp(k, key, size_t(kl_)) != 0) return kKeyNotFound;
    if (n == recno) return kOk;
    if (budget-- == 0) return kWalkTooLong;
    r = Next(p);
  }
}

void Tree::PutEntry(uint8_t* b, int i, uint32_t child, int32_t recno, const uint8_t* key) const {
  uint8_t* e = EntryAt(b, i, es_);
  Put32(e, child);
  Put32(e + node::kRecno, uint32_t(recno));
  std::memcpy(e + node::kKey, key, size_t(kl_));
  std::memset(e + node::kKey + kl_, 0, size_t(es_ - node::kKey - kl_));
}

// Sets the count and zeroes everything after the last entry (an interior
// block's trailing child included).
void Tree::Finish(uint8_t* b, int count, bool leaf) const {
  Put32(b, uint32_t(count));
  const int end = node::kEntries + count * es_ + (leaf ? 0 : node::kLastChild);
  std::memset(b + end, 0, size_t(kBlockSize - end));
}

int16_t Tree::Insert(const Path& p, const uint8_t* key, int32_t recno) {
  // Room for one entry more than a block holds, to split from.
  uint8_t w[2 * kBlockSize] = {};
  int level = p.depth - 1;
  const uint8_t* d;
  if (int16_t r = f_.Read(p.s[size_t(level)].block, d); r != kOk) return r;
  std::memcpy(w, d, kBlockSize);
  int k = Node(w, es_).Count();
  int pos = p.s[size_t(level)].pos;
  std::memmove(EntryAt(w, pos + 1, es_), EntryAt(w, pos, es_), size_t((k - pos) * es_));
  PutEntry(w, pos, 0, recno, key);
  ++k;
  if (k <= max_) {
    Finish(w, k, true);
    return f_.Write(p.s[size_t(level)].block, w);
  }

  // Splits: the new block takes the lower half and joins the parent just
  // before the old block, which keeps the upper half and its separator.
  // CommitSplit writes them all without touching a block in use but one.
  std::vector<Pending> pending;
  pending.reserve(size_t(2 * p.depth + 1));
  uint32_t root = f_.header().root;
  bool leaf = true;
  uint8_t sep[kMaxKeyLength];
  int16_t r = kOk;
  for (;;) {
    if (k <= max_) {
      Finish(w, k, leaf);
      Pending& q = pending.emplace_back(Pending{p.s[size_t(level)].block, false, {}});
      std::memcpy(q.data.data(), w, kBlockSize);
      break;
    }
    uint32_t lower;
    if (r = f_.Allocate(lower); r != kOk) break;
    Pending& lo = pending.emplace_back(Pending{lower, true, {}});
    Pending& hi = pending.emplace_back(Pending{p.s[size_t(level)].block, false, {}});
    // Pointers into `pending` stay valid: its capacity was reserved.
    const int h = k / 2;
    if (leaf) {
      std::memcpy(EntryAt(lo.data.data(), 0, es_), EntryAt(w, 0, es_), size_t(h * es_));
      Finish(lo.data.data(), h, true);
      std::memcpy(EntryAt(hi.data.data(), 0, es_), EntryAt(w, h, es_), size_t((k - h) * es_));
      Finish(hi.data.data(), k - h, true);
      std::memcpy(sep, EntryAt(w, h - 1, es_) + node::kKey, size_t(kl_));
    } else {
      // Entry h's child becomes the lower block's last child and its key
      // the lower block's separator.
      std::memcpy(EntryAt(lo.data.data(), 0, es_), EntryAt(w, 0, es_),
                  size_t(h * es_ + node::kLastChild));
      Finish(lo.data.data(), h, false);
      std::memcpy(sep, EntryAt(w, h, es_) + node::kKey, size_t(kl_));
      std::memcpy(EntryAt(hi.data.data(), 0, es_), EntryAt(w, h + 1, es_),
                  size_t((k - h - 1) * es_ + node::kLastChild));
      Finish(hi.data.data(), k - h - 1, false);
    }
    if (level == 0) {
      uint32_t top;
      if (r = f_.Allocate(top); r != kOk) break;
      Pending& t = pending.emplace_back(Pending{top, true, {}});
      PutEntry(t.data.data(), 0, lower, 0, sep);
      Put32(EntryAt(t.data.data(), 1, es_) + node::kChild, p.s[0].block);
      Finish(t.data.data(), 1, false);
      root = top;
      break;
    }
    --level;
    leaf = false;
    if (r = f_.Read(p.s[size_t(level)].block, d); r != kOk) break;
    std::memcpy(w, d, kBlockSize);
    std::memset(w + kBlockSize, 0, kBlockSize);
    k = Node(w, es_).Count();
    pos = p.s[size_t(level)].pos;
    std::memmove(EntryAt(w, pos + 1, es_), EntryAt(w, pos, es_),
                 size_t((k - pos) * es_ + node::kLastChild));
    PutEntry(w, pos, lower, 0, sep);
    ++k;
  }
  if (r != kOk) {
    for (const Pending& q : pending) {
      if (q.fresh) f_.Release(q.block);
    }
    return r;
  }
  return CommitSplit(pending, root);
}

// A split changes several blocks; written in place, a program stopped
// between two of the writes would leave some keys reachable twice or not
// at all. So the blocks it divides go to blocks of their own, and one write
// switches the whole change in: the block that takes the last new entry
// without dividing, written in place, or the header naming a new root.
// Until then the file holds the old tree whole. The old blocks are free for
// later changes while the file stays open.
int16_t Tree::CommitSplit(std::vector<Pending>& pending, uint32_t root) {
  Pending* const inPlace = pending.back().fresh ? nullptr : &pending.back();
  struct Move {
    uint32_t from, to;
  };
  std::vector<Move> moves;
  moves.reserve(pending.size());
  int16_t r = kOk;
  for (Pending& q : pending) {
    if (q.fresh || &q == inPlace) continue;
    uint32_t to;
    if (r = f_.Allocate(to); r != kOk) break;
    moves.push_back({q.block, to});
    q.block = to;
  }
  // Undone: the blocks handed out for this change go back. Done: the old
  // blocks, now unreferenced, are free.
  auto release = [&](bool done) {
    for (const Move& m : moves) f_.Release(done ? m.from : m.to);
    if (!done) {
      for (const Pending& q : pending)
        if (q.fresh) f_.Release(q.block);
    }
  };
  if (r != kOk) {
    release(false);
    return r;
  }
  // Interior blocks point at the moved children.
  for (Pending& q : pending) {
    const Node n(q.data.data(), es_);
    if (n.IsLeaf()) continue;
    for (int i = 0; i <= n.Count(); ++i) {
      uint8_t* child = EntryAt(q.data.data(), i, es_) + node::kChild;
      for (const Move& m : moves)
        if (Get32(child) == m.from) {
          Put32(child, m.to);
          break;
        }
    }
  }
  // The new blocks go to blocks nothing refers to yet, so their order is
  // free: by block number, each run of neighbours in one write.
  std::vector<const Pending*> order;
  order.reserve(pending.size());
  for (const Pending& q : pending)
    if (&q != inPlace) order.push_back(&q);
  std::sort(order.begin(), order.end(),
            [](const Pending* a, const Pending* b) { return a->block < b->block; });
  std::vector<const uint8_t*> run(order.size());
  for (size_t i = 0; i < order.size() && r == kOk;) {
    size_t j = i;
    do {
      run[j - i] = order[j]->data.data();
      ++j;
    } while (j < order.size() && order[j]->block == order[j - 1]->block + 1);
    r = f_.WriteRun(order[i]->block, run.data(), int(j - i));
    i = j;
  }
  // The header takes a grown block count (and a new root, the switch).
  if (r == kOk) r = f_.WriteHeader(root, f_.header().blockCount);
  if (r == kOk && inPlace != nullptr) r = f_.Write(inPlace->block, inPlace->data.data());
  release(r == kOk);
  return r;
}

int16_t Tree::RaiseMax(const Path& p, int level, const uint8_t* newMax) {
  for (int l = level; l >= 0; --l) {
    const uint8_t* d;
    if (int16_t r = f_.Read(p.s[size_t(l)].block, d); r != kOk) return r;
    const int pos = p.s[size_t(l)].pos;
    if (pos < Node(d, es_).Count()) {
      uint8_t w[kBlockSize];
      std::memcpy(w, d, kBlockSize);
      std::memcpy(EntryAt(w, pos, es_) + node::kKey, newMax, size_t(kl_));
      return f_.Write(p.s[size_t(l)].block, w);
    }
  }
  return kOk;
}

int16_t Tree::Remove(const Path& p) {
  uint8_t w[kBlockSize];
  int level = p.depth - 1;
  const uint8_t* d;
  if (int16_t r = f_.Read(p.s[size_t(level)].block, d); r != kOk) return r;
  std::memcpy(w, d, kBlockSize);
  int k = Node(w, es_).Count();
  int pos = p.s[size_t(level)].pos;
  std::memmove(EntryAt(w, pos, es_), EntryAt(w, pos + 1, es_), size_t((k - pos - 1) * es_));
  --k;
  if (k > 0 || level == 0) {
    Finish(w, k, true);
    if (int16_t r = f_.Write(p.s[size_t(level)].block, w); r != kOk) return r;
    if (k > 0 && pos == k && level > 0) {
      uint8_t newMax[kMaxKeyLength];
      std::memcpy(newMax, EntryAt(w, k - 1, es_) + node::kKey, size_t(kl_));
      return RaiseMax(p, level - 1, newMax);
    }
    return kOk;
  }

  // The leaf is empty: take it out of its parent.
  const uint32_t emptied = p.s[size_t(level)].block;
  --level;
  if (int16_t r = f_.Read(p.s[size_t(level)].block, d); r != kOk) return r;
  uint8_t leafCopy[kBlockSize];
  std::memcpy(leafCopy, w, kBlockSize);
  std::memcpy(w, d, kBlockSize);
  k = Node(w, es_).Count();
  pos = p.s[size_t(level)].pos;
  if (k == 0) {
    // A parent with a single child and no key (written elsewhere): keep
    // the empty leaf rather than unlink its only child.
    Finish(leafCopy, 0, true);
    return f_.Write(emptied, leafCopy);
  }
  uint8_t newMax[kMaxKeyLength];
  bool maxChanged = false;
  if (pos < k) {
    // Drop entry pos; the entries after it and the last child move down.
    std::memmove(EntryAt(w, pos, es_), EntryAt(w, pos + 1, es_),
                 size_t((k - pos - 1) * es_ + node::kLastChild));
  } else {
    // The last child goes; entry k-1's child takes its place and that
    // entry's key, now the highest in this block, goes up.
    std::memcpy(newMax, EntryAt(w, k - 1, es_) + node::kKey, size_t(kl_));
    maxChanged = true;
  }
  --k;
  if (k > 0) {
    Finish(w, k, false);
    if (int16_t r = f_.Write(p.s[size_t(level)].block, w); r != kOk) return r;
    f_.Release(emptied);
    if (maxChanged && level > 0) return RaiseMax(p, level - 1, newMax);
    return kOk;
  }

  // One child left: it takes this block's place.
  const uint32_t only = Get32(EntryAt(w, 0, es_) + node::kChild);
  const uint32_t collapsed = p.s[size_t(level)].block;
  if (level == 0) {
    if (int16_t r = f_.WriteHeader(only, f_.header().blockCount); r != kOk) {
      return r;
    }
    f_.Release(emptied);
    f_.Release(collapsed);
    return kOk;
  }
  --level;
  if (int16_t r = f_.Read(p.s[size_t(level)].block, d); r != kOk) return r;
  std::memcpy(w, d, kBlockSize);
  k = Node(w, es_).Count();
  pos = p.s[size_t(level)].pos;
  Put32(EntryAt(w, pos, es_) + node::kChild, only);
  if (maxChanged && pos < k) {
    std::memcpy(EntryAt(w, pos, es_) + node::kKey, newMax, size_t(kl_));
    maxChanged = false;
  }
  if (int16_t r = f_.Write(p.s[size_t(level)].block, w); r != kOk) return r;
  f_.Release(emptied);
  f_.Release(collapsed);
  if (maxChanged && level > 0) return RaiseMax(p, level - 1, newMax);
  return kOk;
}

}  // namespace vellora::ndx::detail
