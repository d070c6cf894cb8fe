// Control flow: every screen is a set of entry points that the one
// dispatcher loop runs, each naming the entry point that comes next, so the
// stack stays flat however long the program runs. Control moves in one of
// three ways, each kept to its own case:
//
// - An entry point returns the Next entry. Code that leads to another entry
//   point names it (`return {Entry::ShowMatch, n}`) and never calls the
//   entry point's function: only the dispatcher runs entry points.
// - Within one entry point's work, a helper that finishes it (a key action
//   of the form, a step of an index walk, a prompt) may be called and
//   returns the Next its caller passes on; it too names entry points, never
//   calls them.
// - Handover is thrown only from work that returns no Next: Esc while an
//   entry loads or at an entry-number prompt, and the index notices shared
//   by several screens that end in the start-up pass (an index failure
//   during a save's key upkeep, a function that needs the indexes). The
//   dispatcher catches it and runs its `next`.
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
  RestartShell,     // start-up pass from step 1
  ContinueAtStep2,  // after the file-name correction
  ContinueAtStep4,  // in single-page mode after a page fault
  ReloadSettings,   // start-up pass from step 6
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
  EndOfListing,  // F9 on pages 2 and 3 at a shown match
  OpenSearchScreen,
  ClearSearchScreen,
  ContinueScan,   // the sequential scan goes on with the entry after scanEntry;
                  // arg 1: "SEARCHING..." stands on the screen already
  IndexedSearch,  // the indexed walk from the first key at or after the text
  IndexStep,      // arg: 1 one key on, 0 one key back
  RedisplayMatch,
  ShowMatch,  // arg: entry number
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

// Thrown from work that returns no Next to hand control to an entry point at
// once (see above); the dispatcher runs `next`.
struct Handover {
  Next next;
};

using Handler = Next (*)(Session&, int arg);
using HandlerTable = std::array<Handler, static_cast<std::size_t>(Entry::kCount)>;

inline void Register(HandlerTable& table, Entry e, Handler h) {
  table[static_cast<std::size_t>(e)] = h;
}

}  // namespace vellora
