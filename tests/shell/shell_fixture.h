// A shell-only run of the program for the scenarios that the harness cannot
// show: every screen the user was shown (the visible page at each key poll),
// and which function the main menu started. The form and search entry points
// are replaced by probes that note their start and hand back to the menu, so
// the scenarios hold whatever those functions grow into.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "harness/session_rig.h"
#include "session/session.h"
#include "shell/run.h"
#include "shell/startup.h"
#include "storage/codec.h"
#include "storage/layout.h"

namespace vellora::test {

// A screen row's text: `s` blank-padded to the 80 columns.
inline std::string Padded(std::string s) {
  s.resize(kScreenColumns, ' ');
  return s;
}

// Harness options: seed files before the start; a display without pages.
inline HarnessOptions NotStarted() {
  HarnessOptions o;
  o.start = false;
  return o;
}
inline HarnessOptions OnePage() {
  HarnessOptions o;
  o.pageCount = 1;
  return o;
}

// Thrown by the recorder's key wait when the typed keys are used up.
struct KeysUsedUp {};

class ScreenRecorder : public Frontend {
 public:
  void Present(const Console& c, bool) override { frames.push_back(Page(c)); }
  // Keys are never typed ahead: a poll finds nothing, a wait takes the next.
  std::optional<RawKey> PollKey() override { return std::nullopt; }
  RawKey WaitKey(const Console& c) override {
    Present(c, true);
    if (keys.empty()) throw KeysUsedUp{};
    RawKey k = keys.front();
    keys.pop_front();
    return k;
  }
  void Bell() override {}

  static std::string Page(const Console& c) {
    std::string s;
    for (int r = 1; r <= kScreenRows; ++r) s += c.RowText(c.visiblePage(), r) + "\n";
    return s;
  }

  std::deque<RawKey> keys;
  std::vector<std::string> frames;
};

struct Started {
  Entry entry;
  std::string screen;  // the visible page when the function was started
};

class ShellRun {
 public:
  explicit ShellRun(int pageCount = kMaxPages)
      : rig_(recorder, RigOptions{.pageCount = pageCount, .dir = {}, .prefix = "vellora-shell"}) {}

  void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) const {
    rig_.WriteFile(name, bytes);
  }
  std::vector<uint8_t> FileBytes(const std::string& name) const { return rig_.FileBytes(name); }

  // Programs the function keys as the start-up pass does, for scenarios
  // that start somewhere else.
  void ProgramKeys() {
    for (int k = 1; k <= 9; ++k)
      rig_.keyboard().ProgramKey(k, std::string(1, static_cast<char>(168 + k)));
    rig_.keyboard().ProgramKey(10, std::string{'\x1B', '\x0D'});
  }

  void Type(std::string_view notation) {
    for (const RawKey& k : ParseKeys(notation)) recorder.keys.push_back(k);
  }

  // Runs the program from `start` until the typed keys are used up; returns
  // true when it ended before that.
  bool Run(Next start = {Entry::ProgramStart}) {
    current_ = this;
    HandlerTable table{};
    RegisterShellEntries(table);
    Register(table, Entry::StartNewEntry, Probe<Entry::StartNewEntry>);
    Register(table, Entry::EditEntryPrompt, Probe<Entry::EditEntryPrompt>);
    Register(table, Entry::OpenSearchScreen, Probe<Entry::OpenSearchScreen>);
    bool ended = true;
    try {
      RunDispatcher(rig_.session(), table, start);
    } catch (const KeysUsedUp&) {
      ended = false;
    }
    current_ = nullptr;
    return ended;
  }

  // True when any screen shown to the user held `text`.
  bool EverShown(std::string_view text) const {
    for (const std::string& f : recorder.frames)
      if (f.find(text) != std::string::npos) return true;
    return false;
  }

  Session& session() { return rig_.session(); }
  Console& console() { return rig_.console(); }
  std::string Row(int row) const {
    return rig_.console().RowText(rig_.console().visiblePage(), row);
  }
  const std::filesystem::path& dir() const { return rig_.dir(); }

  ScreenRecorder recorder;
  std::vector<Started> started;

 private:
  template <Entry E>
  static Next Probe(Session& s, int) {
    current_->started.push_back({E, ScreenRecorder::Page(s.console)});
    return {Entry::ShowMainMenu};
  }

  static inline ShellRun* current_ = nullptr;
  SessionRig rig_;
};

}  // namespace vellora::test
