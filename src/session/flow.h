// Control flow: every screen is an entry point that runs and names the entry
// point that comes next; one dispatcher loop runs them, so no screen calls
// another and the stack stays flat however long the program runs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vellora {

struct Session;

enum class Entry : uint8_t {
  Exit,  // leave the dispatcher; Session::exitStatus is the process status
  // shell
  ProgramStart,
  RestartShell,      // start-up pass from step 1
  ContinueAtStep2,   // after the file-name correction
  ContinueAtStep4,   // in single-page mode after a page fault
  ReloadSettings,    // start-up pass from step 6
  ShowMainMenu,
  CatalogNamePrompt,
  LevelScreen,
  LaunchUtilities,
  ExitSequence,
  // form
  StartNewEntry,
  OpenForm,
  ResumeForm,
  PageKeyLoop,  // arg: page 1-3
  EditEntryPrompt,
  // search
  // The search screen's function keys, handed over by the form's key loop;
  // the first three go back to the key loop of page 1 when done.
  SearchHelp,
  ToggleSearchOutput,
  PrintShownEntry,  // F3 at an entry shown in edit mode or as a match
  StartSearch,
  StartDeletedSearch,
  StartNonIndexedSearch,
  RangeListing,
  AlphabeticalListing,
  EndOfListing,     // F9 on pages 2 and 3 at a shown match
  OpenSearchScreen,
  ClearSearchScreen,
  ContinueScan,   // the sequential scan goes on with the entry after the last
  RedisplayMatch,
  ShowMatch,      // arg: entry number
  ContinueSearch,
  StepBackSearch,
  EndSearch,
  NextListedEntry,
  kCount
};

struct Next {
  Entry entry = Entry::ShowMainMenu;
  int arg = 0;
};

// Thrown from deep inside a screen's work to hand control to an entry point
// at once (Esc while an entry loads, an index failure that restarts the
// program); the dispatcher runs `next`.
struct Handover {
  Next next;
};

using Handler = Next (*)(Session&, int arg);
using HandlerTable = std::array<Handler, static_cast<std::size_t>(Entry::kCount)>;

inline void Register(HandlerTable& table, Entry e, Handler h) {
  table[static_cast<std::size_t>(e)] = h;
}

}  // namespace vellora
