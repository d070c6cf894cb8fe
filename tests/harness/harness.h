// The headless harness: runs the real program on the screen model with a
// scripted keyboard in a temporary catalog directory, so scenarios can type
// keys and then check the screen and the bytes of the files.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness/session_rig.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/frontend.h"
#include "platform/keyboard.h"
#include "platform/printer.h"

namespace vellora {
struct Session;
namespace ndx {
class Kit;
}
}  // namespace vellora

namespace vellora::test {

// Keys in a readable notation: plain characters stand for themselves;
// {F1}..{F10}, {Up}, {Down}, {Left}, {Right}, {PgUp}, {PgDn}, {Ins}, {Del},
// {Home}, {End}, {Enter}, {Esc}, {Tab}, {BS} name keys; {#N} is the
// character of code N (for code page 437 characters).
std::vector<RawKey> ParseKeys(std::string_view notation);

// A frontend fed from a queue; WaitKey blocks the program until the test
// types more, and ends the program when the harness stops.
class ScriptFrontend : public Frontend {
 public:
  void Present(const Console&, bool force) override;
  std::optional<RawKey> PollKey() override;
  RawKey WaitKey(const Console&) override;
  void Bell() override {}

  void Push(const std::vector<RawKey>& keys);
  // Waits until the program waits for a key with none left, or has ended.
  bool WaitIdle(std::chrono::milliseconds timeout);
  void Shutdown();
  void MarkFinished();
  bool finished();
  uint64_t presents() const { return presents_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<RawKey> keys_;
  // Keys queued, readable without the lock so a scan's poll costs nothing
  // when no key is waiting.
  std::atomic<size_t> queued_{0};
  std::atomic<bool> stopping_{false};
  bool waiting_ = false;
  bool shutdown_ = false;
  bool finished_ = false;
  uint64_t presents_ = 0;
};

// Thrown by ScriptFrontend::WaitKey when the harness stops the program.
struct ScriptEnd {};

struct HarnessOptions {
  int pageCount = 4;
  // Catalog directory; a fresh temporary one when empty.
  std::string dir;
  // Start the program at once.
  bool start = true;
};

class Harness {
 public:
  explicit Harness(HarnessOptions options = {});
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // Starts the program (when the options did not).
  void Start();
  // Types keys and waits until the program waits for more (or has ended).
  // Fails the current test when it does not settle within the time limit.
  void Type(std::string_view notation);
  // Ends the program where it stands, as if the process were stopped.
  void Stop();
  bool finished();
  int exitStatus() const { return exitStatus_; }

  // The visible page.
  std::string Row(int row) const;  // code page 437 bytes, 80 of them
  // Text of columns [from, from + count) of a row.
  std::string Text(int row, int column, int count) const;
  uint8_t Char(int row, int column) const;
  Cell CellAt(int row, int column) const;
  int CursorRow() const;
  int CursorColumn() const;
  bool CursorVisible() const;
  uint64_t Bells() const;
  // The whole visible page as 25 lines, code page 437 bytes.
  std::string Dump() const;

  const std::filesystem::path& dir() const { return rig_->dir(); }
  std::vector<uint8_t> FileBytes(const std::string& name) const;
  bool FileExists(const std::string& name) const;
  void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) const;
  // Record n (from 1) of a record file, or zero bytes past its end.
  std::vector<uint8_t> Record(const std::string& name, int recordLength, int n) const;
  std::string PrinterText() const;  // delivered and pending print jobs

  Session& session() { return rig_->session(); }
  Console& console() { return rig_->console(); }
  // Where names are looked up; map drives before the program starts.
  PathResolver& paths() { return rig_->paths(); }

 private:
  const Console& con() const { return rig_->console(); }

  HarnessOptions options_;
  std::unique_ptr<ScriptFrontend> frontend_;
  std::unique_ptr<SessionRig> rig_;
  std::thread thread_;
  int exitStatus_ = -1;
};

}  // namespace vellora::test
