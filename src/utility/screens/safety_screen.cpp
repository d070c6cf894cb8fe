// Screens of check, repair, backup and restore, in the utility's look: the
// title bar on row 1, the work on rows 3-22, the key line reversed on row 25.
#include "utility/screens/safety_screen.h"

#include <algorithm>
#include <chrono>

#include "platform/error.h"
#include "toolbox/backup.h"
#include "toolbox/check.h"
#include "toolbox/repair.h"

namespace vellora::toolbox {

namespace {

// Runs catalog checking, repair, backup and restore as full-screen dialogs that end by handing
// back one line of text. A screen opens the current catalog first and gives the reason if that
// fails; repair and restore then need a Y before they change anything. The long work is a single
// call into the toolbox function, which is passed a progress callback that draws on the same
// frame. Check and repair turn their report into lines and page through them, while backup and
// restore sum up the result in the returned line alone.
constexpr int kFirstRow = 3;
constexpr int kRowsPerPage = 19;  // rows 3-21
constexpr int kWidth = 78;

// Fixes the title style for these screens, so that callers choose only the title and the key line.
void Begin(Frame& s, const std::string& title, const std::string& keys) {
  s.Begin(title, keys, Frame::Title::kFixedBars);
}

// A progress line on row 20: done of total and the rate, at most ten times
// a second; polling the keyboard presents it.
Progress ProgressOn(Frame& s, const std::string& what) {
  // The returned callback keeps its own copy of the text and times but refers to the frame, so the
  // frame must outlive it. Timing starts here, not at the first call, so build it right before the
  // work begins.
  auto start = std::chrono::steady_clock::now();
  // Set a second back so that the first call is drawn at once instead of being held up by the 100
  // ms limit.
  auto last = start - std::chrono::seconds(1);
  return [&s, what, start, last](uint64_t done, uint64_t total) mutable {
    auto now = std::chrono::steady_clock::now();
    // The last call, with done equal to total, gets past the limit; otherwise the line could stop
    // short of the full count.
    if (now - last < std::chrono::milliseconds(100) && done != total) return;
    last = now;
    double secs = std::chrono::duration<double>(now - start).count();
    std::string line = what + " " + std::to_string(done) + " OF " + std::to_string(total);
    // No rate is shown for the first 0.2 seconds, when the tiny divisor would make it meaningless.
    // After 2 seconds, 500 done gives "(250/S)".
    if (secs > 0.2) line += "  (" + std::to_string(static_cast<uint64_t>(done / secs)) + "/S)";
    // Clears what a longer earlier line left behind. The text then starts at column 10 and is cut
    // to 70 characters, so it ends at column 79.
    s.console.Blank(20, 1, 79);
    s.console.PrintAt(20, 10, line.substr(0, 70));
    s.keyboard.Poll();
  };
}

// Lines wider than the screen go on over the next rows.
std::vector<std::string> Wrap(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    std::string t = Printable(l);
    // An empty line never enters the loop below, so it is added here to keep blank separator rows
    // in the report.
    if (t.empty()) out.push_back("");
    // Pieces hold 76 characters, and later ones gain a two-space indent that brings them to the
    // full 78. A line of 160 becomes rows of 76, 78 and 10 characters.
    for (size_t at = 0; at < t.size(); at += kWidth - 2)
      out.push_back((at ? "  " : "") + t.substr(at, kWidth - 2));
  }
  return out;
}

// Shows the lines a page at a time until Esc (or F10, or Enter).
void ShowReport(Frame& s, const std::string& title, const std::vector<std::string>& raw) {
  std::vector<std::string> lines = Wrap(raw);
  // Rounds up, so 19 lines make one page and 20 make two. An empty report still gets one page,
  // which keeps the page number valid.
  const int pages =
      std::max<int>(1, (static_cast<int>(lines.size()) + kRowsPerPage - 1) / kRowsPerPage);
  int page = 0;
  for (;;) {
    Begin(s, title, " PGUP/PGDN - PAGE    ESC/F10 - RETURN TO THE MENU ");
    for (int i = 0; i < kRowsPerPage; ++i) {
      size_t n = static_cast<size_t>(page * kRowsPerPage + i);
      // The last page may run past the end of the lines; those rows get no text.
      if (n < lines.size()) s.console.PrintAt(kFirstRow + i, 2, lines[n]);
    }
    s.console.PrintAt(23, 2, "PAGE " + std::to_string(page + 1) + " OF " + std::to_string(pages));
    KeyCode k = s.keyboard.WaitKeyCode();
    if (IsExtended(k)) {
      if (LastCode(k) == scan::kPgDn && page + 1 < pages) ++page;
      if (LastCode(k) == scan::kPgUp && page > 0) --page;
      if (LastCode(k) == scan::kHome) page = 0;
      if (LastCode(k) == scan::kEnd) page = pages - 1;
      // Extended keys go back to redraw, whether or not the page changed, and never reach the test
      // for leaving.
      continue;
    }
    int ch = FirstCode(k);
    if (ch == key::kEsc || ch == key::kEnter) return;
  }
}

bool Confirm(Frame& s, int row, const std::string& question) {
  s.Normal();
  s.console.PrintAt(row, 10, question);
  s.console.SetCursorVisible(true);
  for (;;) {
    // Waits until there is a clear answer: Enter and other characters are ignored, and Esc counts
    // as no.
    int ch = FirstCode(s.keyboard.WaitKeyCode());
    if (ch == 'Y' || ch == 'y') return true;
    if (ch == 'N' || ch == 'n' || ch == key::kEsc) return false;
  }
}

// "1 FINDING", "3 FINDINGS"
std::string Count(uint64_t n, const std::string& word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "S");
}

// Without a slash, rfind gives npos, and adding 1 wraps it to 0, so the whole name is returned.
std::string FileNameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::vector<std::string> FindingLines(const CheckReport& r) {
  std::vector<std::string> out;
  for (const Finding& f : r.findings) out.push_back(FindingText(f));
  // The report can know of more findings than it lists, so the remainder is stated as a number.
  if (r.unlisted()) out.push_back("... AND " + std::to_string(r.unlisted()) + " MORE NOT LISTED");
  return out;
}

bool OpenCatalog(Frame& s, Catalog& cat, std::string& message) {
  try {
    // The catalog keeps a pointer to the path resolver passed here, so it must not be used after
    // that resolver is gone. On failure the message is filled in and false returned; exceptions of
    // other types pass through.
    cat = OpenCurrentCatalog(s.paths);
    return true;
  } catch (const PlatformError& e) {
    message = std::string("CANNOT OPEN THE CATALOG: ") + e.what();
  } catch (const CatalogProblem& e) {
    message = std::string("CANNOT OPEN THE CATALOG: ") + e.what();
  }
  return false;
}

// The screen of work going on: its title and what is being done to which
// file; the progress line comes below.
void Working(Frame& s, const std::string& title, const std::string& doing,
             const std::string& file) {
  Begin(s, title, " PLEASE WAIT ");
  s.console.PrintAt(4, 10, doing + " " + Printable(file) + "... ");
}

}  // namespace

std::string CheckScreen(Frame& s) {
  Catalog cat;
  std::string message;
  if (!OpenCatalog(s, cat, message)) return message;
  Working(s, "CHECK THE CATALOG", "CHECKING", cat.names().catalogFileName);
  CheckReport r = CheckCatalog(cat, ProgressOn(s, "RECORDS CHECKED:"));
  // A check that could not run has no findings to page through, so its reason goes straight back
  // to the caller.
  if (!r.checked) return "THE CATALOG COULD NOT BE CHECKED: " + r.error;
  std::vector<std::string> lines = {
      Printable(r.catalogFileName) + ": " + std::to_string(r.records) + " RECORDS, " +
          std::to_string(r.entries) + " ENTRIES",
      r.total() == 0 ? "NO FINDINGS. THE CATALOG IS SOUND."
                     : Count(r.total(), "FINDING") + ", " + std::to_string(r.repairable()) +
                           " OF THEM MENDED BY THE REPAIR (OPTION 5).",
      ""};
  for (std::string& l : FindingLines(r)) lines.push_back(std::move(l));
  ShowReport(s, "CHECK THE CATALOG", lines);
  return r.total() == 0 ? "THE CHECK FOUND NOTHING WRONG."
                        : "THE CHECK FOUND " + Count(r.total(), "FAULT") + ".";
}

std::string RepairScreen(Frame& s) {
  Catalog cat;
  std::string message;
  if (!OpenCatalog(s, cat, message)) return message;
  Begin(s, "REPAIR THE CATALOG", " Y - REPAIR    N/ESC - BACK TO THE MENU ");
  s.console.PrintAt(4, 10, "CATALOG FILE:   " + Printable(cat.names().catalogFileName));
  s.console.PrintAt(6, 10, "THE REPAIR WRITES A SNAPSHOT OF THE CATALOG FIRST, THEN MENDS");
  s.console.PrintAt(7, 10, "WHAT CAN BE MENDED WITHOUT GUESSING. WHAT NEEDS YOU IS LISTED.");
  // Declining returns an empty line, so no message is left behind.
  if (!Confirm(s, 10, "REPAIR THE CATALOG (Y/N)? ")) return "";
  Working(s, "REPAIR THE CATALOG", "REPAIRING", cat.names().catalogFileName);
  RepairReport r = RepairCatalog(cat, {}, ProgressOn(s, "RECORDS:"));
  if (!r.ok) return "NOTHING WAS REPAIRED: " + r.error;
  std::vector<std::string> lines;
  if (r.backup.empty())
    lines.push_back("NOTHING TO MEND; NO SNAPSHOT WAS NEEDED.");
  else
    lines.push_back("SNAPSHOT WRITTEN FIRST: " + FileNameOf(r.backup));
  for (const std::string& d : r.done) lines.push_back("MENDED: " + d);
  // An error can also come with a report marked ok, so it is listed next to what was mended.
  if (!r.error.empty()) lines.push_back("FAILED: " + r.error);
  lines.push_back("");
  // The outcome is judged by the findings in the report's after state, not by how many repairs
  // were made.
  lines.push_back(r.after.total() == 0 ? "NO FINDINGS LEFT."
                                       : "LEFT FOR YOU: " + Count(r.after.total(), "FINDING"));
  for (std::string& l : FindingLines(r.after)) lines.push_back(std::move(l));
  ShowReport(s, "REPAIR THE CATALOG", lines);
  return r.after.total() == 0
             ? "THE CATALOG IS REPAIRED."
             : "THE REPAIR LEFT " + Count(r.after.total(), "FAULT") + " FOR YOU (SEE OPTION 4).";
}

std::string BackupScreen(Frame& s) {
  Catalog cat;
  std::string message;
  if (!OpenCatalog(s, cat, message)) return message;
  Working(s, "BACK UP THE CATALOG", "SAVING", cat.names().catalogFileName);
  SnapshotReport r = BackupCatalog(cat, {}, ProgressOn(s, "BYTES SAVED:"));
  if (!r.ok) return "NO SNAPSHOT WRITTEN: " + r.error;
  return "SNAPSHOT WRITTEN: BACKUP/" + FileNameOf(r.path);
}

std::string RestoreScreen(Frame& s) {
  Catalog cat;
  std::string message;
  if (!OpenCatalog(s, cat, message)) return message;
  std::vector<std::string> snaps = ListSnapshots(cat);
  // The code below relies on at least one snapshot: it indexes the list with the choice and takes
  // size minus one as the last position.
  if (snaps.empty()) return "THERE ARE NO SNAPSHOTS IN THE BACKUP FOLDER.";
  int chosen = 0, top = 0;
  const int shown = 15;  // rows 5-19
  for (;;) {
    Begin(s, "RESTORE A SNAPSHOT",
          " \x18\x19 - CHOOSE    ENTER - RESTORE    ESC/F10 - BACK TO THE MENU ");
    s.console.PrintAt(3, 10,
                      "SNAPSHOTS OF " + Printable(cat.names().catalogName) + ", NEWEST FIRST:");
    // These two lines scroll the window just enough to keep the choice among its 15 rows. With top
    // at 0, moving to index 15 sets top to 1, which shows 1 to 15.
    if (chosen < top) top = chosen;
    if (chosen >= top + shown) top = chosen - shown + 1;
    for (int i = 0; i < shown && top + i < static_cast<int>(snaps.size()); ++i) {
      if (top + i == chosen) s.Reverse();
      s.console.PrintAt(5 + i, 10, " " + Printable(FileNameOf(snaps[size_t(top + i)])) + " ");
      s.Normal();
    }
    KeyCode k = s.keyboard.WaitKeyCode();
    const int last = static_cast<int>(snaps.size()) - 1;
    if (IsExtended(k)) {
      switch (LastCode(k)) {
        case scan::kUp: chosen = std::max(0, chosen - 1); break;
        case scan::kDown: chosen = std::min(last, chosen + 1); break;
        case scan::kPgUp: chosen = std::max(0, chosen - shown); break;
        // Page moves shift the choice by a whole window and stop at the ends: with 20 snapshots,
        // going down from index 10 gives 19, and top becomes 5.
        case scan::kPgDn: chosen = std::min(last, chosen + shown); break;
        case scan::kHome: chosen = 0; break;
        case scan::kEnd: chosen = last; break;
      }
      continue;
    }
    int ch = FirstCode(k);
    if (ch == key::kEsc) return "";
    if (ch == key::kEnter) break;
  }
  const std::string& path = snaps[size_t(chosen)];
  // The question appears on row 22, under the list that is still on screen. Answering no leaves
  // the screen altogether instead of returning to the list.
  if (!Confirm(s, 22, "PUT BACK " + Printable(FileNameOf(path)) + " (Y/N)? ")) return "";
  Working(s, "RESTORE A SNAPSHOT", "RESTORING", FileNameOf(path));
  // Works from the paths and the chosen file, not from the opened catalog, which served only to
  // list the snapshots and supply the name shown.
  RestoreReport r = RestoreSnapshot(s.paths, path, ProgressOn(s, "BYTES READ:"));
  if (!r.ok) return (r.damaged ? "SNAPSHOT REFUSED: " : "RESTORE FAILED: ") + FileNameOf(r.error);
  return "RESTORED. THE FILES REPLACED ARE IN BACKUP/" + FileNameOf(r.savedAs);
}

}  // namespace vellora::toolbox
