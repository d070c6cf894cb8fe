// The two programs' command lines as a user meets them: help, version,
// refusals with the program's own name and exit status 2, and the option
// lists of --help, the manual pages and the bash completions agreeing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness/catalog_seed.h"
#include "harness/processes.h"

namespace vellora::test {
namespace {

const std::string kCatalog = VELLORA_BUILD_DIR "/vellora";
const std::string kUtility = VELLORA_BUILD_DIR "/utility";
const std::string kGenerator = VELLORA_BUILD_DIR "/gen_catalog";
const std::string kSource = VELLORA_SOURCE_DIR;

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(CommandLine, EachProgramAnswersInItsOwnName) {
  TempDir empty;
  const std::string dir = empty.path.string();
  struct Case {
    std::string program;
    std::vector<std::string> args;
    int status;
    std::string starts;  // what the output begins with
  } cases[] = {
      {kCatalog, {"--help"}, 0, "Usage: vellora [OPTION]...\n"},
      {kCatalog, {"-h"}, 0, "Usage: vellora [OPTION]...\n"},
      {kCatalog, {"--vers"}, 0, "vellora " VELLORA_VERSION "\n\nMIT License\n"},
      {kUtility, {"--he"}, 0, "Usage: vellora-utility [OPTION]... [COMMAND]\nThe library"},
      {kUtility, {"--version"}, 0, "vellora-utility " VELLORA_VERSION "\n\nMIT License\n"},
      {kCatalog, {"--bogus"}, 2, "vellora: unknown option --bogus\nTry 'vellora --help'"},
      {kCatalog, {"--", "--help"}, 2, "vellora: unexpected argument --help\n"},
      {kCatalog, {"--dir"}, 2, "vellora: option --dir needs a value\n"},
      {kCatalog, {"-C", dir + "/missing"}, 2, "vellora: the catalog directory " + dir},
      // Wrong use: what was wrong, the short usage and where to read more.
      {kUtility,
       {"--bogus"},
       2,
       "vellora-utility: unknown option --bogus\nUsage: vellora-utility [OPTION]... [COMMAND]\n"
       "Try 'vellora-utility --help' for more information.\n"},
      {kUtility, {"--index", "maybe"}, 2, "vellora-utility: --index wants on or off\n"},
      {kUtility,
       {"--dir=" + dir + "/missing", "--rebuild"},
       2,
       "vellora-utility: the catalog directory " + dir},
      {kUtility, {"--dir", dir, "--rebuild"}, 1, "vellora-utility: the catalog MUSIC does not"},
      // No terminal here: the screen cannot start, and says so in its name.
      {kUtility, {"--dir", dir}, 1, "vellora-utility: standard input and output must be"},
      {kCatalog, {"--dir", dir}, 1, "vellora: standard input and output must be"},
      // The tests' generator, pointed at a folder that is not there.
      {kGenerator,
       {dir + "/missing", "10"},
       1,
       "gen_catalog: " + dir + "/missing: no such folder\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{c.program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(testing::PrintToString(argv));
    ToolResult r = RunTool(argv, true);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_EQ(r.output.substr(0, c.starts.size()), c.starts) << r.output;
  }
}

// The option names a help text lists: "-C, --dir=DIR" gives -C and --dir.
std::set<std::string> HelpOptions(const std::string& help) {
  std::set<std::string> names;
  std::regex line(R"(^ +(-[A-Za-z])?(, )? *(--[a-z][a-z-]*))");
  std::istringstream in(help);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (!std::regex_search(l, m, line)) continue;
    if (m[1].matched) names.insert(m[1]);
    names.insert(m[3]);
  }
  return names;
}

// The options of a help text that take a value: "--dir=DIR", "--find TEXT",
// "--backup [DIR]".
std::set<std::string> HelpOptionsWithValues(const std::string& help) {
  std::set<std::string> names;
  std::regex line(R"(^ +(-[A-Za-z], )? *(--[a-z][a-z-]*)[ =][\[A-Za-z])");
  std::istringstream in(help);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_search(l, m, line)) names.insert(m[2]);
  }
  return names;
}

// What the bash completion offers for `words` (the last one being completed),
// run as bash-completion runs it: the script sourced, COMP_WORDS and
// COMP_CWORD set, the function called; in the directory `cwd` when given.
std::vector<std::string> Complete(const std::string& script, const std::string& function,
                                  const std::string& words, const std::string& cwd = "") {
  ToolResult r =
      RunTool({"bash", "--norc", "-c",
               (cwd.empty() ? "" : "cd '" + cwd + "' && ") + ". '" + script + "'; COMP_WORDS=(" +
                   words + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); " + function +
                   "; printf '%s\\n' \"${COMPREPLY[@]}\""});
  std::vector<std::string> out;
  std::istringstream in(r.output);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

TEST(CommandLine, HelpManualAndCompletionListTheSameOptions) {
  struct Program {
    std::string binary, page, completion, function;
  } programs[] = {
      {kCatalog, "vellora.1", "vellora", "_vellora"},
      {kUtility, "vellora-utility.1", "vellora-utility", "_vellora_utility"},
  };
  for (const Program& p : programs) {
    SCOPED_TRACE(p.page);
    ToolResult help = RunTool({p.binary, "--help"});
    ASSERT_EQ(help.status, 0);
    std::set<std::string> documented = HelpOptions(help.output);
    EXPECT_TRUE(documented.count("--dir") && documented.count("-C") && documented.count("--help"))
        << help.output;

    const std::string script = kSource + "/completion/" + p.completion;
    std::vector<std::string> offered = Complete(script, p.function, p.completion + " -");
    EXPECT_EQ(std::set<std::string>(offered.begin(), offered.end()), documented);
    // In the place of a value it offers values, never the option names.
    const std::set<std::string> withValues = HelpOptionsWithValues(help.output);
    EXPECT_TRUE(withValues.count("--dir")) << help.output;
    for (const std::string& name : withValues)
      for (const std::string& value :
           Complete(script, p.function, p.completion + " " + name + " ''"))
        EXPECT_NE(value.rfind('-', 0), 0u) << name << " is completed with " << value;

    // Every option is described in the manual page, where roff escapes
    // its dashes; a name must not be read as the start of a longer one.
    std::string page = ReadText(kSource + "/man/" + p.page);
    for (const std::string& name : documented) {
      std::string roff = std::regex_replace(name, std::regex("-"), R"(\\-)");
      EXPECT_TRUE(std::regex_search(page, std::regex(roff + R"((?![a-z]|\\-))")))
          << name << " is not in " << p.page;
    }
  }
  // Values: directories after --dir, in both spellings; on and off after --index.
  TempDir d;
  const std::string base = d.path.string() + "/";
  std::filesystem::create_directory(base + "records");
  for (const std::string& words :
       {"vellora --dir '" + base + "rec'", "vellora --dir = '" + base + "rec'",
        "vellora -C '" + base + "rec'"})
    EXPECT_EQ(Complete(kSource + "/completion/vellora", "_vellora", words),
              std::vector<std::string>{base + "records"})
        << words;
  EXPECT_EQ(Complete(kSource + "/completion/vellora-utility", "_vellora_utility",
                     "vellora-utility --index ''"),
            (std::vector<std::string>{"on", "off"}));
  // Catalogs after --catalog: the data files of the catalog directory named.
  for (const char* name : {"JAZZ.DAT", "JAZZ.FRC", "WANTS.DAT"})
    std::ofstream(base + "records/" + name) << "";
  EXPECT_EQ(Complete(kSource + "/completion/vellora-utility", "_vellora_utility",
                     "vellora-utility -C '" + base + "records' --catalog ''"),
            (std::vector<std::string>{"JAZZ", "WANTS"}));
  EXPECT_EQ(Complete(kSource + "/completion/vellora-utility", "_vellora_utility",
                     "vellora-utility --dir = '" + base + "records' --catalog W"),
            (std::vector<std::string>{"WANTS"}));
}

// Every command and modifier with --help after it, before it or in the
// place of its value: its own help, or the program's, on standard output
// with status 0; nothing else is done (no file named --help is written).
TEST(CommandLine, HelpWhereverItStands) {
  TempDir d;
  const std::string dir = d.path.string();
  const std::string help = RunTool({kUtility, "--help"}).output;
  const std::set<std::string> own = HelpOptions(help.substr(0, help.find("\nOptions:\n")));
  ASSERT_TRUE(own.count("--export-csv") && own.count("--check") && own.count("--lend")) << help;
  for (const std::string& name : own) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{name, "--help"}, {"--help", name}}) {
      std::vector<std::string> argv{kUtility, "--dir", dir};
      argv.insert(argv.end(), args.begin(), args.end());
      SCOPED_TRACE(testing::PrintToString(args));
      ToolResult out = RunTool(argv), both = RunTool(argv, true);
      EXPECT_EQ(out.status, 0) << both.output;
      EXPECT_EQ(both.output, out.output);  // nothing on standard error
      const std::string first = out.output.substr(0, out.output.find('\n'));
      EXPECT_TRUE(out.output == help || (first.rfind("Usage: vellora-utility ", 0) == 0 &&
                                         first.find(name) != std::string::npos))
          << out.output;
    }
  }
  // The commands with a help of their own give it, whatever else is given.
  for (const char* name :
       {"--check", "--repair", "--backup", "--restore", "--export-csv", "--export-html",
        "--duplicates", "--stats", "--import-csv", "--find", "--lend"}) {
    const std::string own = RunTool({kUtility, name, "--help"}).output;
    EXPECT_EQ(own.rfind(std::string("Usage: vellora-utility [--dir DIR] ") + name, 0), 0u) << own;
    EXPECT_EQ(RunTool({kUtility, "--help", "--deleted", name}).output, own) << name;
  }
  // After a command's value, and in the place of a modifier's.
  EXPECT_EQ(RunTool({kUtility, "--export-csv", dir + "/out.csv", "--help"}).output,
            RunTool({kUtility, "--export-csv", "--help"}).output);
  EXPECT_EQ(RunTool({kUtility, "--lend", "1", "--to", "--help"}).output,
            RunTool({kUtility, "--lend", "--help"}).output);
  EXPECT_TRUE(std::filesystem::is_empty(d.path));
}

// The completion of each kind of value, in a catalog directory holding
// the catalog JAZZ (the current one), MUSIC and WANTS, snapshots, a file
// and a folder; and a second catalog directory.
TEST(Completion, OffersWhatEachValueIs) {
  TempDir d;
  const std::filesystem::path base = d.path / "cats", other = d.path / "other";
  for (const auto& folder : {base / "BACKUP", base / "notes", other / "BACKUP"})
    std::filesystem::create_directories(folder);
  SettingsSeed{.catalogFileName = "JAZZ.DAT"}.WriteTo(base);
  for (const auto& file :
       {base / "JAZZ.DAT", base / "MUSIC.DAT", base / "wants.dat", base / "in.csv",
        base / "BACKUP" / "JAZZ-20260101-120000.TAR",
        base / "BACKUP" / "JAZZ-20260102-120000-2.TAR",
        base / "BACKUP" / "MUSIC-20260101-120000.TAR", base / "BACKUP" / "JAZZ-SNAPSHOT-QXWZ.TMP",
        other / "MUSIC.DAT", other / "BACKUP" / "MUSIC-20250101-000000.TAR"})
    std::ofstream(file) << "x";
  const std::string o = other.string();
  const std::vector<std::string> jazzSnapshots = {"BACKUP/JAZZ-20260101-120000.TAR",
                                                  "BACKUP/JAZZ-20260102-120000-2.TAR"};
  const struct {
    std::string words;  // after the program's name; the last is completed
    std::vector<std::string> offered;
  } cases[] = {
      // Files where a file is asked for, in both spellings of a value.
      {"--import-csv ''",
       {"BACKUP", "JAZZ.DAT", "MUSIC.DAT", "QUIRAN.FRC", "in.csv", "notes", "wants.dat"}},
      {"--import-csv i", {"in.csv"}},
      {"--export-csv = n", {"notes"}},
      {"--export-html i", {"in.csv"}},
      {"--duplicates = i", {"in.csv"}},
      {"--duplicates i", {"in.csv"}},
      // A value that may be left out, and an option in its place.
      {"--duplicates --cs", {"--csv"}},
      {"--backup --ch", {"--check"}},
      // Folders alone for a folder.
      {"--backup ''", {"BACKUP", "notes"}},
      {"--backup = n", {"notes"}},
      {"--dir n", {"notes"}},
      // The current catalog's snapshots; other files once none is left.
      {"--restore ''", jazzSnapshots},
      {"--restore = B", jazzSnapshots},
      {"--restore BACKUP/JAZZ-20260102", {"BACKUP/JAZZ-20260102-120000-2.TAR"}},
      {"--restore n", {"notes"}},
      {"--dir '" + o + "' --restore ''", {o + "/BACKUP/MUSIC-20250101-000000.TAR"}},
      {"-C" + o + " --restore ''", {o + "/BACKUP/MUSIC-20250101-000000.TAR"}},
      // Catalog names where a catalog is named.
      {"--catalog ''", {"JAZZ", "MUSIC", "WANTS"}},
      {"--find x --catalog w", {"WANTS"}},
      {"--from = j", {"JAZZ"}},
      {"--want-list ''", {"JAZZ", "MUSIC", "WANTS"}},
      {"--dir = '" + o + "' --catalog ''", {"MUSIC"}},
      {"--move 1 --from jazz --to m", {"MUSIC"}},
      {"--lend 1 --to ''", {}},  // a borrower
      // The few words a value can be.
      {"--index ''", {"off", "on"}},
      {"--index = of", {"off"}},
      // Nothing for a free text, a number or a date, nor for an operand.
      {"--find ''", {}},
      {"--note ''", {}},
      {"--lend ''", {}},
      {"--date ''", {}},
      {"--label ''", {}},
      {"MU", {}},
      {"--re", {"--rebuild", "--repair", "--restore", "--return"}},
      {"--stats --c", {"--catalog", "--check", "--csv"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    std::vector<std::string> offered =
        Complete(kSource + "/completion/vellora-utility", "_vellora_utility",
                 "vellora-utility " + c.words, base.string());
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, c.offered);
  }
}

TEST(ManualPages, RenderWithoutWarnings) {
  ASSERT_TRUE(OnPath("groff")) << "groff is not installed; scripts/deps installs it for the tests";
  for (const char* page : {"vellora.1", "vellora-utility.1"}) {
    ToolResult r = RunTool({"groff", "-ww", "-z", "-man", kSource + "/man/" + page}, true);
    EXPECT_EQ(r.status, 0) << page;
    EXPECT_EQ(r.output, "") << page;
  }
}

}  // namespace
}  // namespace vellora::test
