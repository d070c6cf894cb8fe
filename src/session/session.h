// Everything the running program holds: the platform services, the shell's
// state, the form and the search, shared by every entry point.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/printer.h"
#include "session/cell_grid.h"
#include "session/flow.h"
#include "session/search_state.h"
#include "session/shell_state.h"
#include "storage/catalog_lock.h"

namespace vellora {

namespace ndx {
class Kit;
}

// By-products of the last load: the field texts that reports print, the
// index keys the entry had, and the running total of values.
struct LoadState {
  std::array<std::string, kSlotCount> fieldText{};
  std::string loadedCatalogNumber;  // 8, as stored
  std::string loadedTitle;          // 40
  std::string loadedArtist;         // 35
  std::string storedNote;           // 35, unfiltered, for the printed block
  double valueTotal = 0;
  double copySource = 0;
};

// The catalog's three index handles and the last index result.
struct IndexState {
  int16_t catalogNumberIndex = 0;
  int16_t titleIndex = 0;
  int16_t artistIndex = 0;
  int16_t indexResult = 0;
  // The last opening found an index file missing (result 2) and switched
  // indexing off; searches keep it off until the indexes are opened again.
  bool fileMissing = false;
  // The index a running indexed search walks (0 for none) and the search
  // text it started from, kept to put the walk back after a save.
  int16_t searchIndex = 0;
  std::string restoreText;
};

struct Platform {
  Console& console;
  Keyboard& keyboard;
  Files& files;
  Printer& printer;
  const PathResolver& paths;
  ndx::Kit* kit = nullptr;
};

struct Session {
  explicit Session(Platform p)
      : console(p.console),
        keyboard(p.keyboard),
        files(p.files),
        printer(p.printer),
        paths(p.paths),
        kit(p.kit) {}

  Console& console;
  Keyboard& keyboard;
  Files& files;
  Printer& printer;
  const PathResolver& paths;
  ndx::Kit* kit;

  ShellState shell;
  FormState form;
  CellGrid grid;
  LoadState load;
  IndexState index;
  SearchState search;

  // Start-up and error recovery.
  bool firstPass = true;
  // A start-up pass is under way: errors it meets are recovered from
  // differently (a write-protected catalog leads to the name prompt).
  bool inStartupPass = false;
  // The last start-up pass opened the catalog's record files; until one
  // has, no function may run on the catalog.
  bool catalogOpen = false;
  int correctionCount = 0;
  bool exiting = false;  // during the exit sequence errors end silently
  int exitStatus = 0;
  // Held from the pass that opens the catalog until the program closes it,
  // so no second program works on the same catalog meanwhile.
  storage::CatalogLock catalogLock;
  std::string refusedCatalog;  // the catalog found in use, which ended the run

  // The folder the utilities program is started from (see
  // UtilityDirectory). Empty when it cannot be told.
  std::string programDir;
  // Set by the utilities launch: the program to start in place of this one
  // once the dispatcher has closed everything.
  std::string execProgram;

  // Colour helpers: the normal and the reverse colours.
  void Normal() { console.Color(shell.foreground, shell.background); }
  void Reverse() { console.Color(shell.background, shell.foreground); }
};

}  // namespace vellora
