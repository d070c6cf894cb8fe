// Command-line front of check, repair, backup and restore.
#include "utility/cli/safety_commands.h"

#include <unistd.h>

#include <chrono>
#include <iostream>

#include "platform/cp437.h"
#include "platform/error.h"
#include "toolbox/backup.h"
#include "toolbox/check.h"
#include "toolbox/repair.h"
#include "utility/cli/catalog_command.h"

namespace vellora::toolbox {

// Puts checking, repairing, saving and restoring a catalog on the command line, with help texts,
// progress and exit statuses. Each Run function enters through RunOnCatalog, lets WithProgress
// carry out the toolbox call, and then prints the report that comes back. Results go to standard
// output, failures and progress to standard error, so the output can be redirected by itself.
// Catalog names, findings and error texts are in code page 437 and pass through Utf8 before
// printing. An unknown command gets an empty help text.
std::string SafetyHelp(const std::string& command) {
  if (command == "check")
    return "Usage: vellora-utility [--dir DIR] --check\n"
           "Reads the current catalog and reports, with the file or entry number, every\n"
           "fault found: files that end inside a record, status codes other than 0, 2\n"
           "and 9, creation-chain links that do not pair up, the control file's count\n"
           "and newest entry, the index files' structure and keys, VALUE and YEAR\n"
           "fields that do not read as a number or a year, and what an unfinished\n"
           "rebuild left behind. Changes nothing.\n"
           "Exit status: 0 clean, 1 findings, 2 the catalog could not be checked.\n";
  if (command == "repair")
    return "Usage: vellora-utility [--dir DIR] --repair\n"
           "Checks the current catalog; if anything can be mended, writes a snapshot\n"
           "into its BACKUP folder first, then completes files that end inside a\n"
           "record, mends the creation chain, sets the entry count and newest entry,\n"
           "removes leftovers of an unfinished rebuild and rebuilds the indexes.\n"
           "What needs a person (a status or a value that cannot be read) is listed.\n"
           "Exit status: 0 clean afterwards, 1 findings remain or the repair failed,\n"
           "2 the catalog could not be checked.\n";
  if (command == "backup")
    return "Usage: vellora-utility [--dir DIR] --backup [FOLDER]\n"
           "Writes the current catalog's files and the settings file as one tar file,\n"
           "NAME-YYYYMMDD-HHMMSS.TAR, into FOLDER (default: BACKUP in the catalog's\n"
           "directory). Its MANIFEST lists every file with its size and CRC-32.\n"
           "Exit status: 0 written, 1 it could not be written, 2 wrong use.\n";
  if (command == "restore")
    return "Usage: vellora-utility [--dir DIR] --restore SNAPSHOT\n"
           "Checks that SNAPSHOT is whole, saves the files it would replace as a new\n"
           "snapshot in the catalog's BACKUP folder, then puts the snapshot back.\n"
           "A snapshot that is not whole is refused and nothing is changed; a restore\n"
           "that is stopped is finished or undone when the catalog is next opened.\n"
           "Exit status: 0 restored, 1 refused or failed, 2 wrong use.\n";
  return {};
}

namespace {

// A progress line on standard error, only when it is a terminal.
class SafetyProgress {
 public:
  // Figures are divided by `unit` (1 << 20 shows bytes as MB).
  explicit SafetyProgress(std::string what, uint64_t unit = 1)
      : what_(std::move(what)), unit_(unit), on_(::isatty(2) == 1) {}
  // Clearing in the destructor also removes the line when the work ends with an exception, so the
  // error message starts on a clean line.
  ~SafetyProgress() { line_.Clear(); }
  // The callback keeps a pointer to this object and must not be used after it is gone. When
  // standard error is no terminal it is empty, and the work has to run without one.
  Progress callback() {
    if (!on_) return {};
    return [this](uint64_t done, uint64_t total) {
      auto now = std::chrono::steady_clock::now();
      // Draws the first call, then at most one every 200 ms, so that frequent calls do not slow
      // the work. The last one, with done equal to total, is always drawn, or the line could stop
      // short of the full figure.
      if (shown_ && now - last_ < std::chrono::milliseconds(200) && done != total) return;
      last_ = now;
      shown_ = true;
      double secs = std::chrono::duration<double>(now - start_).count();
      // Whole units only: with a unit of 1 << 20, 3500000 bytes are shown as 3.
      std::string text =
          what_ + " " + std::to_string(done / unit_) + " of " + std::to_string(total / unit_);
      // The rate is the average since this object was made; 3 units after 1.5 seconds give 2/s. In
      // the first moments the divisor would be close to zero and the figure meaningless.
      if (secs > 0.2)
        text += " (" + std::to_string(static_cast<uint64_t>(done / unit_ / secs)) + "/s)";
      line_.Show(text);
    };
  }

 private:
  std::string what_;
  uint64_t unit_;
  bool on_;
  bool shown_ = false;
  TerminalLine line_{stderr};
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  // Has no usable value until `shown_` is true, which is why the callback tests that first.
  std::chrono::steady_clock::time_point last_;
};

// Runs `work` with a progress line, cleared before the caller writes more.
template <typename Work>
auto WithProgress(const std::string& what, uint64_t unit, Work work) {
  SafetyProgress line(what, unit);
  // The result is complete before `line` is destroyed, and the line is cleared before the caller
  // gets the result. `work` must not keep the callback beyond its own return.
  return work(line.callback());
}

std::string Utf8(const std::string& cp437) { return Cp437ToUtf8(cp437); }

std::string Findings(uint64_t n) { return std::to_string(n) + (n == 1 ? " finding" : " findings"); }

void PrintFindings(const CheckReport& r, std::ostream& out) {
  for (const Finding& f : r.findings) out << Utf8(FindingText(f)) << "\n";
  // The report may list fewer findings than it counted; the remainder is given as a number so that
  // the list does not pass for complete.
  if (r.unlisted()) out << "... and " << r.unlisted() << " more findings not listed\n";
}

// Each holds the catalog's lock, so that no other program changes it
// meanwhile. A check or repair that cannot start exits 2 (could not check).
const CatalogAccess kCheckAccess{.readOnly = true, .refusal = 2};
// Not marked read-only, unlike the check, because a repair writes to the catalog.
const CatalogAccess kRepairAccess{.refusal = 2};
// For backup and restore 2 means wrong use, so a catalog that cannot be had gives 1 here.
const CatalogAccess kSnapshotAccess{.refusal = 1};

}  // namespace

int RunCheckCommand(const PathResolver& paths) {
  return RunOnCatalog(paths, kCheckAccess, [&](const Catalog& cat) {
    const CheckReport r = WithProgress("records checked:", 1,
                                       [&](const Progress& p) { return CheckCatalog(cat, p); });
    if (!r.checked) {
      std::cerr << "vellora-utility: cannot check " << Utf8(cat.names().catalogFileName) << ": "
                << Utf8(r.error) << "\n";
      // Kept apart from 1, so that a script can tell a catalog with findings from one that could
      // not be examined.
      return 2;
    }
    std::cout << Utf8(r.catalogFileName) << ": " << r.records << " records, " << r.entries
              << " entries\n";
    PrintFindings(r, std::cout);
    if (r.total() == 0)
      std::cout << "no findings\n";
    else
      std::cout << Findings(r.total()) << ", " << r.repairable() << " of them mended by --repair\n";
    return r.ExitStatus();
  });
}

int RunRepairCommand(const PathResolver& paths) {
  return RunOnCatalog(paths, kRepairAccess, [&](const Catalog& cat) {
    const RepairReport r =
        WithProgress("records:", 1, [&](const Progress& p) { return RepairCatalog(cat, {}, p); });
    if (!r.ok) {
      std::cerr << "vellora-utility: cannot repair " << Utf8(cat.names().catalogFileName) << ": "
                << Utf8(r.error) << "\n";
      // Tells how far it got: 1 when the check was made and the repair failed, 2 when even the
      // check could not be made.
      return r.before.checked ? 1 : 2;
    }
    if (!r.backup.empty()) std::cout << "snapshot written first: " << r.backup << "\n";
    for (const std::string& d : r.done) std::cout << "mended: " << Utf8(d) << "\n";
    // A repair can count as carried out and still bring an error text; the findings are then
    // printed all the same, and the status becomes 1.
    if (!r.error.empty()) std::cerr << "vellora-utility: " << Utf8(r.error) << "\n";
    // Said only when the first check found nothing whatever. With two findings that only a person
    // can settle, nothing is repairable either, but they are listed below instead.
    if (r.before.repairable() == 0 && r.before.total() == 0) std::cout << "nothing to mend\n";
    PrintFindings(r.after, std::cout);
    if (r.after.total())
      std::cout << Findings(r.after.total()) << " left that need a person\n";
    else
      std::cout << "no findings left\n";
    // Depends on the state afterwards, not on what was found: three findings, all mended, give 0,
    // while one left over gives 1.
    return r.error.empty() && r.after.total() == 0 ? 0 : 1;
  });
}

int RunBackupCommand(const PathResolver& paths, const std::string& dir) {
  return RunOnCatalog(paths, kSnapshotAccess, [&](const Catalog& cat) {
    const SnapshotReport r = WithProgress(
        "MB saved:", 1 << 20, [&](const Progress& p) { return BackupCatalog(cat, dir, p); });
    if (!r.ok) {
      std::cerr << "vellora-utility: no snapshot written: " << Utf8(r.error) << "\n";
      return 1;
    }
    std::cout << "snapshot written: " << r.path << " (" << r.saved.size() << " files, " << r.bytes
              << " bytes)\n";
    return 0;
  });
}

int RunRestoreCommand(const PathResolver& paths, const std::string& snapshot) {
  // The catalog itself is not used: going through RunOnCatalog holds its lock while
  // RestoreSnapshot, which works from `paths` and the snapshot, replaces files.
  return RunOnCatalog(paths, kSnapshotAccess, [&](const Catalog&) {
    const RestoreReport r = WithProgress("MB read:", 1 << 20, [&](const Progress& p) {
      return RestoreSnapshot(paths, snapshot, p);
    });
    if (!r.ok) {
      // Separates a snapshot that is itself at fault from a restore that failed for another
      // reason; the status is 1 for both.
      std::cerr << "vellora-utility: " << (r.damaged ? "snapshot refused: " : "restore failed: ")
                << Utf8(r.error) << "\n";
      return 1;
    }
    // Names the snapshot of the replaced files, which is what the user needs to go back to the
    // state before this restore.
    std::cout << "files replaced saved first: " << r.savedAs << "\n";
    std::cout << "restored " << Utf8(r.catalogFileName) << ": " << r.restored.size()
              << " files put back, " << r.removed.size() << " removed\n";
    return 0;
  });
}

}  // namespace vellora::toolbox
