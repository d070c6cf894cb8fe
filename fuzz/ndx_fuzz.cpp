// Fuzzes the index kit on one index file: the structure check, open, seeks,
// walks in both directions, adds and deletes on the copy, then the check
// again. An index that checked sound must still check sound after the kit
// changed it.
//
// Input: byte 0 is n, the length of the operation script at the end of the
// input; bytes 1 .. size-n are the index file; the last n bytes drive the
// operations (two bytes each: an operation and its argument).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_input.h"
#include "storage/ndx.h"

namespace {

namespace ndx = vellora::ndx;

std::string WorkFile() {
  static const std::string path = [] {
    // In memory where it can be: the kit syncs what it writes.
    std::string tmpl = (std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") +
                       std::string("/vellora-ndx-fuzz-XXXXXX");
    if (!::mkdtemp(tmpl.data())) std::abort();
    return tmpl + "/INDEX.NDX";
  }();
  return path;
}

// A key of the index's length made from the argument byte and the keys seen.
std::string MakeKey(int length, uint8_t arg, const std::string& seen) {
  std::string key = seen.empty() ? std::string(1, static_cast<char>('A' + arg % 26)) : seen;
  if (arg & 0x80) key[key.size() / 2] = static_cast<char>(arg);
  key.resize(static_cast<size_t>(length), ' ');
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t scriptLength = data[0];
  if (scriptLength > size - 1) scriptLength = size - 1;
  const std::string path = WorkFile();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1),
              static_cast<std::streamsize>(size - 1 - scriptLength));
  }
  vellora::fuzz::Input script(data + size - scriptLength, scriptLength);

  int16_t before = 0;
  ndx::IndexStats stats;
  ndx::VerifyIndex(path, before, &stats);

  ndx::Kit kit(/*cacheBlocks=*/4);  // small, so blocks are evicted and read again
  int16_t handle = 0, other = 0, result = 0;
  kit.OpenIndex(handle, result, path, 0, 0, 0, 0, 0, ndx::kOpenExisting);
  if (result != ndx::kOk) return 0;
  kit.OpenIndex(other, result, path, 0, 0, 0, 0, 0, ndx::kOpenExisting);
  const int length = kit.KeyLength(handle);
  std::string seen;
  int32_t seenEntry = 1;
  bool changed = false;
  while (!script.empty()) {
    uint8_t op = script.Byte();
    uint8_t arg = script.Byte();
    int16_t h = (op & 0x80) && other ? other : handle;
    std::string key;
    int32_t entry = 0;
    switch (op % 7) {
      case 0:  // walk forward, then back, up to arg steps
      case 1:
        for (int i = 0; i <= arg % 64; ++i) {
          kit.SeekKey(h, result, key, entry, op % 7 == 0 ? ndx::kSeekNext : ndx::kSeekPrevious);
          if (result != ndx::kOk) break;
          seen = key;
          seenEntry = entry;
        }
        break;
      case 2: kit.SeekKey(h, result, key, entry, arg & 1 ? ndx::kSeekFirst : ndx::kSeekLast); break;
      case 3:
        key = MakeKey(length, arg, seen).substr(0, arg % (length + 1));
        kit.SeekKey(h, result, key, entry, arg & 1 ? ndx::kSeekExact : ndx::kSeekFind);
        break;
      case 4:
      case 5:
        kit.AddKey(h, result, MakeKey(length, arg, seen), 1 + arg % 40);
        changed = true;
        break;
      case 6:
        kit.DeleteKey(h, result, MakeKey(length, 0, seen), arg & 1 ? seenEntry : 1 + arg % 40);
        changed = true;
        break;
    }
  }
  kit.CloseIndex(other, result);
  kit.CloseIndex(handle, result);
  if (before == ndx::kOk && changed) {
    int16_t after = 0;
    ndx::VerifyIndex(path, after, nullptr);
    if (after != ndx::kOk) {
      std::fprintf(stderr, "a sound index checked %d after adds and deletes\n", after);
      std::abort();
    }
  }
  return 0;
}
