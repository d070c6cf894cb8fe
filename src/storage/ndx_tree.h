// Internals of the index kit: root-to-leaf paths through an .NDX B-tree and
// the operations on them (descend, step, locate, insert, remove). The tree
// has no sibling links, so a position is the whole path from the root.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "storage/ndx_file.h"

namespace vellora::ndx::detail {

struct Step {
  uint32_t block;
  int pos;  // leaf: entry index; interior: child index 0..count
};

struct Path {
  std::array<Step, kMaxDepth> s;
  int depth = 0;
  Step& leaf() { return s[size_t(depth - 1)]; }
  const Step& leaf() const { return s[size_t(depth - 1)]; }
};

class Tree {
 public:
  explicit Tree(IndexFile& f) : f_(f), es_(f.entrySize()), kl_(f.keyLength()), max_(f.maxKeys()) {}

  // Descends to the leaf position of the first key whose first `len` bytes
  // are not less than `text` (upper: greater than the whole key). The leaf
  // position may be one past the leaf's last entry.
  int16_t Descend(Path& p, const uint8_t* text, int len, bool upper);
  // Leaf position after the last entry of the last leaf.
  int16_t DescendLast(Path& p);
  // Moves a position past the end of its leaf on to the next entry;
  // kNoFurtherKey when there is none.
  int16_t Settle(Path& p);
  int16_t Next(Path& p) {
    ++p.leaf().pos;
    return Settle(p);
  }
  // The entry before the leaf position; kNoFurtherKey at the start.
  int16_t Prev(Path& p);
  int16_t First(Path& p);
  int16_t Last(Path& p);
  // The entry with this key and entry number, walking all equal keys.
  int16_t Locate(Path& p, const uint8_t* key, int32_t recno);
  // The key and entry number at a settled position; key is valid until the
  // next block read.
  int16_t Entry(const Path& p, const uint8_t*& key, int32_t& recno);

  // Inserts at the leaf position of an upper-bound descent, splitting full
  // blocks up to a new root.
  int16_t Insert(const Path& p, const uint8_t* key, int32_t recno);
  // Removes the entry at a located position. An emptied leaf leaves its
  // parent; a parent left with one child is replaced by that child.
  int16_t Remove(const Path& p);

 private:
  int16_t Push(Path& p, uint32_t block, const uint8_t*& data);
  // The subtree at p.s[level] now has `newMax` as its highest key: fix the
  // separator of the nearest ancestor entry that has one.
  int16_t RaiseMax(const Path& p, int level, const uint8_t* newMax);
  // A block a split writes: a new one (`fresh`) or a changed one in use.
  struct Pending {
    uint32_t block;
    bool fresh;
    std::array<uint8_t, kBlockSize> data;
  };
  // Writes a split's blocks: the new ones where they are, the changed ones
  // (the last excepted, when it is not new) to blocks of their own, then
  // the last one in place or the header naming the new `root`.
  int16_t CommitSplit(std::vector<Pending>& pending, uint32_t root);
  void PutEntry(uint8_t* b, int i, uint32_t child, int32_t recno, const uint8_t* key) const;
  void Finish(uint8_t* b, int count, bool leaf) const;

  IndexFile& f_;
  int es_;
  int kl_;
  int max_;
};

}  // namespace vellora::ndx::detail
