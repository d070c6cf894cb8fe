// Fuzzes the loading of a catalog through the program itself: the settings,
// control, data and index files of one catalog directory, then the real
// start-up pass, main menu, edit screen (which loads entries) and search
// (which scans and loads them), driven by a key script from the input.
//
// Input: parts of [id (1 byte)][length (2 bytes, little-endian)][bytes];
// id % 9 picks the part: 0 QUIRAN.FRC, 1 MUSIC.FRC, 2 MUSIC.DAT, 3 MUSIC.DA2,
// 4 MUSIC.DA3, 5-7 MUSICX01.NDX-MUSICX03.NDX, 8 the keys (parts of one id
// are joined). A key byte is a
// character, except 0xE0-0xE9 (Up, Down, Left, Right, PgUp, PgDn, Ins, Del,
// Home, End) and 0xF1-0xFA (F1-F10).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/program.h"
#include "fuzz/fuzz_input.h"
#include "platform/frontend.h"
#include "session/session.h"
#include "storage/codec.h"
#include "storage/layout.h"
#include "storage/ndx.h"

namespace {

namespace fs = std::filesystem;
namespace storage = vellora::storage;
using vellora::RawKey;

// Ends the run when the script is used up, or when the program has polled
// so often that it would run for long (a scan over a huge stored count).
struct RunEnd {};

class ScriptedKeys : public vellora::Frontend {
 public:
  explicit ScriptedKeys(std::vector<RawKey> keys) : keys_(std::move(keys)) {}
  void Present(const vellora::Console&, bool) override {}
  std::optional<RawKey> PollKey() override {
    if (++polls_ > kPollBudget) throw RunEnd{};
    return std::nullopt;
  }
  RawKey WaitKey(const vellora::Console&) override {
    if (next_ >= keys_.size()) throw RunEnd{};
    return keys_[next_++];
  }
  void Bell() override {}

 private:
  static constexpr int kPollBudget = 20000;
  std::vector<RawKey> keys_;
  size_t next_ = 0;
  int polls_ = 0;
};

RawKey KeyFor(uint8_t b) {
  static constexpr uint8_t kScan[10] = {72, 80, 75, 77, 73, 81, 82, 83, 71, 79};
  if (b >= 0xE0 && b <= 0xE9) return {RawKey::Kind::Extended, kScan[b - 0xE0]};
  if (b >= 0xF1 && b <= 0xFA) return {RawKey::Kind::Function, static_cast<uint8_t>(b - 0xF0)};
  return {RawKey::Kind::Char, b};
}

const fs::path& WorkDir() {
  static const fs::path dir = [] {
    // In memory where it can be: the program syncs what it writes.
    std::string tmpl = (fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") +
                       std::string("/vellora-catalog-fuzz-XXXXXX");
    if (!::mkdtemp(tmpl.data())) std::abort();
    return fs::path(tmpl);
  }();
  return dir;
}

constexpr const char* kNames[8] = {"QUIRAN.FRC", "MUSIC.FRC",    "MUSIC.DAT",    "MUSIC.DA2",
                                   "MUSIC.DA3",  "MUSICX01.NDX", "MUSICX02.NDX", "MUSICX03.NDX"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& dir = WorkDir();
  for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
  vellora::fuzz::Input in(data, size);
  std::vector<RawKey> keys;
  // Up to 1 MiB of catalog files in all, so a run stays short.
  size_t budget = 1 << 20;
  std::vector<uint8_t> parts[8];
  while (!in.empty()) {
    int id = in.Byte() % 9;
    size_t length = in.Word();
    if (length > budget) length = budget;
    budget -= length;
    std::vector<uint8_t> bytes = in.Bytes(length);
    if (id == 8) {
      for (uint8_t b : bytes) keys.push_back(KeyFor(b));
      continue;
    }
    parts[id].insert(parts[id].end(), bytes.begin(), bytes.end());
  }
  // A stored count far past the data file only makes the scans walk empty
  // records for long (up to 16,777,215 of them); keep it near the file.
  if (parts[1].size() >= size_t(storage::control::kRecordLength)) {
    std::span<uint8_t> counts(parts[1].data(), size_t(storage::control::kRecordLength));
    const double near = double(parts[2].size() / storage::catalog::kRecordLength + 64);
    if (!(storage::GetDouble(counts, storage::control::kEntryCount) <= near))
      storage::PutDouble(counts, storage::control::kEntryCount, near);
  }
  for (int id = 0; id < 8; ++id) {
    if (parts[id].empty()) continue;
    std::ofstream out(dir / kNames[id], std::ios::binary);
    out.write(reinterpret_cast<const char*>(parts[id].data()),
              static_cast<std::streamsize>(parts[id].size()));
  }
  // The platform services as the program sets them up, with a small index
  // cache (each block cache is allocated whole when an index opens).
  ScriptedKeys frontend(std::move(keys));
  vellora::Console console(vellora::kMaxPages);
  console.SetFrontend(&frontend);
  vellora::Keyboard keyboard(frontend, console);
  vellora::PathResolver paths(dir.string());
  vellora::Files files(paths);
  vellora::PrinterDestination printerFile;
  printerFile.path = (dir / "PRINTER.TXT").string();
  vellora::Printer printer(printerFile);
  vellora::ndx::Kit kit(/*cacheBlocks=*/16);
  vellora::Session session(vellora::Platform{console, keyboard, files, printer, paths, &kit});
  try {
    vellora::RunProgram(session);
  } catch (const RunEnd&) {
  }
  return 0;
}
