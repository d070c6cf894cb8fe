// The utilities program's table of commands and what it drives.
#include "utility/cli/commands.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <string_view>

#include "toolbox/backup.h"
#include "toolbox/catalogs.h"
#include "utility/cli/index_commands.h"
#include "utility/cli/readonly_commands.h"
#include "utility/cli/safety_commands.h"

namespace vellora::toolbox {

namespace {

using Group = CommandGroup;

// How often commands of a group may be given.
enum class Repeat {
  kAny,      // any of them, any number of times
  kOneKind,  // one of them (again and again)
  kOnce,     // one of them, once
};

// The groups in the order in which they speak when commands of two of them
// are given: the first one given says that it goes alone.
struct GroupRule {
  Group group;
  Repeat repeat;
  // What a second command of a kOnce or kOneKind group is told; null for
  // "--A and --B cannot be combined".
  const char* again;
};
const GroupRule kGroups[] = {
    {Group::kSafety, Repeat::kOnce, nullptr},
    {Group::kImport, Repeat::kOnce, "--import-csv goes once"},
    {Group::kLabels, Repeat::kAny, nullptr},
    {Group::kIndex, Repeat::kAny, nullptr},
    // Its own rules say which of its commands and modifiers go together.
    {Group::kLookup, Repeat::kAny, nullptr},
    {Group::kReports, Repeat::kOneKind,
     "--export-csv, --export-html, --duplicates and --stats go one at a time"},
};

// One long option: a command, or a modifier of the command named `with`.
struct CommandOption {
  const char* name;
  const char* value;  // the value's name in the help, or null for none
  const char* help;
  bool valueOptional;
  Group group;
  // For a modifier, the command it goes with, or several with "|" between
  // them.
  const char* with;
  // Takes the value; false with `error` set when it is wrong.
  bool (*take)(const std::string& value, Commands& c, std::string& error);
  // The command's own --help text, or null.
  std::string (*details)();
  // What an empty value is told, or null when it may be empty; the help of
  // the command follows when `detailsOnMissing`, else where to read more.
  const char* missing;
  bool detailsOnMissing;
};

// A file name; "--help" typed in its place asks for the command's help.
bool TakeFile(const std::string& value, std::string& file, Commands& c) {
  if (value == "--help")
    c.help = true;
  else
    file = value;
  return true;
}

bool TakeSafety(const std::string& value, Commands& c, const char* name) {
  c.safety = name;
  c.safetyArg = value;
  return true;
}

bool TakeReport(const std::string& value, Commands& c, const char* name) {
  c.report = name;
  return c.report == "stats" || TakeFile(value, c.reportFile, c);
}

// The lookup's, the want list's, the move's and the loans' options, read by
// their own rules (utility/cli/lookup_commands), which also say what goes
// with what: their modifiers go with several of their commands, so `with`
// names only the first.
#define LOOKUP_TAKE(option)                                          \
  [](const std::string& v, Commands& c, std::string& error) {        \
    const bool taken = TakeLookupOption(option, v, c.lookup, error); \
    c.help = c.help || c.lookup.help;                                \
    return taken;                                                    \
  }
#define LOOKUP_COMMAND(option, value, help, optional)                            \
  {                                                                              \
    option, value, help, optional, Group::kLookup, nullptr, LOOKUP_TAKE(option), \
        [] { return std::string(LookupHelpFor(option)); }, nullptr, false        \
  }
#define LOOKUP_MODIFIER(option, value, help, with) \
  { option, value, help, false, Group::kLookup, with, LOOKUP_TAKE(option), nullptr, nullptr, false }

const CommandOption kCommands[] = {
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
     Group::kReports, "export-csv|export-html",
     [](const std::string&, Commands& c, std::string&) { return c.deleted = true; }, nullptr,
     nullptr, false},
    {"duplicates", "[FILE]",
     "report entries held twice, to NAME-DUPLICATES.DOC,\nFILE or - (standard output)", true,
     Group::kReports, nullptr,
     [](const std::string& v, Commands& c, std::string&) { return TakeReport(v, c, "duplicates"); },
     [] { return std::string(kDuplicatesHelp); }, nullptr, false},
    {"stats", nullptr, "counts and values of the collection", false, Group::kReports, nullptr,
     [](const std::string& v, Commands& c, std::string&) { return TakeReport(v, c, "stats"); },
     [] { return std::string(kStatsHelp); }, nullptr, false},
    {"csv", nullptr, "with --stats: as CSV rows", false, Group::kReports, "stats",
     [](const std::string&, Commands& c, std::string&) { return c.csv = true; }, nullptr, nullptr,
     false},
    {"import-csv", "FILE",
     "append the entries of a CSV file (this program's\nexport, or a Discogs collection export; - "
     "for\nstandard input)",
     false, Group::kImport, nullptr,
     [](const std::string& v, Commands& c, std::string&) {
       c.import.given = true;
       return TakeFile(v, c.import.file, c);
     },
     [] { return std::string(kImportHelp); },
     "--import-csv needs a file name (- for standard input)", false},
    {"dry-run", nullptr, "with --import-csv: report, write nothing", false, Group::kImport,
     "import-csv",
     [](const std::string&, Commands& c, std::string&) { return c.import.options.dryRun = true; },
     nullptr, nullptr, false},
    {"skip-bad", nullptr, "with --import-csv: leave refused rows out", false, Group::kImport,
     "import-csv",
     [](const std::string&, Commands& c, std::string&) { return c.import.options.skipBad = true; },
     nullptr, nullptr, false},
    {"backup-first", nullptr, "with --import-csv: write a snapshot first", false, Group::kImport,
     "import-csv",
     [](const std::string&, Commands& c, std::string&) { return c.import.backupFirst = true; },
     nullptr, nullptr, false},
    LOOKUP_COMMAND("find", "TEXT",
                   "list the entries of every catalog whose catalog\nnumber, title or artist "
                   "holds TEXT (case, blanks\nand punctuation ignored); with --catalog NAME\n"
                   "(repeated), --csv, --deleted",
                   false),
    LOOKUP_COMMAND("want-list", "[NAME]", "say which catalog is the want list, or choose\nNAME",
                   true),
    LOOKUP_COMMAND("move", "ENTRY",
                   "with --from NAME --to NAME: move an entry into\nanother catalog", false),
    LOOKUP_COMMAND("lend", "ENTRY",
                   "with --to NAME [--date DATE] [--due DATE]\n[--note TEXT]: record a loan",
                   false),
    LOOKUP_COMMAND("return", "ENTRY", "[--date DATE]: record that it came back", false),
    LOOKUP_COMMAND("loans", nullptr, "list the entries on loan; --overdue, --borrower\nNAME, --csv",
                   false),
    LOOKUP_COMMAND("history", "ENTRY", "list an entry's loans and returns", false),
    LOOKUP_MODIFIER("catalog", "NAME",
                    "with the commands above: the catalog NAME in place\nof the current one; "
                    "with --export-html and --find\nit may be repeated",
                    "find"),
    LOOKUP_MODIFIER("from", "NAME", "with --move: the catalog the entry leaves", "move"),
    LOOKUP_MODIFIER("to", "NAME", "with --move: the catalog it goes to; with --lend:\nthe borrower",
                    "move"),
    LOOKUP_MODIFIER("date", "DATE", "with --lend, --return: the day (YYYY-MM-DD),\ndefault today",
                    "lend"),
    LOOKUP_MODIFIER("due", "DATE", "with --lend: the day it is due back", "lend"),
    LOOKUP_MODIFIER("note", "TEXT", "with --lend: a note", "lend"),
    LOOKUP_MODIFIER("overdue", nullptr, "with --loans: only those past their due date", "loans"),
    LOOKUP_MODIFIER("borrower", "NAME", "with --loans: only those to borrowers named so", "loans"),
};

#undef LOOKUP_MODIFIER
#undef LOOKUP_COMMAND
#undef LOOKUP_TAKE

const CommandOption* Find(const std::string& name) {
  for (const CommandOption& o : kCommands)
    if (name == o.name) return &o;
  return nullptr;
}

// The command of group `g` given first, or null.
const CommandOption* FirstOf(const Commands& c, Group g) {
  for (const std::string& name : c.given)
    if (const CommandOption* o = Find(name); o && o->group == g && !o->with) return o;
  return nullptr;
}

// "--a", "--a and --b", "--a, --b and --c"
std::string NameList(const std::vector<const CommandOption*>& rows) {
  std::string out;
  for (size_t i = 0; i < rows.size(); ++i)
    out += (i == 0                 ? ""
            : i + 1 == rows.size() ? " and "
                                   : ", ") +
           std::string("--") + rows[i]->name;
  return out;
}

// What a group given with another is told.
std::string AloneText(const GroupRule& rule, const Commands& c) {
  std::vector<const CommandOption*> rows;
  for (const CommandOption& o : kCommands)
    if (o.group == rule.group && !o.with) rows.push_back(&o);
  if (rule.group == Group::kLookup)
    return std::string("--") + FirstOf(c, rule.group)->name + " goes without the other functions";
  // A group whose commands go one at a time names the one given.
  if (rows.size() > 1 && rule.repeat != Repeat::kAny)
    return std::string("--") + FirstOf(c, rule.group)->name + " runs on its own";
  return NameList(rows) + (rows.size() == 1 ? " goes" : " go") + " without the other functions";
}

bool Given(const Commands& c, std::string_view name) {
  return std::find(c.given.begin(), c.given.end(), name) != c.given.end();
}

// The commands a modifier goes with.
std::vector<std::string> CommandsOf(const CommandOption& modifier) {
  std::vector<std::string> out;
  std::string_view with = modifier.with;
  for (size_t from = 0;;) {
    size_t bar = with.find('|', from);
    out.emplace_back(with.substr(from, bar == std::string_view::npos ? bar : bar - from));
    if (bar == std::string_view::npos) return out;
    from = bar + 1;
  }
}

// A modifier given without its command, for the group's check.
bool CheckModifiers(const Commands& c, Group g, std::string& error) {
  // One that goes with several commands is told all of them.
  for (const CommandOption& o : kCommands) {
    if (o.group != g || !o.with || !Given(c, o.name)) continue;
    const std::vector<std::string> with = CommandsOf(o);
    if (with.size() < 2 ||
        std::any_of(with.begin(), with.end(), [&](const std::string& w) { return Given(c, w); }))
      continue;
    error = std::string("--") + o.name + " goes with --" + with.front();
    for (size_t i = 1; i < with.size(); ++i) error += " or --" + with[i];
    return false;
  }
  for (const CommandOption& command : kCommands) {
    if (command.group != g || command.with) continue;
    std::vector<const CommandOption*> modifiers;
    bool stray = false;
    for (const CommandOption& o : kCommands) {
      if (!o.with || CommandsOf(o).size() > 1 || command.name != std::string(o.with)) continue;
      modifiers.push_back(&o);
      stray = stray || Given(c, o.name);
    }
    if (stray && !Given(c, command.name)) {
      error = NameList(modifiers) + (modifiers.size() == 1 ? " goes" : " go") + " with --" +
              command.name;
      return false;
    }
  }
  return true;
}

// The value a command was given, as the table took it.
bool ValueMissing(const CommandOption& o, const Commands& c) {
  const std::string name = o.name;
  if (name == "restore") return c.safety == "restore" && c.safetyArg.empty();
  if (name == "export-csv" || name == "export-html")
    return c.report == name && c.reportFile.empty();
  if (name == "import-csv") return c.import.given && c.import.file.empty();
  return false;
}

int RunCommands(const Commands& c, const PathResolver& paths) {
  if (c.safety == "check") return RunCheckCommand(paths);
  if (c.safety == "repair") return RunRepairCommand(paths);
  if (c.safety == "backup") return RunBackupCommand(paths, c.safetyArg);
  if (c.safety == "restore") return RunRestoreCommand(paths, c.safetyArg);
  if (c.import.given) return ImportCommand(paths, c.import, BackupBeforeImport);
  if (c.lookup.kind != LookupCommandLine::Kind::kNone) return RunLookupCommand(paths, c.lookup);
  if (c.labels.given()) return RunLabelCommands(c.labels, paths);
  if (c.report == "export-csv") return ExportCommand(paths, c.reportFile, c.deleted);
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
  // --csv and --deleted are the lookup's own once one of its commands is
  // given.
  // --catalog, repeated, is the web page's when it is given without them.
  bool lookup = false, page = false;
  for (const auto& [name, value] : opts.extra) {
    lookup = lookup || IsLookupCommand(name);
    page = page || name == "export-html";
  }
  for (const auto& [name, value] : opts.extra) {
    if (lookup && IsLookupModifier(name) && Find(name)->group != Group::kLookup) {
      if (!TakeLookupOption(name, value, c.lookup, error)) return false;
      continue;
    }
    if (page && !lookup && name == "catalog") {
      std::optional<std::string> file = CatalogFileNameOf(value);
      if (!file) {
        error = "--catalog: \"" + Printable(value) + "\" is not a catalog's name";
        return false;
      }
      c.catalogs.push_back(*file);
      continue;
    }
    const CommandOption* o = Find(name);
    if (!o) continue;
    if (!o->with) {
      const GroupRule& rule =
          *std::find_if(std::begin(kGroups), std::end(kGroups),
                        [&](const GroupRule& r) { return r.group == o->group; });
      const CommandOption* earlier = FirstOf(c, o->group);
      if (earlier &&
          (rule.repeat == Repeat::kOnce || (rule.repeat == Repeat::kOneKind && earlier != o))) {
        error = rule.again ? rule.again
                           : std::string("--") + earlier->name + " and --" + o->name +
                                 " cannot be combined";
        return false;
      }
    }
    if (!o->take(value, c, error)) return false;
    c.given.push_back(name);
  }
  return true;
}

std::string CommandLineSummary() {
  std::string s;
  for (const CommandOption& c : kCommands)
    s += std::string(s.empty() ? "" : " ") + "[--" + c.name +
         (c.value ? std::string(" ") + c.value : "") + "]";
  return s;
}

std::string HelpText() {
  std::string text = UsageLine(kProgramName, CommandLineSummary()) +
                     "The library utilities of the record collection catalog. Without a\n"
                     "command it shows its screen and starts the catalog again when left;\n"
                     "with one it works without the screen and ends.\n\n"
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
  const bool help = opts.help || c.help;
  // A command's own help, and its value and modifiers checked, group by
  // group; then the program's help and version.
  for (Group g : {Group::kSafety, Group::kImport, Group::kReports, Group::kLookup}) {
    const CommandOption* command = FirstOf(c, g);
    if (help && command && command->details) {
      std::cout << command->details();
      return 0;
    }
    if (command && command->missing && ValueMissing(*command, c)) {
      std::cerr << kProgramName << ": " << command->missing << "\n"
                << (command->detailsOnMissing ? command->details() : TryHelpText(kProgramName));
      return 2;
    }
    std::string error;
    if (g != Group::kLookup && !CheckModifiers(c, g, error)) {
      std::cerr << kProgramName << ": " << error << "\n" << TryHelpText(kProgramName);
      return 2;
    }
  }
  if (help) {
    std::cout << HelpText();
    return 0;
  }
  if (opts.version) {
    std::cout << VersionText(kProgramName);
    return 0;
  }
  std::string error;
  if (!CheckCatalogDirectory(opts, error)) {
    std::cerr << kProgramName << ": " << error << "\n";
    return 2;
  }
  LookupCommandLine lookup = c.lookup;
  if (!CheckLookupCommand(lookup, error)) {
    std::cerr << kProgramName << ": " << error << "\n" << TryHelpText(kProgramName);
    return 2;
  }
  if (!c.any() && lookup.given.empty()) return -1;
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
  Commands checked = c;
  checked.lookup = lookup;
  return RunCommands(checked, MakeResolver(opts));
}

}  // namespace vellora::toolbox
