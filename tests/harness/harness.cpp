// The headless harness.
#include "harness/harness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <random>

#include "app/kit_holder.h"
#include "app/program.h"
#include "session/session.h"

namespace vellora::test {

namespace {

// Runs the program on a thread of its own and passes control between it and the test. Type queues
// keys and then blocks in WaitIdle until the program sleeps in WaitKey with an empty queue, or has
// ended. The screen getters take no lock, so they belong in those pauses. Stop makes the program's
// next key request throw ScriptEnd, which unwinds it so the thread can be joined. One mutex guards
// the queue and the flags; two atomics mirror part of that state for PollKey.
const std::map<std::string, RawKey>& KeyNames() {
  using K = RawKey::Kind;
  static const std::map<std::string, RawKey> names = [] {
    std::map<std::string, RawKey> m;
    for (int i = 1; i <= 10; ++i)
      m["F" + std::to_string(i)] = RawKey{K::Function, static_cast<uint8_t>(i)};
    m["Up"] = {K::Extended, scan::kUp};
    m["Down"] = {K::Extended, scan::kDown};
    m["Left"] = {K::Extended, scan::kLeft};
    m["Right"] = {K::Extended, scan::kRight};
    m["PgUp"] = {K::Extended, scan::kPgUp};
    m["PgDn"] = {K::Extended, scan::kPgDn};
    m["Ins"] = {K::Extended, scan::kIns};
    m["Del"] = {K::Extended, scan::kDel};
    m["Home"] = {K::Extended, scan::kHome};
    m["End"] = {K::Extended, scan::kEnd};
    m["Enter"] = {K::Char, 13};
    m["Esc"] = {K::Char, 27};
    m["Tab"] = {K::Char, 9};
    m["BS"] = {K::Char, 8};
    return m;
  }();
  return names;
}

// Only a program that hangs uses up this limit; WaitIdle returns as soon as the program settles.
constexpr auto kSettleTimeout = std::chrono::seconds(60);

}  // namespace

std::vector<RawKey> ParseKeys(std::string_view s) {
  std::vector<RawKey> keys;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '{') {
      size_t close = s.find('}', i);
      // A brace that is never closed, and the pair "{}", fall through and are typed as plain
      // characters.
      if (close != std::string_view::npos && close > i + 1) {
        std::string name(s.substr(i + 1, close - i - 1));
        if (name[0] == '#') {
          // {#219} gives the single byte 219. The cast keeps the low eight bits, and stoi throws
          // when no number follows the sign.
          keys.push_back({RawKey::Kind::Char, static_cast<uint8_t>(std::stoi(name.substr(1)))});
          i = close;
          continue;
        }
        auto it = KeyNames().find(name);
        if (it != KeyNames().end()) {
          keys.push_back(it->second);
          i = close;
          continue;
        }
        // Throwing keeps a misspelt name from being typed into the program letter by letter.
        throw std::invalid_argument("unknown key name {" + name + "}");
      }
    }
    keys.push_back({RawKey::Kind::Char, static_cast<uint8_t>(s[i])});
  }
  return keys;
}

void ScriptFrontend::Present(const Console&, bool) { ++presents_; }

std::optional<RawKey> ScriptFrontend::PollKey() {
  // The stop flag is part of this test because a program that polls in a loop with no keys queued
  // would otherwise never reach the throw below.
  if (queued_.load(std::memory_order_acquire) == 0 && !stopping_.load(std::memory_order_acquire))
    return std::nullopt;
  std::lock_guard<std::mutex> lock(mu_);
  if (shutdown_) throw ScriptEnd{};
  if (keys_.empty()) return std::nullopt;
  RawKey k = keys_.front();
  keys_.pop_front();
  queued_.store(keys_.size(), std::memory_order_release);
  return k;
}

RawKey ScriptFrontend::WaitKey(const Console&) {
  std::unique_lock<std::mutex> lock(mu_);
  ++presents_;
  // The loop covers wakeups that bring no key. The idle state is announced with the lock held, and
  // only the wait releases it, so a tester that sees the flag finds the program parked.
  while (keys_.empty() && !shutdown_) {
    waiting_ = true;
    cv_.notify_all();
    cv_.wait(lock);
  }
  waiting_ = false;
  // Shutdown goes before the queue: keys still waiting are dropped.
  if (shutdown_) throw ScriptEnd{};
  RawKey k = keys_.front();
  keys_.pop_front();
  queued_.store(keys_.size(), std::memory_order_release);
  return k;
}

void ScriptFrontend::Push(const std::vector<RawKey>& keys) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const RawKey& k : keys) keys_.push_back(k);
  queued_.store(keys_.size(), std::memory_order_release);
  // The program is no longer idle once woken. Even an empty push wakes it, and it then announces
  // itself idle again, so typing nothing does not run into the time limit.
  waiting_ = false;
  cv_.notify_all();
}

bool ScriptFrontend::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  // Both conditions count, since a program still working through its keys is not idle. The
  // finished flag releases a tester whose last key ended the program.
  return cv_.wait_for(lock, timeout, [&] { return finished_ || (waiting_ && keys_.empty()); });
}

void ScriptFrontend::Shutdown() {
  std::lock_guard<std::mutex> lock(mu_);
  shutdown_ = true;
  stopping_.store(true, std::memory_order_release);
  cv_.notify_all();
}

void ScriptFrontend::MarkFinished() {
  std::lock_guard<std::mutex> lock(mu_);
  finished_ = true;
  cv_.notify_all();
}

bool ScriptFrontend::finished() {
  std::lock_guard<std::mutex> lock(mu_);
  return finished_;
}

Harness::Harness(HarnessOptions options) : options_(std::move(options)) {
  // The frontend must exist before the rig, which is given a reference to it.
  frontend_ = std::make_unique<ScriptFrontend>();
  rig_ = std::make_unique<SessionRig>(
      *frontend_,
      RigOptions{.pageCount = options_.pageCount, .dir = options_.dir, .prefix = "vellora"});
  session().programDir = VELLORA_HARNESS_BUILD_DIR;
  if (options_.start) Start();
}

Harness::~Harness() {
  // The thread works on the rig's session, so it has to be joined before the rig goes.
  Stop();
  rig_.reset();
}

void Harness::Start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] {
    try {
      // The status is set only when the program returns by itself; a stop or an exception leaves
      // it as it was, -1 at first.
      exitStatus_ = RunProgram(session());
    } catch (const ScriptEnd&) {
    } catch (const std::exception& e) {
      ADD_FAILURE() << "program ended by an exception: " << e.what();
    }
    // Reached after a return, a stop or a reported exception alike; otherwise the tester would sit
    // out the whole time limit.
    frontend_->MarkFinished();
  });
  if (!frontend_->WaitIdle(kSettleTimeout)) ADD_FAILURE() << "program did not settle at start";
}

void Harness::Type(std::string_view notation) {
  frontend_->Push(ParseKeys(notation));
  if (!frontend_->WaitIdle(kSettleTimeout))
    ADD_FAILURE() << "program did not settle after keys: " << notation;
}

void Harness::Stop() {
  if (!thread_.joinable()) return;
  frontend_->Shutdown();
  // Joining first ensures the program no longer uses the session when its lock is released.
  thread_.join();
  // A stopped process holds no locks.
  rig_->session().catalogLock.Release();
}

bool Harness::finished() { return frontend_->finished(); }

std::string Harness::Row(int row) const { return con().RowText(con().visiblePage(), row); }

std::string Harness::Text(int row, int column, int count) const {
  // A count past the row's end is cut short: column 79 with count 5 gives two characters.
  return Row(row).substr(static_cast<size_t>(column - 1), static_cast<size_t>(count));
}

uint8_t Harness::Char(int row, int column) const { return CellAt(row, column).ch; }

Cell Harness::CellAt(int row, int column) const {
  return con().CellAt(con().visiblePage(), row, column);
}

int Harness::CursorRow() const { return con().cursorRow(); }
int Harness::CursorColumn() const { return con().cursorColumn(); }
bool Harness::CursorVisible() const { return con().cursorVisible(); }
uint64_t Harness::Bells() const { return con().bells(); }

std::string Harness::Dump() const {
  std::string out;
  for (int r = 1; r <= kScreenRows; ++r) out += Row(r) + "\n";
  return out;
}

std::vector<uint8_t> Harness::FileBytes(const std::string& name) const {
  return rig_->FileBytes(name);
}

bool Harness::FileExists(const std::string& name) const {
  return std::filesystem::exists(dir() / name);
}

void Harness::WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) const {
  rig_->WriteFile(name, bytes);
}

std::vector<uint8_t> Harness::Record(const std::string& name, int len, int n) const {
  std::vector<uint8_t> all = FileBytes(name);
  std::vector<uint8_t> rec(static_cast<size_t>(len), 0);
  size_t start = static_cast<size_t>(n - 1) * static_cast<size_t>(len);
  // A partly present record is filled out with zeros: in a 100-byte file, record 2 of length 64
  // starts at byte 64 and gets 36 bytes from the file and 28 zeros.
  for (size_t i = 0; i < rec.size() && start + i < all.size(); ++i) rec[i] = all[start + i];
  return rec;
}

std::string Harness::PrinterText() const {
  std::vector<uint8_t> delivered = FileBytes("PRINTER.TXT");
  return std::string(delivered.begin(), delivered.end()) + rig_->printer().pending();
}

}  // namespace vellora::test
