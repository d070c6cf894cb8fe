// The platform options on the command line: catalog directory, drive
// mappings and the printer, and handing them on to the utilities program.
#include "app/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellora {
namespace {

// ParseOptions fills opts and error in place, and ok holds what it returned. A refused command
// line is judged by error alone.
struct Parsed {
  bool ok;
  ProgramOptions opts;
  std::string error;
};

// The utilities program's own options, as it passes them.
const std::vector<ExtraOption> kCommands = {{"rebuild", false}, {"index", true}};

// Takes args by value because the strings must be writable and must outlive the call: argv holds
// bare pointers into them. The program name goes in first, since inserting after the pointers were
// taken could move the strings.
Parsed Parse(std::vector<std::string> args, const std::vector<ExtraOption>& extra = {}) {
  args.insert(args.begin(), "vellora");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // The null ends the array as it does for main. The count passed on comes from args, so the null
  // is not counted: two arguments give a count of 3 and four pointers.
  argv.push_back(nullptr);
  Parsed p;
  p.ok = ParseOptions(static_cast<int>(args.size()), argv.data(), p.opts, p.error, extra);
  return p;
}

using Extra = std::vector<std::pair<std::string, std::string>>;

// The defaults in Case are what a command line without that option must leave behind, so a row
// lists values up to the last one that differs. A repeated --dir keeps the last value, while extra
// keeps repeats in the order given.
TEST(ParseOptions, AcceptsTheGnuSpellings) {
  struct Case {
    std::vector<std::string> args;
    std::string dir = ".";
    std::string printerFile = "";
    std::string printerCommand = "";
    std::map<char, std::string> drives = {};
    bool help = false;
    bool version = false;
    Extra extra = {};
  } cases[] = {
      {{"--dir", "/cat"}, "/cat"},
      {{"--dir=/cat"}, "/cat"},
      {{"-C", "/cat"}, "/cat"},
      {{"-C/cat"}, "/cat"},
      {{"--di", "/cat"}, "/cat"},
      {{"--dir", "--help"}, "--help"},  // a value is taken as it stands
      {{"--dir", "/a", "--dir", "/b"}, "/b"},
      {{"--printer", "/p.txt"}, ".", "/p.txt"},
      {{"--printer=/p.txt", "--print-c", "lp -d x"}, ".", "/p.txt", "lp -d x"},
      {{"--dri", "a=/floppy", "--drive=B=/b"}, ".", "", "", {{'A', "/floppy"}, {'B', "/b"}}},
      {{"--"}},
      {{"-h"}, ".", "", "", {}, true},
      {{"--he"}, ".", "", "", {}, true},
      // Help asked for first: an option's value left out after it does not
      // matter, and the program's own option is still named.
      {{"--help", "--dir"}, ".", "", "", {}, true},
      {{"-h", "--index"}, ".", "", "", {}, true, false, {{"index", ""}}},
      {{"--vers", "--"}, ".", "", "", {}, false, true},
      {{"--reb", "--index=on", "--dir", "/c", "--index", "off"},
       "/c",
       "",
       "",
       {},
       false,
       false,
       {{"rebuild", ""}, {"index", "on"}, {"index", "off"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // The utilities program's options are known in each row, which is what lets --reb resolve to
    // rebuild.
    Parsed p = Parse(c.args, kCommands);
    // A fatal check: it leaves the test at the first refused row, because the options of a refused
    // line mean nothing.
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.opts.dir, c.dir);
    EXPECT_EQ(p.opts.printerFile, c.printerFile);
    EXPECT_EQ(p.opts.printerCommand, c.printerCommand);
    EXPECT_EQ(p.opts.drives, c.drives);
    EXPECT_EQ(p.opts.help, c.help);
    EXPECT_EQ(p.opts.version, c.version);
    EXPECT_EQ(p.opts.extra, c.extra);
  }
}

// Abbreviations are reported under the full name they resolve to, so --di without a value
// complains about --dir. An ambiguous one is reported as typed, with its candidates.
TEST(ParseOptions, RefusesWhatItCannotUseAndSaysWhy) {
  struct Case {
    std::vector<std::string> args;
    // The start of the message, not always the whole of it.
    const char* error;
    bool commands = false;  // with the utilities program's options
  } cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--bogus=1"}, "unknown option --bogus"},
      {{"-x"}, "unknown option -x"},
      {{"--d=/cat"}, "option --d is ambiguous (--dir, --drive)"},
      {{"--dir"}, "option --dir needs a value"},
      {{"--di"}, "option --dir needs a value"},
      {{"-C"}, "option -C needs a value"},
      {{"--help=yes"}, "option --help takes no value"},
      {{"--he=yes"}, "option --help takes no value"},
      {{"--", "--help"}, "unexpected argument --help"},
      {{"MUSIC"}, "unexpected argument MUSIC"},
      {{"--drive", "A"}, "--drive wants LETTER=DIR"},
      {{"--drive", "AB=/x"}, "--drive wants LETTER=DIR"},
      {{"--drive=1=/x"}, "--drive wants LETTER=DIR"},
      {{"--print-timeout", "0"}, "--print-timeout wants a whole number of seconds"},
      {{"--print-timeout", "-5"}, "--print-timeout wants a whole number of seconds"},
      {{"--print-t", "2.5"}, "--print-timeout wants a whole number of seconds"},
      {{"--print-timeout=86401"}, "--print-timeout wants a whole number of seconds"},
      {{"--print-timeout", "99999999999999999999"}, "--print-timeout wants a whole number"},
      {{"--print-timeout="}, "--print-timeout wants a whole number of seconds"},
      {{"--print"}, "option --print is ambiguous (--printer, --print-command, --print-timeout)"},
      {{"--rebuild"}, "unknown option --rebuild"},
      {{"--index"}, "option --index needs a value", true},
      {{"--rebuild=now"}, "option --rebuild takes no value", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Parsed p = Parse(c.args, c.commands ? kCommands : std::vector<ExtraOption>{});
    EXPECT_FALSE(p.ok);
    // Cuts the message to the length expected, so a row may stop early, as the one with twenty
    // nines does after "whole number".
    EXPECT_EQ(p.error.substr(0, std::string(c.error).size()), c.error) << p.error;
  }
}

TEST(ChoosePrinter, AFileBeatsACommandWhichIsSplitIntoArguments) {
  ProgramOptions o;
  o.printerCommand = "lp -d office";
  PrinterDestination cmd = ChoosePrinter(o);
  EXPECT_EQ(cmd.kind, PrinterDestination::Kind::Command);
  EXPECT_EQ(cmd.argv, (std::vector<std::string>{"lp", "-d", "office"}));
  // The command stays set, so the second choice has both to pick from.
  o.printerFile = "/tmp/out.txt";
  PrinterDestination file = ChoosePrinter(o);
  EXPECT_EQ(file.kind, PrinterDestination::Kind::File);
  EXPECT_EQ(file.path, "/tmp/out.txt");
}

TEST(PassThroughArguments, TheUtilitiesProgramParsesBackTheSameOptions) {
  // The folder name holds a space, to show that a value travels as one argument and is not split.
  // The drives come in lower case and out of order, and are compared as parsed.
  Parsed p = Parse({"--dir", "/my cats", "--drive", "b=/mnt/b", "--drive", "A=/mnt/a",
                    "--print-command", "lp -d office", "--print-timeout", "5"});
  ASSERT_TRUE(p.ok) << p.error;
  std::vector<std::string> args = PassThroughArguments("/bin/utility", p.opts);
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args[0], "/bin/utility");
  // The first argument is the program's path. Parse puts in a name of its own, so leaving the path
  // there would make it an unexpected argument.
  Parsed back = Parse(std::vector<std::string>(args.begin() + 1, args.end()));
  ASSERT_TRUE(back.ok) << back.error;
  EXPECT_EQ(back.opts.dir, p.opts.dir);
  EXPECT_EQ(back.opts.drives, p.opts.drives);
  EXPECT_EQ(back.opts.printerCommand, "lp -d office");
  // An empty printer file has to come back empty, or ChoosePrinter would prefer it to the command.
  EXPECT_EQ(back.opts.printerFile, "");
  EXPECT_EQ(back.opts.printTimeout, 5);
  EXPECT_EQ(ChoosePrinter(back.opts).timeoutSeconds, 5);
  // The path for unsent print is built from the catalog folder, so it is right only if --dir
  // survived the trip.
  EXPECT_EQ(ChoosePrinter(back.opts).unsentPath, "/my cats/UNSENT-PRINT.TXT");
}

}  // namespace
}  // namespace vellora
