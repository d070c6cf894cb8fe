// The platform options on the command line: catalog directory, drive
// mappings and the printer, and handing them on to the utilities program.
#include "app/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellora {
namespace {

struct Parsed {
  bool ok;
  ProgramOptions opts;
  std::string error;
};

Parsed Parse(std::vector<std::string> args, bool allowRest = false) {
  args.insert(args.begin(), "vellora");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Parsed p;
  p.ok = ParseOptions(static_cast<int>(args.size()), argv.data(), "vellora", p.opts, p.error,
                      allowRest);
  return p;
}

TEST(ParseOptions, ReadsEachOptionInBothSpellings) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--dir", "/cat", "--drive", "a=/floppy", "--printer", "/tmp/p.txt"},
           {"--dir=/cat", "--drive=A=/floppy", "--printer=/tmp/p.txt"},
           {"-C", "/cat", "--drive=a=/floppy", "--printer", "/tmp/p.txt"},
       }) {
    SCOPED_TRACE(testing::PrintToString(args));
    Parsed p = Parse(args);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.opts.dir, "/cat");
    EXPECT_EQ(p.opts.drives, (std::map<char, std::string>{{'A', "/floppy"}}));
    EXPECT_EQ(p.opts.printerFile, "/tmp/p.txt");
  }
}

TEST(ParseOptions, RefusesWhatItCannotUse) {
  struct Case {
    std::vector<std::string> args;
    const char* errorMentions;
  } cases[] = {
      {{"--bogus"}, "--bogus"},
      {{"--dir"}, "--dir"},
      {{"--drive", "A"}, "--drive"},
      {{"--drive", "AB=/x"}, "--drive"},
      {{"--drive", "1=/x"}, "--drive"},
      {{"--print-command"}, "--print-command"},
      {{"--print-timeout", "0"}, "--print-timeout"},
      {{"--print-timeout", "-5"}, "--print-timeout"},
      {{"--print-timeout", "2.5"}, "--print-timeout"},
      {{"--print-timeout=86401"}, "--print-timeout"},
      {{"--print-timeout", "99999999999999999999"}, "--print-timeout"},
      {{"--print-timeout="}, "--print-timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Parsed p = Parse(c.args);
    EXPECT_FALSE(p.ok);
    EXPECT_NE(p.error.find(c.errorMentions), std::string::npos) << p.error;
  }
  Parsed rest = Parse({"--rebuild", "--dir", "/x"}, true);
  EXPECT_TRUE(rest.ok);
  EXPECT_EQ(rest.opts.rest, std::vector<std::string>{"--rebuild"});
  EXPECT_EQ(rest.opts.dir, "/x");
}

TEST(ChoosePrinter, AFileBeatsACommandWhichIsSplitIntoArguments) {
  ProgramOptions o;
  o.printerCommand = "lp -d office";
  PrinterDestination cmd = ChoosePrinter(o);
  EXPECT_EQ(cmd.kind, PrinterDestination::Kind::Command);
  EXPECT_EQ(cmd.argv, (std::vector<std::string>{"lp", "-d", "office"}));
  o.printerFile = "/tmp/out.txt";
  PrinterDestination file = ChoosePrinter(o);
  EXPECT_EQ(file.kind, PrinterDestination::Kind::File);
  EXPECT_EQ(file.path, "/tmp/out.txt");
}

TEST(PassThroughArguments, TheUtilitiesProgramParsesBackTheSameOptions) {
  Parsed p = Parse({"--dir", "/my cats", "--drive", "b=/mnt/b", "--drive", "A=/mnt/a",
                    "--print-command", "lp -d office", "--print-timeout", "5"});
  ASSERT_TRUE(p.ok) << p.error;
  std::vector<std::string> args = PassThroughArguments("/bin/utility", p.opts);
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args[0], "/bin/utility");
  Parsed back = Parse(std::vector<std::string>(args.begin() + 1, args.end()));
  ASSERT_TRUE(back.ok) << back.error;
  EXPECT_EQ(back.opts.dir, p.opts.dir);
  EXPECT_EQ(back.opts.drives, p.opts.drives);
  EXPECT_EQ(back.opts.printerCommand, "lp -d office");
  EXPECT_EQ(back.opts.printerFile, "");
  EXPECT_EQ(back.opts.printTimeout, 5);
  EXPECT_EQ(ChoosePrinter(back.opts).timeoutSeconds, 5);
  EXPECT_EQ(ChoosePrinter(back.opts).unsentPath, "/my cats/UNSENT-PRINT.TXT");
}

}  // namespace
}  // namespace vellora
