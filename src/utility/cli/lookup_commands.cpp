// Options of the lookup, the want list, moves and loans.
#include "utility/cli/lookup_commands.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "platform/error.h"
#include "storage/catalog_lock.h"
#include "toolbox/catalogs.h"
#include "toolbox/lookup.h"
#include "toolbox/wants.h"
#include "utility/cli/catalog_command.h"

namespace vellora::toolbox {

using Kind = LookupCommandLine::Kind;

// Finds entries across catalogs, chooses the want list, moves entries between catalogs and records
// or lists loans. TakeLookupCommand stores what was typed, CheckLookupCommand turns it into entry
// numbers, dates and data file names within the same LookupCommandLine, and RunLookupCommand picks
// the function by its kind. The check has to come before the run, because the run functions use
// the converted fields and do not look at the typed ones again. Moves and loans work inside
// RunOnCatalog, while the lookup and the want list catch their own exceptions and turn them into
// exit status 1.
const char* const kFindHelp =
    "Usage: vellora-utility [--dir DIR] --find TEXT [--catalog NAME]... [--csv] [--deleted]\n"
    "Lists the entries of every catalog in the catalog directory (or of the catalogs\n"
    "named with --catalog) whose catalog number, title or artist holds TEXT, case,\n"
    "blanks and punctuation ignored: catalog, entry number, OWNED or WANTED (the\n"
    "want list's entries; see --want-list), catalog number, title, artist, year,\n"
    "location (at PROFESSIONAL) and the loan, if any.\n"
    "  --catalog NAME  look in the catalog NAME only; may be repeated\n"
    "  --csv           CSV (catalog,entry,status,mark,catalog_number,title,artist,\n"
    "                  year_released,location,borrower,lent,due,overdue)\n"
    "  --deleted       list the deleted entries too, marked DELETED\n"
    "Exit status: 0 something was found, 1 nothing was (or no catalog could be\n"
    "read), 2 wrong use (TEXT without a letter or digit, say).\n";

const char* const kMoveHelp =
    "Usage: vellora-utility [--dir DIR] --move ENTRY --from NAME --to NAME\n"
    "Moves entry ENTRY of the catalog --from (the want list, say, once the record is\n"
    "bought) into the catalog --to as its next new entry, written at that catalog's\n"
    "level with its index keys, and marks it deleted in --from, where all its fields\n"
    "stay. Fields the level of --to lacks are named. The entry must be in use and not\n"
    "on loan.\n"
    "Exit status: 0 moved, 1 refused or a catalog could not be used, 2 wrong use.\n";

const char* const kWantListHelp =
    "Usage: vellora-utility [--dir DIR] --want-list[=NAME]\n"
    "Without NAME, says which catalog is the want list: the catalog WANTS unless\n"
    "another was chosen. With NAME, chooses the catalog NAME (it must exist); the\n"
    "choice is kept in QUIRAN.WNT in the catalog directory.\n"
    "The lookup (--find, and option F on the screen) marks the want list's entries\n"
    "WANTED and the others OWNED.\n"
    "Exit status: 0 done, 1 the catalog does not exist or the choice could not be\n"
    "written, 2 wrong use.\n";

const char* const kLendHelp =
    "Usage: vellora-utility [--dir DIR] --lend ENTRY --to NAME [--date DATE] [--due DATE]\n"
    "                       [--note TEXT] [--catalog NAME]\n"
    "Records that entry ENTRY of the current catalog (or of the catalog NAME) is lent\n"
    "to the borrower NAME on DATE (default today), due back on the due date when one\n"
    "is given. Dates are written YYYY-MM-DD. The entry must be in use and not on loan.\n"
    "The loan is one line added to NAME.LON beside the catalog, synced to the disk\n"
    "before the command says it is done.\n"
    "Exit status: 0 lent, 1 refused or the catalog could not be used, 2 wrong use.\n";

const char* const kReturnHelp =
    "Usage: vellora-utility [--dir DIR] --return ENTRY [--date DATE] [--catalog NAME]\n"
    "Records that entry ENTRY of the current catalog (or of the catalog NAME) came\n"
    "back on DATE (YYYY-MM-DD, default today).\n"
    "Exit status: 0 returned, 1 refused (not on loan) or the catalog could not be\n"
    "used, 2 wrong use.\n";

const char* const kLoansHelp =
    "Usage: vellora-utility [--dir DIR] --loans [--overdue] [--borrower NAME] [--csv]\n"
    "                       [--catalog NAME]\n"
    "Lists the entries of the current catalog (or of the catalog NAME) that are on\n"
    "loan: entry number, catalog number, title, the day of the loan, the due date,\n"
    "OVERDUE when that date has passed, and the borrower.\n"
    "  --overdue        only the loans whose due date has passed\n"
    "  --borrower NAME  only the loans to borrowers whose name holds NAME (case,\n"
    "                   blanks and punctuation ignored)\n"
    "  --csv            CSV (entry,catalog_number,title,borrower,lent,due,overdue,note)\n"
    "Exit status: 0 done (with or without loans), 1 the catalog could not be read,\n"
    "2 wrong use.\n";

const char* const kHistoryHelp =
    "Usage: vellora-utility [--dir DIR] --history ENTRY [--catalog NAME]\n"
    "Lists every loan and return of entry ENTRY of the current catalog (or of the\n"
    "catalog NAME), oldest first, with their dates.\n"
    "Exit status: 0 done, 1 the catalog could not be read, 2 wrong use.\n";

namespace {

// Accepts plain digits only, so a sign, a blank or an empty text gives no value. Leading zeros are
// allowed: 007 is entry 7, but 0 is refused.
std::optional<uint32_t> EntryNumberOf(const std::string& s) {
  // Eight digits give at most 99999999, far below the limit of 32 bits, so the sum in the loop
  // cannot wrap round before the range is tested.
  if (s.empty() || s.size() > 8) return std::nullopt;
  uint32_t v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(ch - '0');
  }
  if (v < 1 || v > storage::catalog::kMaxEntryNumber) return std::nullopt;
  return v;
}

// A date that was not given is no error: the function succeeds and leaves `date` empty, and
// whoever uses it decides on a default.
bool DateOf(const std::string& option, const std::optional<std::string>& text,
            std::optional<Date>& date, std::string& error) {
  if (!text) return true;
  date = ParseDate(*text);
  if (!date) {
    error = "--" + option + " wants a date YYYY-MM-DD, not \"" + Printable(*text) + "\"";
    return false;
  }
  return true;
}

// Returns 2 for a text that cannot be searched for, before any catalog is opened, and 1 when
// nothing is found or no catalog can be read.
int RunFind(const PathResolver& paths, const LookupCommandLine& cmd) {
  std::optional<std::string> text = Cp437Of(cmd.text);
  if (!text) {
    Message("THE TEXT HOLDS A CHARACTER THAT NO CATALOG CAN HOLD.");
    return 2;
  }
  // Blanks and punctuation do not count in the comparison, so a text such as "?!" folds to nothing
  // and is refused here.
  if (FoldedLookupText(*text).empty()) {
    Message("THE TEXT HOLDS NO LETTER OR DIGIT TO LOOK FOR.");
    return 2;
  }
  try {
    CatalogLocks locks(paths);
    Lookup lookup(paths, locks);
    std::vector<std::string> named;
    // A catalog named twice is searched once, or its entries would be listed twice. SameCatalog
    // compares the names, and the first mention keeps its place in the order.
    for (const std::string& file : cmd.catalogs)
      if (std::none_of(named.begin(), named.end(),
                       [&](const std::string& n) { return SameCatalog(n, file); }))
        named.push_back(file);
    lookup.Load(named.empty() ? CatalogsInDirectory(paths) : named, false);
    // A catalog that was left out is reported but does not stop the search; the command gives up
    // only when none remains.
    for (const std::string& m : lookup.leftOut()) Message(m);
    if (lookup.catalogs().empty()) {
      Message("NO CATALOG TO LOOK IN.");
      return 1;
    }
    const std::vector<LookupHit> hits = lookup.Find(*text, cmd.deleted);
    // With --csv the listing is written even without a hit, so a program reading it goes through
    // the same path; the plain listing is skipped. Calling front() relies on the test above that
    // there is at least one catalog.
    if (!hits.empty() || cmd.csv) {
      OutputFile out("-", lookup.catalogs().front().catalog);
      WriteLookupListing(lookup, hits, cmd.csv, Today(),
                         [&](std::string_view piece) { out.Write(piece); });
      out.Commit();
    }
    if (hits.empty()) Message("NOTHING FOUND.");
    return hits.empty() ? 1 : 0;
  } catch (const CatalogProblem& e) {
    Message(e.what());
  } catch (const PlatformError& e) {
    Message(e.what());
  }
  // Reached only after one of the exceptions above has been reported.
  return 1;
}

// The catalog a command names (empty: the current one), which must have its
// data file, held under its lock.
CatalogAccess Named(const std::string& catalogFileName) {
  CatalogAccess a{.words = CatalogAccess::Words::kReport, .needsDataFile = true};
  a.catalogFileName = catalogFileName;
  return a;
}

// Works on two catalogs at once: RunOnCatalog opens and locks the source, and the body opens and
// locks the target before anything is changed.
int RunMove(const PathResolver& paths, uint32_t entry, const std::string& fromFile,
            const std::string& toFile) {
  return RunOnCatalog(paths, Named(fromFile), [&](const Catalog& from) {
    const Catalog to = OpenNamedCatalog(paths, toFile);
    CatalogLocks locks(paths);
    // The source's lock is already held by RunOnCatalog, so it is handed to `locks` as held, and
    // only the target's has still to be taken.
    locks.Adopt(from.names().catalogFileName);
    // When another program has the target, the command ends here with both catalogs as they were.
    if (!locks.Hold(to.names())) {
      Message(storage::CatalogInUseText(to.names()));
      return 1;
    }
    // Asked before the move, while the entry is still in use in the source.
    for (const std::string& f : FieldsNotKept(from, entry, to))
      Message("NO FIELD AT LEVEL " + to.levelName + " OF " + to.names().catalogName + " FOR " + f +
              "; IT STAYS IN THE DELETED ENTRY OF " + from.names().catalogName + ".");
    MoveReport r = MoveEntry(from, entry, to);
    Message(r.message);
    // Trouble with the index keys is reported beside the result but does not alter the exit
    // status, which follows `done` alone.
    if (!r.keyProblem.empty()) Message(r.keyProblem);
    return r.done ? 0 : 1;
  });
}

// An empty name asks which catalog is the want list; a data file name chooses a new one.
int RunWantList(const PathResolver& paths, const std::string& catalogFileName) {
  try {
    if (catalogFileName.empty()) {
      const std::string wants = WantListFileName(paths);
      struct stat st;
      // A want list that does not exist yet is a normal answer: it is noted after the name and the
      // status stays 0.
      const bool there = ::stat(paths.Resolve(wants).c_str(), &st) == 0;
      std::printf("%s%s\n", CatalogNameOf(wants).c_str(), there ? "" : " (NO SUCH CATALOG YET)");
      return 0;
    }
    struct stat st;
    // Tested before the choice is written, so a mistyped name leaves the earlier choice in force.
    if (::stat(paths.Resolve(catalogFileName).c_str(), &st) != 0) {
      Message("THERE IS NO CATALOG " + CatalogNameOf(catalogFileName) + " (NO " + catalogFileName +
              "); NOTHING CHANGED.");
      return 1;
    }
    ChooseWantList(paths, catalogFileName);
    Message("THE WANT LIST IS NOW " + CatalogNameOf(catalogFileName) + ".");
    return 0;
  } catch (const CatalogProblem& e) {
    Message(e.what());
  } catch (const PlatformError& e) {
    Message(e.what());
  }
  return 1;
}

// A listing into a pipe is written in pieces of hundreds of kilobytes: a
// pipe larger than the usual 64K takes each in fewer steps, with fewer
// waits for the reader. Only asked for; a pipe that stays small still works.
void WidenPipe(int fd) {
  constexpr int kWide = 1 << 20;
  struct stat st;
  // Standard output may just as well be a file or a terminal, which have no pipe size to change.
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  const int now = ::fcntl(fd, F_GETPIPE_SZ);
  // F_SETPIPE_SZ can also shrink a pipe, so one that already holds 1 MiB or more is left alone.
  // The result is ignored because the system may refuse the size, for instance above the limit for
  // ordinary users.
  if (now >= 0 && now < kWide) (void)::fcntl(fd, F_SETPIPE_SZ, kWide);
}

// Serves the four loan commands, which all need one catalog under its lock: --lend and --return
// add a record, --loans and --history only read the loan book.
int RunLoans(const PathResolver& paths, const LookupCommandLine& cmd) {
  // Looking at the first name is enough, since CheckLookupCommand refuses a second --catalog for
  // these commands. An empty name stands for the current catalog.
  const std::string catalog = cmd.catalogs.empty() ? std::string() : cmd.catalogs.front();
  return RunOnCatalog(paths, Named(catalog), [&](const Catalog& c) {
    // Read once, so a listing that runs past midnight judges all loans by the same day.
    const Date today = Today();
    switch (cmd.kind) {
      case Kind::kLend:
      case Kind::kReturn: {
        // A missing --date becomes today, while a missing --due is passed on as missing: such a
        // loan has no due date.
        LoanResult r =
            cmd.kind == Kind::kLend
                ? RecordLoan(c, cmd.entry, cmd.to, cmd.date.value_or(today), cmd.due, cmd.note)
                : RecordReturn(c, cmd.entry, cmd.date.value_or(today));
        Message(r.message);
        return r.done() ? 0 : 1;
      }
      case Kind::kLoans:
      case Kind::kHistory: {
        const LoanBook book = LoanBook::Read(c);
        OutputFile out("-", c);
        if (cmd.kind == Kind::kLoans) WidenPipe(STDOUT_FILENO);
        if (cmd.kind == Kind::kLoans)
          WriteLoansText(c, book, cmd.filter, today, cmd.csv,
                         [&](std::string_view piece) { out.Write(piece); });
        else
          out.Write(HistoryText(book, cmd.entry));
        out.Commit();
        return 0;
      }
      default: break;
    }
    // No kind that RunLookupCommand sends here gets this far; a kind added there without a case
    // above would end as wrong use.
    return 2;
  });
}

}  // namespace

// Only stores the text and therefore cannot fail; whether it is a usable number or name is decided
// in CheckLookupCommand. --loans has no value of its own to store.
void TakeLookupCommand(Kind kind, const std::string& name, const std::string& value,
                       LookupCommandLine& c) {
  c.kind = kind;
  c.command = name;
  if (kind == Kind::kFind) c.text = value;
  if (kind == Kind::kWantList) c.wantList = value;
  if (kind == Kind::kMove || kind == Kind::kLend || kind == Kind::kReturn || kind == Kind::kHistory)
    c.entryText = value;
}

// On failure `file` keeps its old content, so callers may use it only after true.
bool TakeCatalogName(const std::string& option, const std::string& typed, std::string& file,
                     std::string& error) {
  std::optional<std::string> name = CatalogFileNameOf(typed);
  if (!name) {
    error = "--" + option + ": \"" + Printable(typed) + "\" is not a catalog's name";
    return false;
  }
  file = *name;
  return true;
}

// Converts in place and stops at the first problem, so `error` describes one fault. Call it once:
// afterwards `to` (for a move) and `wantList` hold data file names, and a second call would read
// those as typed names. `from` is not converted here and must already be a data file name when
// RunMove gets it.
bool CheckLookupCommand(LookupCommandLine& c, std::string& error) {
  if (c.kind == Kind::kNone) return true;
  // Only the lookup goes through several catalogs; the others would use the first and silently
  // pass over the rest.
  if (c.kind != Kind::kFind && c.catalogs.size() > 1) {
    error = "--" + c.command + " works on one catalog: --catalog goes once";
    return false;
  }
  // The kinds are listed besides the test for a text so that an empty value, as in --lend "", is
  // refused too instead of leaving `entry` at 0.
  if (!c.entryText.empty() || c.kind == Kind::kMove || c.kind == Kind::kLend ||
      c.kind == Kind::kReturn || c.kind == Kind::kHistory) {
    std::optional<uint32_t> n = EntryNumberOf(c.entryText);
    if (!n) {
      error = "--" + c.command + " wants an entry number from 1 to " +
              std::to_string(storage::catalog::kMaxEntryNumber) + ", not \"" +
              Printable(c.entryText) + "\"";
      return false;
    }
    c.entry = *n;
  }
  if (c.kind == Kind::kFind && c.text.empty()) {
    error = "--find wants a text to look for";
    return false;
  }
  // Only for a move is `to` a catalog; for --lend it is the borrower's name and stays as typed.
  if (c.kind == Kind::kMove) {
    std::string file;
    if (!TakeCatalogName("to", c.to, file, error)) return false;
    c.to = file;
  }
  // An empty name is left empty, because RunWantList takes it as the question which catalog is the
  // want list.
  if (c.kind == Kind::kWantList && !c.wantList.empty()) {
    std::string file;
    if (!TakeCatalogName("want-list", c.wantList, file, error)) return false;
    c.wantList = file;
  }
  // The second date is read only if the first was good, so its message cannot replace the first
  // one's.
  return DateOf("date", c.dateText, c.date, error) && DateOf("due", c.dueText, c.due, error);
}

// Expects a command line that CheckLookupCommand has accepted. With no command there is nothing to
// run, and the result is 2.
int RunLookupCommand(const PathResolver& paths, const LookupCommandLine& c) {
  switch (c.kind) {
    case Kind::kFind: return RunFind(paths, c);
    case Kind::kWantList: return RunWantList(paths, c.wantList);
    case Kind::kMove: return RunMove(paths, c.entry, c.from, c.to);
    case Kind::kLend:
    case Kind::kReturn:
    case Kind::kLoans:
    case Kind::kHistory: return RunLoans(paths, c);
    case Kind::kNone: break;
  }
  return 2;
}

}  // namespace vellora::toolbox
