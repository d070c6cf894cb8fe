// The utilities program's table of commands and what it drives.
#include "utility/cli/commands.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <string_view>
#include <utility>

#include "platform/error.h"
#include "toolbox/backup.h"
#include "utility/cli/index_commands.h"
#include "utility/cli/readonly_commands.h"
#include "utility/cli/safety_commands.h"

namespace vellora::toolbox {

namespace {

using Group = CommandGroup;
using Kind = LookupCommandLine::Kind;

// How often commands of a group may be given.
enum class Repeat {
  kAny,      // any of them, any number of times
  kOneKind,  // one of them (again and again)
  kOnce,     // one of them, once
};

// The groups in the order in which they speak when commands of two of them
// are given: the first one given says that it goes alone. In the texts,
// %1 stands for the command of the group given first and %2 for the one
// given after it.
struct GroupRule {
  Group group;
  Repeat repeat;
  // What a second command of a kOnce or kOneKind group is told.
  const char* again;
  // What the group's command is told when another group's is given; null
  // for "--A runs on its own" in a group whose commands go one at a time,
  // else "--A and --B go without the other functions".
  const char* alone;
  // Its modifiers are shared among its commands: one given without any of
  // them is told the group's commands that take modifiers ("--due goes
  // with --find, ... or --history") rather than its command and that
  // command's modifiers ("--dry-run, --skip-bad and --backup-first go with
  // --import-csv"); one given with another of the group's commands is told
  // that it does not go with that one.
  bool modifiersShared;
};
const GroupRule kGroups[] = {
    {Group::kSafety, Repeat::kOnce, "%1 and %2 cannot be combined", nullptr, false},
    {Group::kImport, Repeat::kOnce, "%1 and %2 cannot be combined", nullptr, false},
    {Group::kLabels, Repeat::kAny, nullptr, nullptr, false},
    {Group::kIndex, Repeat::kAny, nullptr, nullptr, false},
    {Group::kLookup, Repeat::kOnce, "%1 and %2 go one at a time",
     "%1 goes without the other functions", true},
    {Group::kReports, Repeat::kOneKind,
     "--export-csv, --export-html, --duplicates and --stats go one at a time", nullptr, false},
};

// One long option: a command, or a modifier of the commands named in `with`.
struct CommandOption {
  const char* name;
  const char* value;  // the value's name in the help, or null for none
  const char* help;
  bool valueOptional;
  // A modifier's is the group it belongs to, whose commands it is told
  // when given without them (see StrayText).
  Group group;
  // For a modifier, the commands it goes with, separated by blanks.
  const char* with;
  // Takes the value; false with `error` set when it is wrong.
  bool (*take)(const std::string& value, Commands& c, std::string& error);
  // The command's own --help text, or null.
  std::string (*details)();
  // What an empty value is told, or null when it may be empty; the help of
  // the command follows when `detailsOnMissing`, else where to read more.
  const char* missing;
  bool detailsOnMissing;
  // For a command, the modifiers it cannot go without, separated by blanks.
  const char* needs = nullptr;
};

bool TakeSafety(const std::string& value, Commands& c, const char* name) {
  c.safety = name;
  c.safetyArg = value;
  return true;
}

bool TakeReport(const std::string& value, Commands& c, const char* name) {
  c.report = name;
  if (c.report != "stats") c.reportFile = value;
  return true;
}

bool TakeText(const std::string& value, std::string& field) {
  field = value;
  return true;
}

// A command of the lookup, the want list, moves and loans: its value goes
// to c.lookup.
#define LOOKUP_COMMAND(option, kind, value, help, optional, details, needs) \
  {                                                                         \
    option, value, help, optional, Group::kLookup, nullptr,                 \
        [](const std::string& v, Commands& c, std::string&) {               \
          TakeLookupCommand(Kind::kind, option, v, c.lookup);               \
          return true;                                                      \
        },                                                                  \
        [] { return std::string(details); }, nullptr, false, needs          \
  }

constexpr CommandOption kCommands[] = {
    {"rebuild", nullptr, "rebuild the current catalog's three indexes", false, Group::kIndex,
     nullptr, [](const std::string&, Commands& c, std::string&) { return c.rebuild = true; },
     nullptr, nullptr, false},
    {"index", "on|off", "switch the index feature (on needs the indexes)", false, Group::kIndex,
     nullptr,
     [](const std::string& v, Commands& c, std::string& error) {
       if (v != "on" && v != "off") {
         error = "--index wants on or off";
         return false;
       }
       c.index = v == "on" ? 1 : 0;
       return true;
     },
     nullptr, nullptr, false},
    {"label", "NAME=TEXT",
     "set a field label, cut to its width (NAME= gives the\n"
     "standard one); NAME is a field as --labels lists it\n"
     "or its standard label; the option may be repeated",
     false, Group::kLabels, nullptr,
     [](const std::string& v, Commands& c, std::string& error) {
       return TakeLabelValue(v, c.labels, error);
     },
     nullptr, nullptr, false},
    {"labels", nullptr, "list the field labels with their widths", false, Group::kLabels, nullptr,
     [](const std::string&, Commands& c, std::string&) { return c.labels.list = true; }, nullptr,
     nullptr, false},
    {"check", nullptr, "report what is wrong with the current catalog", false, Group::kSafety,
     nullptr,
     [](const std::string& v, Commands& c, std::string&) { return TakeSafety(v, c, "check"); },
     [] { return SafetyHelp("check"); }, nullptr, false},
    {"repair", nullptr, "back it up, then mend what can be mended", false, Group::kSafety, nullptr,
     [](const std::string& v, Commands& c, std::string&) { return TakeSafety(v, c, "repair"); },
     [] { return SafetyHelp("repair"); }, nullptr, false},
    {"backup", "[DIR]", "write a snapshot of it (default: BACKUP beside it)", true, Group::kSafety,
     nullptr,
     [](const std::string& v, Commands& c, std::string&) { return TakeSafety(v, c, "backup"); },
     [] { return SafetyHelp("backup"); }, nullptr, false},
    {"restore", "SNAPSHOT", "put a snapshot back (the files replaced are saved\nfirst)", true,
     Group::kSafety, nullptr,
     [](const std::string& v, Commands& c, std::string&) { return TakeSafety(v, c, "restore"); },
     [] { return SafetyHelp("restore"); }, "--restore wants a snapshot", true},
    {"export-csv", "FILE", "write the entries as CSV to FILE (- for standard\noutput)", false,
     Group::kReports, nullptr,
     [](const std::string& v, Commands& c, std::string&) { return TakeReport(v, c, "export-csv"); },
     [] { return std::string(kExportHelp); },
     "--export-csv needs a file name (- for standard output)", false},
    {"export-html", "FILE",
     "write the entries as one web page to FILE (- for\nstandard output), searched and sorted "
     "in any\nbrowser, offline",
     false, Group::kReports, nullptr,
     [](const std::string& v, Commands& c, std::string&) {
       return TakeReport(v, c, "export-html");
     },
     [] { return std::string(kExportHtmlHelp); },
     "--export-html needs a file name (- for standard output)", false},
    {"deleted", nullptr, "with --export-csv or --export-html: the deleted\nentries too", false,
     Group::kReports, "export-csv export-html find",
     [](const std::string&, Commands& c, std::string&) {
       return c.deleted = c.lookup.deleted = true;
     },
     nullptr, nullptr, false},
    {"for-spreadsheet", nullptr, "with --export-csv: guard formula-like cells", false,
     Group::kReports, "export-csv",
     [](const std::string&, Commands& c, std::string&) { return c.forSpreadsheet = true; }, nullptr,
     nullptr, false},
    {"duplicates", "[FILE]",
     "report entries held twice, to NAME-DUPLICATES.DOC,\nFILE or - (standard output)", true,
     Group::kReports, nullptr,
     [](const std::string& v, Commands& c, std::string&) { return TakeReport(v, c, "duplicates"); },
     [] { return std::string(kDuplicatesHelp); }, nullptr, false},
    {"stats", nullptr, "counts and values of the collection", false, Group::kReports, nullptr,
     [](const std::string& v, Commands& c, std::string&) { return TakeReport(v, c, "stats"); },
     [] { return std::string(kStatsHelp); }, nullptr, false},
    {"csv", nullptr, "with --stats: as CSV rows", false, Group::kReports, "stats find loans",
     [](const std::string&, Commands& c, std::string&) { return c.csv = c.lookup.csv = true; },
     nullptr, nullptr, false},
    {"import", "FILE",
     "append the entries of a file: CSV (this program's\nexport, a Discogs export, a "
     "spreadsheet) or the\nXML of Tellico, GCstar, CLZ Music or Data Crow\n(- for standard input)",
     false, Group::kImport, nullptr,
     [](const std::string& v, Commands& c, std::string&) {
       c.import.given = true;
       c.import.file = v;
       return true;
     },
     [] { return std::string(kImportHelp); }, "--import needs a file name (- for standard input)",
     false},
    {"import-csv", "FILE", "the same, the file read as CSV whatever it holds", false,
     Group::kImport, nullptr,
     [](const std::string& v, Commands& c, std::string&) {
       c.import.given = true;
       c.import.options.csvOnly = true;
       c.import.file = v;
       return true;
     },
     [] { return ImportCsvHelp(); },
     "--import-csv needs a file name (- for standard input)", false},
    {"map", "COLUMN=FIELD",
     "with --import: the file's COLUMN goes to FIELD\n(COLUMN= drops it); may be repeated", false,
     Group::kImport, "import import-csv",
     [](const std::string& v, Commands& c, std::string& error) {
       return TakeColumnMap(v, c.import.options, error);
     },
     nullptr, nullptr, false},
    {"tracks", nullptr, "with --import: one entry for each track", false, Group::kImport,
     "import import-csv",
     [](const std::string&, Commands& c, std::string&) { return c.import.options.tracks = true; },
     nullptr, nullptr, false},
    {"delimiter", "C", "with --import: the CSV separator (, ; or tab)", false, Group::kImport,
     "import import-csv",
     [](const std::string& v, Commands& c, std::string& error) {
       return TakeDelimiter(v, c.import.options, error);
     },
     nullptr, nullptr, false},
    {"level", "LEVEL",
     "with --import: the level of a catalog it creates\n(COLLECTOR, ADVANCED, PROFESSIONAL)", false,
     Group::kImport, "import import-csv",
     [](const std::string& v, Commands& c, std::string& error) {
       return TakeLevel(v, c.import.options, error);
     },
     nullptr, nullptr, false},
    {"keep-numbers", nullptr, "with --import: keep entry numbers past a gap", false,
     Group::kImport, "import import-csv",
     [](const std::string&, Commands& c, std::string&) {
       return c.import.options.keepNumbers = true;
     },
     nullptr, nullptr, false},
    {"dry-run", nullptr, "with --import: report, write nothing", false, Group::kImport,
     "import import-csv",
     [](const std::string&, Commands& c, std::string&) { return c.import.options.dryRun = true; },
     nullptr, nullptr, false},
    {"skip-bad", nullptr, "with --import: leave refused rows out", false, Group::kImport,
     "import import-csv",
     [](const std::string&, Commands& c, std::string&) { return c.import.options.skipBad = true; },
     nullptr, nullptr, false},
    {"backup-first", nullptr, "with --import: write a snapshot first", false, Group::kImport,
     "import import-csv",
     [](const std::string&, Commands& c, std::string&) { return c.import.backupFirst = true; },
     nullptr, nullptr, false},
    LOOKUP_COMMAND("find", kFind, "TEXT",
                   "list the entries of every catalog whose catalog\nnumber, title or artist "
                   "holds TEXT (case, blanks\nand punctuation ignored); with --catalog NAME\n"
                   "(repeated), --csv, --deleted",
                   false, kFindHelp, nullptr),
    LOOKUP_COMMAND("want-list", kWantList, "[NAME]",
                   "say which catalog is the want list, or choose\nNAME", true, kWantListHelp,
                   nullptr),
    LOOKUP_COMMAND("move", kMove, "ENTRY",
                   "with --from NAME --to NAME: move an entry into\nanother catalog", false,
                   kMoveHelp, "from to"),
    LOOKUP_COMMAND("lend", kLend, "ENTRY",
                   "with --to NAME [--date DATE] [--due DATE]\n[--note TEXT]: record a loan", false,
                   kLendHelp, "to"),
    LOOKUP_COMMAND("return", kReturn, "ENTRY", "[--date DATE]: record that it came back", false,
                   kReturnHelp, nullptr),
    LOOKUP_COMMAND("loans", kLoans, nullptr,
                   "list the entries on loan; --overdue, --borrower\nNAME, --csv", false,
                   kLoansHelp, nullptr),
    LOOKUP_COMMAND("history", kHistory, "ENTRY", "list an entry's loans and returns", false,
                   kHistoryHelp, nullptr),
    {"catalog", "NAME",
     "with the commands above: the catalog NAME in place\nof the current one; "
     "with --export-html and --find\nit may be repeated",
     false, Group::kLookup, "export-html find lend return loans history",
     [](const std::string& v, Commands& c, std::string& error) {
       std::string file;
       if (!TakeCatalogName("catalog", v, file, error)) return false;
       c.catalogs.push_back(file);
       c.lookup.catalogs.push_back(file);
       return true;
     },
     nullptr, nullptr, false},
    {"from", "NAME", "with --move: the catalog the entry leaves", false, Group::kLookup, "move",
     [](const std::string& v, Commands& c, std::string& error) {
       return TakeCatalogName("from", v, c.lookup.from, error);
     },
     nullptr, nullptr, false},
    {"to", "NAME", "with --move: the catalog it goes to; with --lend:\nthe borrower", false,
     Group::kLookup, "move lend",
     [](const std::string& v, Commands& c, std::string&) { return TakeText(v, c.lookup.to); },
     nullptr, nullptr, false},
    {"date", "DATE", "with --lend, --return: the day (YYYY-MM-DD),\ndefault today", false,
     Group::kLookup, "lend return",
     [](const std::string& v, Commands& c, std::string&) {
       c.lookup.dateText = v;
       return true;
     },
     nullptr, nullptr, false},
    {"due", "DATE", "with --lend: the day it is due back", false, Group::kLookup, "lend",
     [](const std::string& v, Commands& c, std::string&) {
       c.lookup.dueText = v;
       return true;
     },
     nullptr, nullptr, false},
    {"note", "TEXT", "with --lend: a note", false, Group::kLookup, "lend",
     [](const std::string& v, Commands& c, std::string&) { return TakeText(v, c.lookup.note); },
     nullptr, nullptr, false},
    {"overdue", nullptr, "with --loans: only those past their due date", false, Group::kLookup,
     "loans",
     [](const std::string&, Commands& c, std::string&) {
       return c.lookup.filter.overdueOnly = true;
     },
     nullptr, nullptr, false},
    {"borrower", "NAME", "with --loans: only those to borrowers named so", false, Group::kLookup,
     "loans",
     [](const std::string& v, Commands& c, std::string&) {
       return TakeText(v, c.lookup.filter.borrower);
     },
     nullptr, nullptr, false},
};

#undef LOOKUP_COMMAND

constexpr const CommandOption* RowNamed(std::string_view name) {
  for (const CommandOption& o : kCommands)
    if (name == o.name) return &o;
  return nullptr;
}

const CommandOption* Find(const std::string& name) { return RowNamed(name); }

// Calls each(name) for the blank-separated names of `list` (a `with` or a
// `needs`) while it returns true; returns how many it was called for, or -1
// when one returned false.
template <typename Each>
constexpr int EachName(const char* list, Each each) {
  int count = 0;
  for (std::string_view rest = list ? list : ""; !rest.empty();) {
    const size_t end = std::min(rest.find(' '), rest.size());
    if (end > 0 && !each(rest.substr(0, end))) return -1;
    count += end > 0;
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return count;
}

// Checked as the program is built: a modifier goes with one command or
// more, each named by its row, and a command needs only modifiers that go
// with it.
constexpr bool TableHolds() {
  for (const CommandOption& o : kCommands) {
    auto isCommand = [](std::string_view n) { return RowNamed(n) && !RowNamed(n)->with; };
    if (o.with && EachName(o.with, isCommand) < 1) return false;
    auto goesWithIt = [&](std::string_view n) {
      const CommandOption* m = RowNamed(n);
      return m && m->with &&
             EachName(m->with, [&](std::string_view c) { return c != o.name; }) == -1;
    };
    if (EachName(o.needs, goesWithIt) < 0 || (o.needs && o.with)) return false;
  }
  return true;
}
static_assert(TableHolds(), "a `with` or `needs` of the table names no command or modifier");

const GroupRule& RuleOf(Group g) {
  return *std::find_if(std::begin(kGroups), std::end(kGroups),
                       [&](const GroupRule& r) { return r.group == g; });
}

// The rows a blank-separated list of names (a `with`, a `needs`) names.
std::vector<const CommandOption*> Rows(const char* names) {
  std::vector<const CommandOption*> rows;
  EachName(names, [&](std::string_view n) {
    rows.push_back(RowNamed(n));
    return true;
  });
  return rows;
}

bool Given(const Commands& c, const char* name) {
  return std::find(c.given.begin(), c.given.end(), name) != c.given.end();
}

// The modifiers that go with `command`.
std::vector<const CommandOption*> ModifiersOf(const CommandOption& command) {
  std::vector<const CommandOption*> rows;
  for (const CommandOption& o : kCommands) {
    const std::vector<const CommandOption*> with = Rows(o.with);
    if (std::find(with.begin(), with.end(), &command) != with.end()) rows.push_back(&o);
  }
  return rows;
}

// The command of group `g` given first, or null.
const CommandOption* FirstOf(const Commands& c, Group g) {
  for (const std::string& name : c.given)
    if (const CommandOption* o = Find(name); o && o->group == g && !o->with) return o;
  return nullptr;
}

// "--a", "--a and --b", "--a, --b and --c" (or "or").
std::string NameList(const std::vector<const CommandOption*>& rows, const char* last = " and ") {
  std::string out;
  for (size_t i = 0; i < rows.size(); ++i)
    out += (i == 0 ? "" : i + 1 == rows.size() ? last : ", ") + std::string("--") + rows[i]->name;
  return out;
}

// A group's text with %1 and %2 filled in.
std::string Fill(std::string text, const std::string& first, const std::string& second = "") {
  for (const auto& [mark, by] : {std::pair{"%1", &first}, std::pair{"%2", &second}})
    for (size_t at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + by->size()))
      text.replace(at, 2, *by);
  return text;
}

// What a group given with another is told.
std::string AloneText(const GroupRule& rule, const Commands& c) {
  const std::string first = std::string("--") + FirstOf(c, rule.group)->name;
  if (rule.alone) return Fill(rule.alone, first);
  std::vector<const CommandOption*> rows;
  for (const CommandOption& o : kCommands)
    if (o.group == rule.group && !o.with) rows.push_back(&o);
  // A group whose commands go one at a time names the one given.
  if (rows.size() > 1 && rule.repeat != Repeat::kAny) return first + " runs on its own";
  return NameList(rows) + (rows.size() == 1 ? " goes" : " go") + " without the other functions";
}

// What a modifier given without any of the commands it goes with is told:
// those commands; for a modifier of a group that shares its modifiers,
// all of that group's commands that take modifiers, while a group that
// only borrows a modifier (the lookup's --csv) is not named. One command
// alone is named with all of its modifiers.
std::string StrayText(const CommandOption& modifier) {
  std::vector<const CommandOption*> commands;
  auto add = [&](const CommandOption* o) {
    if (std::find(commands.begin(), commands.end(), o) == commands.end()) commands.push_back(o);
  };
  for (const CommandOption* command : Rows(modifier.with)) {
    if (!RuleOf(command->group).modifiersShared) {
      add(command);
    } else if (command->group == modifier.group) {
      for (const CommandOption& o : kCommands)
        if (!o.with && o.group == command->group && !ModifiersOf(o).empty()) add(&o);
    }
  }
  if (commands.size() == 1 && !RuleOf(commands.front()->group).modifiersShared) {
    const std::vector<const CommandOption*> modifiers = ModifiersOf(*commands.front());
    return NameList(modifiers) + (modifiers.size() == 1 ? " goes" : " go") + " with --" +
           commands.front()->name;
  }
  return std::string("--") + modifier.name + " goes with " + NameList(commands, " or ");
}

// Each modifier given goes with a command given, and each command given
// has the modifiers it needs.
bool CheckModifiers(const Commands& c, std::string& error) {
  for (const std::string& name : c.given) {
    const CommandOption& m = *Find(name);
    if (!m.with) continue;
    const std::vector<const CommandOption*> commands = Rows(m.with);
    if (std::any_of(commands.begin(), commands.end(),
                    [&](const CommandOption* o) { return Given(c, o->name); }))
      continue;
    // Given with another command of a group that shares its modifiers, one
    // of which it goes with, it names that command.
    for (const std::string& other : c.given) {
      const CommandOption& o = *Find(other);
      if (!o.with && RuleOf(o.group).modifiersShared &&
          std::any_of(commands.begin(), commands.end(),
                      [&](const CommandOption* k) { return k->group == o.group; })) {
        error = "--" + name + " does not go with --" + other;
        return false;
      }
    }
    error = StrayText(m);
    return false;
  }
  for (const std::string& name : c.given)
    for (const CommandOption* needed : Rows(Find(name)->needs))
      if (!Given(c, needed->name)) {
        error = "--" + name + " needs --" + needed->name;
        return false;
      }
  return true;
}

// Whether a command that wants a value was given an empty one.
bool ValueMissing(const CommandOption& o, const ProgramOptions& opts) {
  return std::any_of(opts.extra.begin(), opts.extra.end(), [&](const auto& given) {
    return given.first == o.name && given.second.empty();
  });
}

int RunCommands(const Commands& c, const PathResolver& paths) {
  if (c.safety == "check") return RunCheckCommand(paths);
  if (c.safety == "repair") return RunRepairCommand(paths);
  if (c.safety == "backup") return RunBackupCommand(paths, c.safetyArg);
  if (c.safety == "restore") return RunRestoreCommand(paths, c.safetyArg);
  if (c.import.given) return ImportCommand(paths, c.import, BackupBeforeImport);
  if (c.lookup.kind != Kind::kNone) return RunLookupCommand(paths, c.lookup);
  if (c.labels.given()) return RunLabelCommands(c.labels, paths);
  if (c.report == "export-csv")
    return ExportCommand(paths, c.reportFile, c.deleted, c.forSpreadsheet);
  if (c.report == "export-html")
    return ExportHtmlCommand(paths, c.reportFile, c.deleted, c.catalogs);
  if (c.report == "duplicates") return DuplicatesCommand(paths, c.reportFile);
  if (c.report == "stats") return StatsCommand(paths, c.csv);
  return RunIndexCommands(paths, c.rebuild, c.index);
}

}  // namespace

bool Commands::Has(CommandGroup g) const { return FirstOf(*this, g) != nullptr; }

std::vector<ExtraOption> CommandOptions() {
  std::vector<ExtraOption> list;
  for (const CommandOption& c : kCommands)
    list.push_back({c.name, c.value != nullptr, c.valueOptional});
  return list;
}

bool ParseCommands(const ProgramOptions& opts, Commands& c, std::string& error) {
  // "--help" in the place of a value asks for help, as it does anywhere
  // else; then only the names given count, to choose the help shown.
  c.help = std::any_of(opts.extra.begin(), opts.extra.end(),
                       [](const auto& given) { return given.second == "--help"; });
  const bool help = opts.help || c.help;
  for (const auto& [name, value] : opts.extra) {
    const CommandOption* o = Find(name);
    if (!o) continue;
    if (!o->with && !help) {
      const GroupRule& rule = RuleOf(o->group);
      const CommandOption* earlier = FirstOf(c, o->group);
      if (earlier &&
          (rule.repeat == Repeat::kOnce || (rule.repeat == Repeat::kOneKind && earlier != o))) {
        error = Fill(rule.again, std::string("--") + earlier->name, std::string("--") + o->name);
        return false;
      }
    }
    if (!help && !o->take(value, c, error)) return false;
    c.given.push_back(name);
  }
  return true;
}

std::string UsageText() { return UsageLine(kProgramName, "[COMMAND]"); }

std::string HelpText() {
  std::string text = UsageText() +
                     "The library utilities of the record collection catalog. Without a\n"
                     "command it shows its screen and starts the catalog again when left;\n"
                     "with one it works without the screen and ends. --help given with a\n"
                     "command (before it, after it or as its value) describes that command.\n\n"
                     "Commands:\n";
  for (const CommandOption& c : kCommands) {
    std::string left =
        std::string("      --") + c.name + (c.value ? std::string(" ") + c.value : "");
    std::string help = c.help;
    for (size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1))
      help.insert(at + 1, std::string(29, ' '));
    text += left + std::string(left.size() < 29 ? 29 - left.size() : 1, ' ') + help + "\n";
  }
  return text + "\nOptions:\n" + OptionsHelp() +
         "\nExit status: 0 done, 1 a command failed, 2 a wrong command line. See\n"
         "vellora-utility(1).\n";
}

int RunCommandLine(const ProgramOptions& opts, const Commands& c) {
  // Help, wherever --help stands: the first command given that has help
  // of its own, else the program's.
  if (opts.help || c.help) {
    for (const std::string& name : c.given)
      if (const CommandOption* o = Find(name); !o->with && o->details) {
        std::cout << o->details();
        return 0;
      }
    std::cout << HelpText();
    return 0;
  }
  if (opts.version) {
    std::cout << VersionText(kProgramName);
    return 0;
  }
  for (const std::string& name : c.given) {
    const CommandOption& o = *Find(name);
    if (o.missing && ValueMissing(o, opts)) {
      std::cerr << kProgramName << ": " << o.missing << "\n"
                << (o.detailsOnMissing ? o.details() : TryHelpText(kProgramName));
      return 2;
    }
  }
  std::string error;
  if (!CheckModifiers(c, error)) {
    std::cerr << kProgramName << ": " << error << "\n" << TryHelpText(kProgramName);
    return 2;
  }
  if (!CheckCatalogDirectory(opts, error)) {
    std::cerr << kProgramName << ": " << error << "\n";
    return 2;
  }
  Commands checked = c;
  if (!CheckLookupCommand(checked.lookup, error)) {
    std::cerr << kProgramName << ": " << error << "\n" << TryHelpText(kProgramName);
    return 2;
  }
  if (!c.any()) return -1;
  // Commands of two groups: the first group given in the rules' order says
  // that it goes alone.
  int groups = 0;
  for (const GroupRule& rule : kGroups) groups += c.Has(rule.group);
  if (groups > 1)
    for (const GroupRule& rule : kGroups)
      if (c.Has(rule.group)) {
        std::cerr << kProgramName << ": " << AloneText(rule, c) << "\n";
        return 2;
      }
  // A failure a command did not take up itself ends it with its message:
  // what it was writing is dropped whole on the way out.
  try {
    return RunCommands(checked, MakeResolver(opts));
  } catch (const CatalogProblem& e) {
    Message(e.what());
  } catch (const PlatformError& e) {
    Message(e.what());
  } catch (const std::exception& e) {
    Message(FailureText(e));
  }
  return 1;
}

}  // namespace vellora::toolbox
