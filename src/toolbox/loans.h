// Loans: who has borrowed which entry of a catalog, since when and until
// when. Each catalog keeps them in a text file of its own, NAME.LON beside
// its data file (NAME the catalog's name), that is only ever appended to:
// one line for each loan and each return, oldest first, UTF-8 with LF line
// ends and fields parted by tabs:
//
//   DATE <TAB> LEND   <TAB> ENTRY <TAB> BORROWER <TAB> DUE <TAB> NOTE
//   DATE <TAB> RETURN <TAB> ENTRY
//
// DATE and DUE are YYYY-MM-DD (DUE may be empty), ENTRY the entry number.
// A line is written in one write and synced (and the directory, when the
// file is new) before a change is reported done, so a stop loses at most
// the change under way: its line, cut short without its line end, is
// ignored, reported by the check, and cut off before the next line is
// written.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolbox/toolbox.h"

namespace vellora::toolbox {

// A calendar date.
struct Date {
  int year = 0, month = 0, day = 0;
  auto operator<=>(const Date&) const = default;
};

// A date written YYYY-MM-DD that the calendar has (years 1 to 9999);
// nothing for anything else.
std::optional<Date> ParseDate(std::string_view text);
std::string DateText(const Date& d);

// A date in one number that orders as the dates do (never 0 for a date the
// calendar has), and back.
constexpr uint32_t PackedDate(const Date& d) {
  return uint32_t(d.year) << 9 | uint32_t(d.month) << 5 | uint32_t(d.day);
}
constexpr Date UnpackedDate(uint32_t p) { return {int(p >> 9), int(p >> 5 & 15), int(p & 31)}; }

// Today by the local clock, or the date a test set.
Date Today();
// Makes Today give `date` (nothing: the clock again); for tests.
void SetTodayForTests(std::optional<Date> date);

// NAME.LON beside the catalog's data file (on its drive when it has one).
std::string LoansFileName(const storage::CatalogNames& names);

// One line of the loans file.
struct LoanLine {
  enum Kind { kLend, kReturn } kind = kLend;
  Date date;
  uint32_t entry = 0;
  // A loan's: the borrower (never empty), the due date and a note, UTF-8.
  std::string borrower;
  std::optional<Date> due;
  std::string note;
};

// The line as it is written, with its line end.
std::string LoanLineText(const LoanLine& line);
// Reads one line (without its line end); false with the reason when it is
// not a loan or a return as LoanLineText writes them.
bool ParseLoanLine(std::string_view text, LoanLine& out, std::string& why);

// What the line of a loan says.
struct LoanFields {
  Date date;
  std::optional<Date> due;
  std::string_view borrower, note;
};

// An entry on loan: the line that lent it, a view of the LoanBook's
// mapping, with its dates as read and where its texts lie in it, so that a
// book of many loans stays small and its fields are not read twice.
struct Loan {
  uint32_t entry = 0;
  uint32_t line = 0;      // its place in the file, from 1
  std::string_view text;  // the line, without its line end
  // Where the borrower's name lies in it.
  uint32_t borrowerAt = 0, borrowerLength = 0;
  // The day of the loan and the due date, packed (PackedDate); 0: none.
  uint32_t lentOn = 0, dueOn = 0;
  LoanFields Fields() const;
  Date date() const { return Fields().date; }
  std::optional<Date> due() const { return Fields().due; }
  std::string_view borrower() const { return Fields().borrower; }
  std::string_view note() const { return Fields().note; }
  bool Overdue(const Date& today) const;
};

// The loans file of a catalog as read: the entries on loan now, and what
// could not be taken. The book maps the file, and the Loans' texts point
// into that mapping; only complete lines are ever read from it, and the
// file only grows under the catalog's lock (a torn last line, cut off
// before a new line is written, lies past every complete line).
class LoanBook {
 public:
  // Reads the catalog's loans file (none is an empty book), a large one in
  // pieces on several threads. Raises CatalogProblem when it cannot be
  // read.
  static LoanBook Read(const Catalog& c);

  // The entries on loan, in entry order.
  const std::vector<const Loan*>& open() const { return open_; }
  const Loan* Of(uint32_t entry) const;
  uint64_t Overdue(const Date& today) const;

  bool exists() const { return exists_; }
  uint64_t lines() const { return lines_; }
  // Complete lines that were not taken: "LINE n: why".
  const std::vector<std::string>& problems() const { return problems_; }
  // Bytes of a last line cut short (without its line end), ignored.
  uint64_t tornBytes() const { return torn_; }

  // Every line of `entry`, oldest first.
  std::vector<LoanLine> History(uint32_t entry) const;

 private:
  std::string_view text() const;
  std::unique_ptr<MappedFile> file_;
  std::vector<std::vector<Loan>> loans_;  // the loans of each piece read
  std::vector<const Loan*> open_;
  std::vector<std::string> problems_;
  uint64_t lines_ = 0, torn_ = 0;
  bool exists_ = false;
};

// Why a loan or a return was not recorded.
enum class LoanRefusal {
  kNone,
  kNoEntry,        // the record holds no entry (or lies past the end)
  kDeleted,        // the entry is marked deleted
  kOnLoan,         // lent already (to someone else, or since another day)
  kSameLoan,       // lent already to the same borrower since the same day
  kNotOnLoan,      // a return of an entry not on loan
  kBadText,        // an empty borrower, a control code or text not UTF-8
  kDueBeforeLoan,  // the due date lies before the day of the loan
  kBeforeLoan,     // the return's date lies before the day of the loan
};

struct LoanResult {
  LoanRefusal refusal = LoanRefusal::kNone;
  std::string message;  // what was done, or why not (printable UTF-8)
  bool done() const { return refusal == LoanRefusal::kNone; }
};

// Lends entry `entry` of the catalog to `borrower` on `date`, due back on
// `due` when given, with a note (texts in UTF-8): one line appended to the
// loans file and synced before it returns done. The entry must be in use
// and not on loan. The caller holds the catalog's lock. Raises
// CatalogProblem when the loans file cannot be read or written (nothing is
// recorded then). Imports of other programs' loans call this for each
// loan they bring in; a loan already recorded gives kSameLoan.
LoanResult RecordLoan(const Catalog& c, uint32_t entry, std::string_view borrower, Date date,
                      std::optional<Date> due, std::string_view note);
// Records that entry `entry` came back on `date`, as RecordLoan records a
// loan.
LoanResult RecordReturn(const Catalog& c, uint32_t entry, Date date);

// What --loans lists.
struct LoanFilter {
  bool overdueOnly = false;
  std::string borrower;  // matched as the lookup matches: case, blanks and
                         // punctuation ignored, anywhere in the name
};

// The entries on loan that pass the filter, in entry order, and the whole
// listing as text lines or CSV (UTF-8, LF line ends).
std::string LoansText(const Catalog& c, const LoanBook& book, const LoanFilter& filter,
                      const Date& today, bool csv, uint64_t* listed = nullptr);
// The same handed to `sink` a piece at a time.
void WriteLoansText(const Catalog& c, const LoanBook& book, const LoanFilter& filter,
                    const Date& today, bool csv, const std::function<void(std::string_view)>& sink,
                    uint64_t* listed = nullptr);
// An entry's loans and returns as text lines, oldest first.
std::string HistoryText(const LoanBook& book, uint32_t entry);

// A printable text of a borrower or note for a message or the screen: UTF-8
// kept, control codes never reach it (the book refuses them).
std::string LoanTextShown(std::string_view utf8);

}  // namespace vellora::toolbox
