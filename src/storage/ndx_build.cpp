// Whole-file operations of the index kit: creating an empty index, writing
// a complete index bottom-up from a list of entries, and checking the
// structure of an index file.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <vector>

#include "platform/work_pool.h"
#include "storage/ndx.h"
#include "storage/ndx_file.h"
#include "storage/ndx_sort.h"

namespace vellora::ndx {

using detail::Get32;
using detail::IndexFile;
using detail::kBlockSize;
using detail::Node;
using detail::Put32;

void CreateIndex(std::string_view path, int keyLength, std::string_view keyExpression,
                 int16_t& result) {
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

// Runs work(t) for every t below `count` on threads of the bulk build,
// raising the first failure here.
void OnThreads(int count, const std::function<void(int)>& work) {
  if (std::exception_ptr failure = RunOnThreads(threads::kBulk, count, work))
    std::rethrow_exception(failure);
}

int16_t Build(const std::string& path, int keyLength, std::string_view expression,
              std::vector<std::pair<std::string, int32_t>>& entries) {
  if (keyLength < 1 || keyLength > kMaxKeyLength) return kBadKeyLength;
  if (int16_t r = detail::CheckExpression(expression); r != kOk) return r;
  const size_t n = entries.size();
  if (n > size_t(INT32_MAX)) return kFileFull;
  const int workers = n < 100'000 ? 1 : int(threads::kBulk.Count());
  // Keys go in order of their first two bytes straight away when there are
  // many (of their first byte otherwise), so the sort begins past them.
  const int prefix = n >= 65536 && keyLength >= 2 ? 2 : 1;
  const size_t prefixes = size_t(1) << (8 * prefix);
  auto prefixOf = [prefix](const uint8_t* k) {
    return prefix == 2 ? size_t(k[0]) << 8 | k[1] : size_t(k[0]);
  };
  // First pass, a slice of the entries per thread: the checks, the highest
  // entry number and how many keys start with each prefix.
  struct Slice {
    size_t from = 0, to = 0;
    int16_t fault = kOk;  // of the slice's first faulty entry
    int32_t maxEntry = 1;
    std::vector<uint32_t> count;  // then the place of the slice's next key of each prefix
  };
  std::vector<Slice> slices(static_cast<size_t>(workers));
  for (size_t t = 0; t < slices.size(); ++t) {
    slices[t].from = n * t / slices.size();
    slices[t].to = n * (t + 1) / slices.size();
  }
  OnThreads(workers, [&](int t) {
    Slice& sl = slices[size_t(t)];
    sl.count.assign(prefixes, 0);
    for (size_t i = sl.from; i < sl.to; ++i) {
      const auto& [key, recno] = entries[i];
      if (key.size() != size_t(keyLength)) {
        sl.fault = kBadKeyLength;
        return;
      }
      if (recno < 1) {
        sl.fault = kBadEntryNumber;
        return;
      }
      sl.maxEntry = std::max(sl.maxEntry, recno);
      ++sl.count[prefixOf(reinterpret_cast<const uint8_t*>(key.data()))];
    }
  });
  int32_t maxEntry = 1;
  for (const Slice& sl : slices) {
    if (sl.fault != kOk) return sl.fault;
    maxEntry = std::max(maxEntry, sl.maxEntry);
  }
  // Second pass: each key goes straight to its place among the keys with
  // the same prefix. Each slice's keys of a prefix follow those of the
  // slices before it.
  std::vector<size_t> bounds(prefixes + 1, 0);
  for (size_t p = 0, at = 0; p < prefixes; ++p) {
    for (Slice& sl : slices) {
      const size_t c = sl.count[p];
      sl.count[p] = uint32_t(at);
      at += c;
    }
    bounds[p + 1] = at;
  }
  KeySorter keys(keyLength, uint32_t(maxEntry), 0, std::string());
  keys.Expect(n);
  uint8_t* records = nullptr;
  if (int16_t r = keys.Reserve(n, records); r != kOk) return r;
  const size_t width = keys.width();
  OnThreads(workers, [&](int t) {
    Slice& sl = slices[size_t(t)];
    for (size_t i = sl.from; i < sl.to; ++i) {
      const auto& [key, recno] = entries[i];
      const uint8_t* k = reinterpret_cast<const uint8_t*>(key.data());
      keys.Encode(records + size_t(sl.count[prefixOf(k)]++) * width, k, uint32_t(recno));
    }
  });
  keys.Placed(n);
  keys.InOrderOfPrefix(prefix, std::move(bounds));
  // The strings are freed while the keys are sorted and written.
  const BackgroundWork freeing = LetGoOf(std::move(entries));
  return keys.WriteIndex(path, expression, int(threads::kSort.Count()));
}

}  // namespace

void BuildIndex(std::string_view path, int keyLength, std::string_view keyExpression,
                std::vector<std::pair<std::string, int32_t>> entries, int16_t& result) {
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
  Verifier(IndexFile& f, IndexStats& st) : f_(f), st_(st), seen_(f.header().blockCount, false) {}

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
      if (int16_t r = Visit(n.Child(i), depth + 1, highest, childAny); r != kOk) {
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
