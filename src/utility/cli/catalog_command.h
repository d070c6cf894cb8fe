// How a command of the command line meets the current catalog: the one
// place that opens it for a command, takes its lock and says why it cannot;
// and the messages and progress lines every command writes on standard
// error.
#pragma once

#include <cstdio>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "toolbox/toolbox.h"

namespace vellora::toolbox {

// The name the utilities program goes by in its messages: the command that
// runs it (installed as PREFIX/bin/vellora-utility).
inline constexpr const char* kProgramName = "vellora-utility";

// Writes "vellora-utility: TEXT" and a line end to standard error, made
// printable so that nothing read from a file can steer the terminal.
void Message(std::string_view text);

// The message for a failure a command raised that is neither the
// catalog's nor the platform's: "out of memory" for an allocation that
// failed, else what the exception says.
std::string FailureText(const std::exception& e);

// A progress line on a terminal, written again in place: each text starts
// at the line's start ("\r") and is followed by blanks over whatever a
// longer text before it left there.
class TerminalLine {
 public:
  explicit TerminalLine(std::FILE* out) : out_(out) {}
  void Show(std::string_view text);
  // Blanks the line and leaves the cursor at its start, for what follows.
  void Clear();
  // Ends the line, leaving the last text shown.
  void End();

 private:
  std::FILE* out_;
  size_t width_ = 0;  // of the text shown last
};

// A progress callback that writes the line to standard error, when that is
// a terminal; otherwise none.
Progress TerminalProgress();

// What a command needs of the catalog before it runs, and how it words a
// refusal. Every member has an initializer, so that a designated
// initializer may leave out any of them.
struct CatalogAccess {
  enum class Words {
    kReport,  // the report functions' words: "THE CATALOG MUSIC IS IN USE BY ..."
    kLine,    // lower-case lines: "the catalog MUSIC is in use by another program"
  };
  Words words = Words::kLine;
  // Refuse a catalog without its data file before anything, even the lock
  // file, is written.
  bool needsDataFile = false;
  // Why the command is refused before anything, the lock file included,
  // is written; empty (or no function) when it is not.
  std::function<std::string(const Catalog&)> refuseFirst{};
  // Hold the catalog's lock while the command runs; false for a command
  // that only reads where a lock is not needed.
  bool lock = true;
  // The command only reads (and opens every file read-only): the lock is
  // taken where a lock file can be had at all, and what a stopped program
  // left is settled only where the catalog takes changes, so that it works
  // on a read-only medium.
  bool readOnly = false;
  // The exit status of a refusal, or of an error the command raises.
  int refusal = 1;
  // The catalog's data file (JAZZ.DAT, A:JAZZ.DAT); empty for the current
  // catalog, the one the settings file names.
  std::string catalogFileName{};
};

// Opens the current catalog (or the one `access` names), checks what `access` asks, takes the lock,
// finishes a restore that a stopped program committed (or removes what one
// that did not commit left), settles the index set and undoes an import
// that did not finish (unless the command only reads), and runs `command`;
// returns its exit status. A catalog that cannot be opened, is missing or
// is in use by another program, and any failure the command raises (an
// allocation that fails included), give a message and `access.refusal`;
// the lock is let go and an output not yet finished is dropped on the way.
int RunOnCatalog(const PathResolver& paths, const CatalogAccess& access,
                 const std::function<int(const Catalog&)>& command);

// The same over the catalogs whose data files are named (none: the current
// one), read in the order named and each held as RunOnCatalog holds one; a
// catalog named twice, in any spelling, is there once. `access` names none.
int RunOnCatalogs(const PathResolver& paths, const CatalogAccess& access,
                  const std::vector<std::string>& catalogFileNames,
                  const std::function<int(std::span<const Catalog>)>& command);

}  // namespace vellora::toolbox
