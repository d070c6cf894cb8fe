// The import screen, in the look and keys of the other function screens.
#include "utility/screens/import_screen.h"

#include <sys/stat.h>

#include <optional>

#include "platform/cp437.h"
#include "platform/error.h"
#include "session/screening.h"
#include "storage/codec.h"
#include "toolbox/export.h"
#include "utility/screens/frame.h"

namespace vellora::toolbox {

namespace {

// The screen is a loop around a file name, the chosen options and the report of the last check or
// import. F4 runs ImportFile as a dry run; F5 makes sure such a check stands, asks about refused
// rows and a backup, and then runs the real import. Each key that changes the name or the options
// clears `checked`, so the answers given at F5 rest on a report made with the same choices. After
// an import the catalog is opened again for the heading, and a summary line is kept for the menu.
constexpr int kReportFirst = 7, kReportLast = 21;  // rows of the report
constexpr int kStatusRow = 23;

// Waits for Y or N (Esc counts as N).
bool AskYes(Frame& f, const std::string& question) {
  f.Line(kStatusRow, question + " (Y/N) ");
  f.console.SetCursorVisible(true);
  for (;;) {
    KeyCode key = f.Key();
    // Extended keys become 0, which matches neither answer, so the loop just waits for the next
    // key.
    int ch = IsExtended(key) ? 0 : FirstCode(key);
    // The comma hides the cursor first and then yields the value that is returned.
    if (ch == 'Y' || ch == 'y') return f.console.SetCursorVisible(false), true;
    if (ch == 'N' || ch == 'n' || ch == key::kEsc) return f.console.SetCursorVisible(false), false;
  }
}

// The report's lines: the summary first, then every refusal and warning.
std::vector<std::string> ReportLines(const ImportReport& r) {
  std::vector<std::string> lines = ImportSummary(r);
  if (!r.messages.empty()) lines.push_back("");
  lines.insert(lines.end(), r.messages.begin(), r.messages.end());
  if (r.moreMessages) lines.push_back("AND " + std::to_string(r.moreMessages) + " MORE LINES.");
  return lines;
}

}  // namespace

std::string ImportScreen(Frame& f, const BackupStep& backup) {
  const PathResolver& paths = f.paths;
  Catalog cat;
  try {
    cat = OpenCurrentCatalog(paths);
  } catch (const CatalogProblem& e) {
    return std::string("CANNOT READ THE CATALOG: ") + e.what();
  }
  std::string name = storage::UpperName(cat.names().catalogName) + ".CSV";
  std::vector<std::string> lines;  // the report shown
  size_t top = 0;                  // its first line in view
  std::string status;              // the status row's line
  bool checked = false;            // `check` is the file's check as named
  ImportReport check;
  std::string done;       // what the menu is told
  bool imported = false;  // the file named has been imported once
  // The options of the command line the screen offers: one entry for each
  // track, the level of a catalog the import creates, columns mapped.
  ImportOptions chosen;
  // Decides whether a level is offered at all: with the catalog file present, the options line
  // leaves the level out and F7 does nothing. A stat that fails for whatever reason counts as
  // absent.
  bool exists = [&] {
    struct stat st;
    return ::stat(cat.Path(cat.names().catalogFileName).c_str(), &st) == 0;
  }();
  auto optionsLine = [&] {
    std::string line = std::string("TRACKS: ") + (chosen.tracks ? "ONE ENTRY EACH" : "OFF");
    if (!exists) line += "   NEW CATALOG AT LEVEL: " + LevelNameFor(chosen.levelCode);
    // A column that is dropped has no field and shows as "COLUMN=", the form in which it is typed.
    for (const ColumnMap& m : chosen.maps)
      line += "   " + m.column + "=" + (m.field ? HeaderName(*m.field) : std::string());
    return line;
  };

  // Reads the file and checks every row, writing nothing.
  auto runCheck = [&]() -> bool {
    f.Line(kStatusRow, "CHECKING " + name + "...");
    f.Show();
    try {
      // The dry run is set on a copy, since F5 takes its options from `chosen` and would otherwise
      // write nothing.
      ImportOptions dry = chosen;
      dry.dryRun = true;
      check = ImportFile(paths, paths.Resolve(name), dry);
      lines = ReportLines(check);
      // Refused rows still count as a completed check: the function returns true, and F5 goes on
      // to ask whether to import the rest.
      status = check.refused ? "SOME ROWS ARE REFUSED: SEE THE LINES ABOVE."
                             : "THE FILE CAN BE IMPORTED.";
    } catch (const std::exception& e) {
      lines = {std::string("THE FILE CANNOT BE IMPORTED: ") + e.what()};
      status.clear();
      // `check` may still hold an older report here. It is read only while `checked` is true or
      // right after a check that succeeded, so the old one does not reach F5's questions.
      checked = false;
      top = 0;
      return false;
    }
    top = 0;
    checked = true;
    return true;
  };

  for (;;) {
    f.Begin("IMPORT FROM A FILE",
            " F3-FILE  F4-CHECK  F5-IMPORT  F6-TRACKS  F7-LEVEL  F8-MAP  PGUP/DN  ESC-BACK ");
    f.Glyphs(3, 1,
             "CATALOG FILE: " + cat.names().catalogFileName + "   LEVEL: " + cat.levelName +
                 "   ENTRIES: " + std::to_string(static_cast<uint64_t>(cat.entryCount)),
             79);
    f.Glyphs(5, 1, "FILE NAME:       " + name, 79);
    f.Glyphs(6, 1, optionsLine(), 79);
    for (int row = kReportFirst; row <= kReportLast; ++row) {
      size_t at = top + static_cast<size_t>(row - kReportFirst);
      if (at < lines.size()) f.Glyphs(row, 1, lines[at], 79);
    }
    if (!status.empty()) f.Line(kStatusRow, status);
    KeyCode key = f.Key();
    if (Frame::Leaves(key)) return done;
    const size_t page = kReportLast - kReportFirst + 1;
    // A page is 15 rows (7 to 21). With 40 lines, top goes 0, 15, 30 and stays there, because 45
    // is past the end.
    if (Frame::Scan(key, scan::kPgDn) && top + page < lines.size()) {
      top += page;
    } else if (Frame::Scan(key, scan::kPgUp)) {
      top = top >= page ? top - page : 0;
    } else if (Frame::FKey(key, 3)) {
      f.console.Blank(5, 18, 62);
      f.console.LocateShow(5, 18, true);
      std::string typed = storage::TrimRight(f.keyboard.ReadLine());
      f.console.SetCursorVisible(false);
      if (!typed.empty() && typed.find('\x1B') == std::string::npos) {
        name = storage::UpperName(typed);
        checked = false;
        // A newly entered name clears the mark of a finished import. F6, F7 and F8 leave it, so
        // the same file with other options still brings the question before its rows are added
        // again.
        imported = false;
        lines.clear();
        status.clear();
      }
    } else if (Frame::FKey(key, 6) || (Frame::FKey(key, 7) && !exists)) {
      if (Frame::FKey(key, 6)) {
        chosen.tracks = !chosen.tracks;
      } else {
        namespace lv = storage::level;
        // The level goes round from advanced to professional to 0 and back to advanced; a code
        // that is none of these also goes to advanced.
        chosen.levelCode = chosen.levelCode == lv::kProfessionalCode ? 0
                           : chosen.levelCode == lv::kAdvancedCode   ? lv::kProfessionalCode
                                                                     : lv::kAdvancedCode;
      }
      checked = false;
      lines.clear();
      status.clear();
    } else if (Frame::FKey(key, 8)) {
      // A column mapped as --map maps it: COLUMN=FIELD, or COLUMN= to drop.
      f.Line(kStatusRow, "MAP COLUMN=FIELD: ");
      f.console.LocateShow(kStatusRow, 19, true);
      std::string typed = storage::TrimRight(f.keyboard.ReadLine());
      f.console.SetCursorVisible(false);
      status.clear();
      if (!typed.empty() && typed.find('\x1B') == std::string::npos) {
        ColumnMap m;
        std::string error;
        // What is typed is in the screen's code page and is converted before parsing. A mapping
        // that does not parse changes neither the maps nor the standing check.
        if (!ParseColumnMap(Cp437ToUtf8(typed), m, error)) {
          status = storage::UpperName(error);
        } else {
          // A new mapping replaces an earlier one for the same column or the same field. After
          // A=X, entering B=X leaves only B=X, while A= and B= can stand together because the
          // field test is skipped for dropped columns.
          std::erase_if(chosen.maps, [&](const ColumnMap& before) {
            return before.column == m.column || (m.field && before.field == m.field);
          });
          chosen.maps.push_back(m);
          checked = false;
          lines.clear();
        }
      }
    } else if (Frame::FKey(key, 4)) {
      runCheck();
    } else if (Frame::FKey(key, 5)) {
      // A second F5 would append the rows once more.
      if (imported && !AskYes(f, name + " HAS BEEN IMPORTED. IMPORT IT AGAIN?")) {
        status = "NOTHING IMPORTED.";
        continue;
      }
      // A standing check is reused; otherwise one is made now. The tests below read `check`, so
      // they must come after this line.
      if (!checked && !runCheck()) continue;
      if (check.entries == 0) {
        status = "NOTHING TO IMPORT.";
        continue;
      }
      // skipBad is set on this copy alone, so consent to leave out refused rows holds for one
      // import and is asked for again at the next.
      ImportOptions o = chosen;
      if (check.refused) {
        if (!AskYes(f, "ROWS REFUSED: " + std::to_string(check.refused) + ". IMPORT THE " +
                           std::to_string(check.accepted) + " THAT PASSED?")) {
          status = "NOTHING IMPORTED.";
          continue;
        }
        o.skipBad = true;
      }
      // Without a backup step the question is not asked. Answering N goes on without a backup, but
      // a backup that was wanted and failed stops the import before anything is written.
      if (backup && AskYes(f, "TAKE A BACKUP OF THE CATALOG FIRST?")) {
        f.Line(kStatusRow, "TAKING A BACKUP...");
        f.Show();
        std::string message;
        if (!backup(paths, message)) {
          status = message + "; NOTHING IMPORTED.";
          continue;
        }
      }
      f.Line(kStatusRow, "IMPORTING...");
      f.Show();
      // One progress line for each phase, each with its own rate; the
      // check counts the file's megabytes.
      auto phase = [&](const char* what, bool bytes = false) {
        // The ProgressLine is made at the first call of its phase, not when the three callbacks
        // are built, so a later phase does not start with the time of the earlier ones. It lives
        // in the callback itself, hence mutable.
        return [&f, what, bytes, line = std::optional<ProgressLine>()](uint64_t n,
                                                                       uint64_t total) mutable {
          if (!line) line.emplace();
          if (!line->Due(n, total)) return;
          // The shift by 20 bits gives whole megabytes, rounded down: 5,500,000 bytes show as 5.
          f.Line(kStatusRow, what + (bytes ? std::to_string(n >> 20) + " OF " +
                                                 std::to_string(total >> 20) + " MB"
                                           : line->Text(n, total)));
          f.Show();
        };
      };
      try {
        ImportReport r =
            ImportFile(paths, paths.Resolve(name), o,
                       {phase("CHECKING: ", true), phase("IMPORTING: "), phase("INDEXING: ")});
        lines = ReportLines(r);
        status = r.written ? "IMPORT DONE." : "NOTHING IMPORTED.";
        imported = r.written > 0;
        exists = exists || r.written > 0;
        // Takes the second line of the summary, so ImportSummary must give at least two lines.
        done = ImportSummary(r)[1];
      } catch (const std::exception& e) {
        lines = {std::string("THE IMPORT FAILED: ") + e.what()};
        status = "IMPORT FAILED.";
        done = lines[0];
      }
      top = 0;
      checked = false;  // a second import would append the rows again
      try {
        // Brings the entry count and level in the heading up to date. If the catalog cannot be
        // opened, the assignment does not take place and the former values stay on view.
        cat = OpenCurrentCatalog(paths);
      } catch (const CatalogProblem&) {
      }
    }
  }
}

}  // namespace vellora::toolbox
