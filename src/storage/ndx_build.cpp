// Whole-file operations of the index kit: creating an empty index, writing
// a complete index bottom-up from a list of entries, and checking the
// structure of an index file.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "storage/ndx.h"
#include "storage/ndx_file.h"

namespace vellora::ndx {

using detail::Get32;
using detail::IndexFile;
using detail::kBlockSize;
using detail::Node;
using detail::Put32;

void CreateIndex(std::string_view path, int keyLength,
                 std::string_view keyExpression, int16_t& result) {
  if (keyLength < 1 || keyLength > kMaxKeyLength) {
    result = kBadKeyLength;
    return;
  }
  if ((result = detail::CheckExpression(keyExpression)) != kOk) return;
  // Header, then block 1: the root, an empty leaf.
  uint8_t image[2 * kBlockSize] = {};
  detail::EncodeHeader(image, keyLength, 1, 2, keyExpression);
  try {
    result = detail::ReplaceFile(std::string(path), image, sizeof image);
  } catch (const std::bad_alloc&) {
    result = kOutOfMemory;
  }
}

namespace {

struct SortItem {
  uint64_t prefix;  // the key's first 8 bytes, most significant first
  uint32_t index;
};

int16_t Build(const std::string& path, int keyLength,
              std::string_view expression,
              std::vector<std::pair<std::string, int32_t>>& entries) {
  if (keyLength < 1 || keyLength > kMaxKeyLength) return kBadKeyLength;
  if (int16_t r = detail::CheckExpression(expression); r != kOk) return r;
  const size_t n = entries.size();
  const size_t kl = size_t(keyLength);
  const int es = detail::EntrySizeFor(keyLength);
  const size_t max = size_t(detail::MaxKeysFor(keyLength));
  if (n > size_t(INT32_MAX)) return kFileFull;

  // Keys side by side, so the sort compares contiguous memory.
  std::vector<uint8_t> keys(n * kl);
  std::vector<int32_t> recnos(n);
  std::vector<SortItem> items(n);
  for (size_t i = 0; i < n; ++i) {
    const auto& [key, recno] = entries[i];
    if (key.size() != kl) return kBadKeyLength;
    if (recno < 1) return kBadEntryNumber;
    uint8_t* k = &keys[i * kl];
    std::memcpy(k, key.data(), kl);
    recnos[i] = recno;
    uint64_t prefix = 0;
    for (size_t b = 0; b < 8; ++b) prefix = prefix << 8 | (b < kl ? k[b] : 0);
    items[i] = {prefix, uint32_t(i)};
  }
  entries.clear();
  entries.shrink_to_fit();
  const size_t rest = kl > 8 ? kl - 8 : 0;
  std::sort(items.begin(), items.end(),
            [&](const SortItem& a, const SortItem& b) {
              if (a.prefix != b.prefix) return a.prefix < b.prefix;
              if (rest > 0) {
                const int c = std::memcmp(&keys[a.index * kl + 8],
                                          &keys[b.index * kl + 8], rest);
                if (c != 0) return c < 0;
              }
              if (recnos[a.index] != recnos[b.index]) {
                return recnos[a.index] < recnos[b.index];
              }
              return a.index < b.index;
            });

  // Block counts per level: full leaves, then interior levels of up to
  // max+1 children each, up to a single root.
  const size_t leaves = n == 0 ? 1 : (n + max - 1) / max;
  std::vector<size_t> levels{leaves};
  for (size_t c = leaves; c > 1;) {
    c = (c + max) / (max + 1);
    levels.push_back(c);
  }
  size_t total = 1;
  for (size_t c : levels) total += c;
  if (total > detail::kMaxBlocks) return kFileFull;

  std::vector<uint8_t> image(total * kBlockSize);
  auto entry = [&](size_t block, size_t i) {
    return &image[block * kBlockSize + 4 + i * size_t(es)];
  };
  // Leaves, blocks 1..leaves; their highest keys feed the level above.
  std::vector<const uint8_t*> highest(leaves);
  for (size_t i = 0; i < n; ++i) {
    const size_t block = 1 + i / max;
    uint8_t* e = entry(block, i % max);
    const uint32_t src = items[i].index;
    Put32(e + 4, uint32_t(recnos[src]));
    std::memcpy(e + 8, &keys[src * kl], kl);
    Put32(&image[block * kBlockSize], uint32_t(i % max + 1));
    highest[block - 1] = &keys[src * kl];
  }

  size_t first = 1;        // first block of the level being grouped
  size_t next = 1 + leaves;
  for (size_t lv = 1; lv < levels.size(); ++lv) {
    const size_t c = highest.size();
    const size_t groups = levels[lv];
    std::vector<const uint8_t*> above(groups);
    size_t child = 0;
    for (size_t g = 0; g < groups; ++g) {
      size_t size = std::min(max + 1, c - child);
      // Never leave a last block with a single child: the one before it
      // gives up one.
      if (g + 2 == groups && c - child - size == 1) size = max;
      const size_t block = next++;
      for (size_t i = 0; i + 1 < size; ++i) {
        uint8_t* e = entry(block, i);
        Put32(e, uint32_t(first + child + i));
        std::memcpy(e + 8, highest[child + i], kl);
      }
      Put32(entry(block, size - 1), uint32_t(first + child + size - 1));
      Put32(&image[block * kBlockSize], uint32_t(size - 1));
      above[g] = highest[child + size - 1];
      child += size;
    }
    first += c;
    highest = std::move(above);
  }
  detail::EncodeHeader(image.data(), keyLength, uint32_t(total - 1),
                       uint32_t(total), expression);
  return detail::ReplaceFile(path, image.data(), image.size());
}

}  // namespace

void BuildIndex(std::string_view path, int keyLength,
                std::string_view keyExpression,
                std::vector<std::pair<std::string, int32_t>> entries,
                int16_t& result) {
  try {
    result = Build(std::string(path), keyLength, keyExpression, entries);
  } catch (const std::bad_alloc&) {
    result = kOutOfMemory;
  }
}

// ---------------------------------------------------------------------------

namespace {

class Verifier {
 public:
  Verifier(IndexFile& f, IndexStats& st)
      : f_(f), st_(st), seen_(f.header().blockCount, false) {}

  int16_t Run() {
    uint8_t highest[kMaxKeyLength];
    bool any = false;
    const int16_t r = Visit(f_.header().root, 1, highest, any);
    uint32_t reached = 0;
    for (bool s : seen_) reached += s ? 1 : 0;
    st_.unusedBlocks = f_.header().blockCount - 1 - reached;
    return r;
  }

 private:
  int16_t Fail(int16_t r, uint32_t block) {
    if (st_.problemBlock == 0) st_.problemBlock = block;
    return r;
  }

  // Checks the subtree at `block`; `highest` receives its highest key and
  // `any` whether it holds a key at all.
  int16_t Visit(uint32_t block, int depth, uint8_t* highest, bool& any) {
    if (depth > kMaxDepth) return Fail(kTreeTooDeep, block);
    if (block != 0 && block < seen_.size() && seen_[block]) {
      return Fail(kTreeLoop, block);
    }
    const uint8_t* d;
    if (int16_t r = f_.Read(block, d); r != kOk) return Fail(r, block);
    seen_[block] = true;
    uint8_t b[kBlockSize];
    std::memcpy(b, d, kBlockSize);
    const Node n(b, f_.entrySize());
    const int k = n.Count();
    const size_t kl = size_t(f_.keyLength());
    st_.depth = std::max(st_.depth, depth);
    any = false;
    if (n.IsLeaf()) {
      ++st_.leaves;
      if (k == 0 && block != f_.header().root) return Fail(kEmptyBlock, block);
      for (int i = 0; i < k; ++i) {
        if (n.Child(i) != 0 || n.Recno(i) < 1) {
          return Fail(kBadLeafEntry, block);
        }
        if (havePrev_ && std::memcmp(prev_, n.Key(i), kl) > 0) {
          return Fail(kBadOrder, block);
        }
        std::memcpy(prev_, n.Key(i), kl);
        havePrev_ = true;
      }
      st_.keys += uint64_t(k);
      if (k > 0) {
        std::memcpy(highest, n.Key(k - 1), kl);
        any = true;
      }
      return kOk;
    }
    ++st_.interiors;
    if (k == 0) return Fail(kEmptyBlock, block);
    for (int i = 0; i <= k; ++i) {
      bool childAny;
      if (int16_t r = Visit(n.Child(i), depth + 1, highest, childAny);
          r != kOk) {
        return r;
      }
      if (i < k && (!childAny || std::memcmp(n.Key(i), highest, kl) != 0)) {
        return Fail(kBadOrder, block);
      }
      any = any || childAny;
    }
    return kOk;
  }

  IndexFile& f_;
  IndexStats& st_;
  std::vector<bool> seen_;
  uint8_t prev_[kMaxKeyLength] = {};
  bool havePrev_ = false;
};

}  // namespace

void VerifyIndex(std::string_view path, int16_t& result, IndexStats* stats) {
  IndexStats local;
  IndexStats& st = stats != nullptr ? *stats : local;
  st = IndexStats{};
  try {
    // A small cache is enough: every block is read once.
    IndexFile f(64);
    result = f.Open(std::string(path), true);
    if (result != kOk) return;
    st.keyLength = f.keyLength();
    st.root = f.header().root;
    st.blockCount = f.header().blockCount;
    Verifier v(f, st);
    result = v.Run();
  } catch (const std::bad_alloc&) {
    result = kOutOfMemory;
  }
}

}  // namespace vellora::ndx
