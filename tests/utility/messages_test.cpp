// Every message the utilities program writes on standard error begins with
// its name, "vellora-utility: ", whatever went wrong and whichever command
// met it; only the usage lines that follow a wrong command line do not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "catalog_gen.h"
#include "harness/processes.h"
#include "storage/journal.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;

const std::string kUtility = VELLORA_BUILD_DIR "/utility";

// Runs the utility and returns its standard error alone.
std::string ErrorsOf(const std::vector<std::string>& args) {
  // The process number keeps test programs running side by side apart. Calls within one program
  // share the name, so they must follow one another; each removes the file when done.
  const std::string err =
      (fs::temp_directory_path() / ("vellora-messages-" + std::to_string(::getpid()) + ".err"))
          .string();
  // The shell takes the first argument after the script as $0, here the error file, and the rest
  // as "$@", the command itself. Passed this way, paths with blanks need no quoting. Standard
  // output is thrown away.
  std::vector<std::string> shell = {"/bin/sh", "-c", "exec \"$@\" 2>\"$0\" >/dev/null", err};
  shell.insert(shell.end(), args.begin(), args.end());
  // The exit status is not looked at; this test is about the wording only.
  RunTool(shell);
  std::vector<uint8_t> bytes = ReadBytes(err);
  fs::remove(err);
  return std::string(bytes.begin(), bytes.end());
}

TEST(Messages, EveryMessageOnStandardErrorBeginsWithTheProgramsName) {
  TempDir root{"vellora-messages"};
  // One directory with a catalog, one with nothing in it, and one with a catalog and a journal
  // still to be finished.
  const fs::path good = root.path / "good", empty = root.path / "empty",
                 journal = root.path / "journal";
  for (const fs::path& d : {good, empty, journal}) fs::create_directory(d);
  for (const fs::path& d : {good, journal}) {
    tools::CatalogPlan plan;
    plan.dir = d.string();
    plan.entries = 50;
    tools::WriteCatalog(plan);
  }
  // An unfinished save's journal, with no index files to finish it on.
  {
    PathResolver paths(journal.string());
    storage::KeyIntent in;
    in.entry = 3;
    storage::AppendIntent(paths, storage::DeriveFileNames("MUSIC.DAT"), in);
  }
  const std::string bad = (root.path / "bad.csv").string();
  // The quote before x is never closed, which makes the only data row one the import refuses.
  WriteBytes(bad, std::vector<uint8_t>{'t', 'i', 't', 'l', 'e', '\n', '"', 'x', '\n'});

  struct Case {
    const char* what;
    fs::path dir;
    std::vector<std::string> args;
    bool usage;  // a wrong command line: usage lines follow the message
  } cases[] = {
      {"statistics without a catalog", empty, {"--stats"}, false},
      {"a rebuild without a catalog", empty, {"--rebuild"}, false},
      {"an export into a directory", good, {"--export-csv", root.path.string()}, false},
      {"duplicates into a folder that does not exist",
       good,
       {"--duplicates=" + (root.path / "none" / "D.DOC").string()},
       false},
      {"an import of a file that is not there", good, {"--import-csv", "/nonexistent"}, false},
      {"an import with a refused row", good, {"--import-csv", bad}, false},
      {"the index feature without index files", good, {"--index", "on"}, false},
      {"a journal that cannot be finished", journal, {"--index", "off"}, false},
      {"a restore of no snapshot", good, {"--restore", "/nonexistent.tar"}, false},
      {"an unknown option", good, {"--frobnicate"}, true},
      {"a value missing", good, {"--export-csv"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {kUtility, "--dir", c.dir.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const std::string errors = ErrorsOf(args);
    // With no output the loop below would check nothing and the case would pass.
    EXPECT_FALSE(errors.empty());
    size_t at = 0;
    bool first = true;
    while (at < errors.size()) {
      size_t end = errors.find('\n', at);
      // A last line without a line end is taken up to the end of the text; at then lies beyond the
      // size and the loop stops.
      if (end == std::string::npos) end = errors.size();
      const std::string line = errors.substr(at, end - at);
      at = end + 1;
      // Lines without the program's name are let through only after the first line, only for a
      // wrong command line, and only if they look like usage text.
      const bool usageLine = !first && c.usage &&
                             (line.rfind("Usage: ", 0) == 0 || line.rfind("Try '", 0) == 0 ||
                              line.rfind("  ", 0) == 0);
      if (!usageLine) {
        EXPECT_EQ(line.rfind("vellora-utility: ", 0), 0u) << line;
      }
      first = false;
    }
  }

  // A catalog in use: every kind of command says so in the same way.
  const int fd = ::open((good / "MUSIC.LCK").c_str(), O_RDWR | O_CREAT, 0644);
  // An flock lock belongs to the open file, so the utility, opening MUSIC.LCK for itself, finds it
  // taken until fd is closed.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  for (const std::vector<std::string>& command : {std::vector<std::string>{"--stats"},
                                                  {"--check"},
                                                  {"--rebuild"},
                                                  {"--import-csv", bad},
                                                  {"--backup"},
                                                  {"--label", "writer=X"}}) {
    SCOPED_TRACE(command[0]);
    std::vector<std::string> args = {kUtility, "--dir", good.string()};
    args.insert(args.end(), command.begin(), command.end());
    const std::string errors = ErrorsOf(args);
    // Only the beginning of the output is checked here, not each line as above.
    EXPECT_EQ(errors.rfind("vellora-utility: ", 0), 0u) << errors;
  }
  ::close(fd);
}

}  // namespace
}  // namespace vellora::test
