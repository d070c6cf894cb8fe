// Report output of searches and listings: the output-mode cycle, the
// criteria header, the printed and written entry blocks, the entry line, the
// total line, the printer's paging and the report-file prompt.
//
// The layouts are pure functions of their inputs so that they can be checked
// line by line; the Session-level functions send them to the printer or the
// report file (handle 4) and keep the printer's line count.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "session/cell_grid.h"
#include "session/search_state.h"
#include "session/shell_state.h"
#include "storage/layout.h"

namespace vellora {

struct Session;

using FieldLabels = std::array<std::string, label::kCount>;
using FieldTexts = std::array<std::string, kSlotCount>;

// What an entry block shows: the field texts of the entry loaded last, the
// catalog record's note as stored, the labels, the level and the number
// written after "ENTRY NUMBER:".
struct EntryReport {
  const FieldTexts& fields;
  std::string_view storedNote;
  const FieldLabels& labels;
  int levelCode;
  double entryNumber;
};

// The next mode of the F2 cycle, LINE - DSK wrapping to MONITOR.
OutputMode NextOutputMode(OutputMode m);

// The criteria header: 12 lines, 21 at ADVANCED and up, 27 at PROFESSIONAL.
// `written` gives the report-file form (a blank on line 2, labels whole).
std::vector<std::string> CriteriaHeaderLines(const SearchCriteria& criteria,
                                             const FieldLabels& labels, int levelCode,
                                             bool written);
// The printed block: 5 lines at COLLECTOR, 10 at ADVANCED, 12 at
// PROFESSIONAL, the last one the separator.
std::vector<std::string> PrintedBlockLines(const EntryReport& entry);
// The written block: the same line counts, other blanks, value always shown.
std::vector<std::string> WrittenBlockLines(const EntryReport& entry);
// One line per entry: 33 characters of the title, 30 of the artist and the
// catalog number, 77 characters in all.
std::string EntryLine(const FieldTexts& fields);
// "TOTAL VALUE: " and the total in an 11-character field; a total too wide
// for the field is shown whole.
std::string TotalLine(double total);
// The report file's name for the text typed at the prompt, or nothing when
// the prompt must ask again.
std::optional<std::string> ReportFileName(std::string_view typed);

// F2 on the search screen: the next mode, shown in the key line.
void ToggleOutputMode(Session& s);

// Report start and end of a search, by output mode. The start in the file
// modes writes the criteria header out before it returns, so a disk that
// is full stops the search before its scan.
void ReportStart(Session& s);
// The report file's end (the total line of DISK), written out with all of
// the report: what EndSearch does first, before it shows that the search
// is done, so that nothing says so after a failed write.
void EndReportFile(Session& s);
// The printer's end.
void ReportEnd(Session& s);

// Raises at once a write of the report file that failed behind the search
// (the disk full, and so on); returns at once, waiting for nothing, when
// none has. Every path that writes a report as it goes calls it at the end
// of each block of records or each entry it reports, and before it draws,
// polls or waits for a key, so that a failure is raised before anything
// else is shown or written and the error handler's screen comes next.
void RaiseReportFailure(Session& s);
// Writes out all the report holds so far, to be looked at while the
// program waits for a key; raises a failure as RaiseReportFailure does.
// Called before the screen that waits is drawn.
void FlushReport(Session& s);
// One found entry, printed or written by output mode.
void ReportMatch(Session& s, double n);

void PrintCriteriaHeader(Session& s);
// Asks for the report file first.
void WriteCriteriaHeader(Session& s);

// Loads entry n, then prints its entry line (LINE - CP) or its block.
void PrintEntry(Session& s, double n);
// The printed block of the entry loaded last, numbered with reportedEntry.
void PrintEntryBlock(Session& s);
// Loads entry n, then writes its entry line (LINE - DSK) or its block into
// the report file; asks for a report file when none is open.
void WriteEntry(Session& s, double n);
// The records of one entry, the data files' that the level has; a file the
// level lacks gives no bytes.
using storage::EntryRecords;
// Writes the entry line or block of entry n, numbered n, into the open
// report file, formed from its records as loading it would show them.
void WriteFoundRecords(Session& s, double n, const EntryRecords& records);

// Ejects the sheet; outside CONTINUOUS and LINE - CP the user is asked for
// a new sheet. The line count starts again at 0.
void PageBreak(Session& s);

// Asks for the report file's name and opens it on handle 4.
void OpenReportFile(Session& s);

}  // namespace vellora
