// The README's walk-through, "Five minutes with the catalog", followed as a
// reader would in an 80x25 terminal under tmux, on a fresh catalog in a
// home folder of its own. Its commands are taken from the README and run as
// written; its steps are the table below. A step presses only the keys its
// paragraph names and types only what it quotes, and every text the
// paragraph quotes is typed, pressed, found on the screen or in the report
// file, or run, so that the README and the table cannot drift apart. The
// two screens pictured in the README are compared with the terminal whole.
//
// The clone's scripts/run is stood in for by a copy without its build step
// (the test runs on the build it belongs to), and "installed" means the two
// commands on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/processes.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs of blanks (and line breaks) as one blank: the screens align with
// blanks, the README quotes with one.
std::string Squeezed(const std::string& s) {
  std::string out;
  for (char c : s) {
    bool blank = c == ' ' || c == '\n';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The README section under `heading`, to the next heading of its level.
std::string Section(const std::string& readme, const std::string& heading) {
  size_t start = readme.find("\n## " + heading + "\n");
  if (start == std::string::npos) return "";
  size_t end = readme.find("\n## ", start + 1);
  return readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The fenced blocks of a section, opened with "```" + `info`, and the
// section without them.
std::vector<std::string> Blocks(const std::string& section, const std::string& info,
                                std::string* rest = nullptr) {
  std::vector<std::string> blocks;
  std::string outside;
  size_t at = 0;
  while (true) {
    size_t open = section.find("```", at);
    if (open == std::string::npos) break;
    size_t body = section.find('\n', open) + 1;
    size_t close = section.find("\n```", body);
    if (close == std::string::npos) break;
    if (section.substr(open + 3, body - open - 4) == info)
      blocks.push_back(section.substr(body, close - body + 1));
    outside += section.substr(at, open - at);
    at = section.find('\n', close + 4);
    if (at == std::string::npos) at = section.size();
  }
  outside += section.substr(at);
  if (rest) *rest = outside;
  return blocks;
}

// The `quoted` texts of a paragraph, each squeezed (a quote may wrap).
std::vector<std::string> Quoted(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (true) {
    size_t open = text.find('`', at);
    if (open == std::string::npos) break;
    size_t close = text.find('`', open + 1);
    if (close == std::string::npos) break;
    out.push_back(Squeezed(text.substr(open + 1, close - open - 1)));
    at = close + 1;
  }
  return out;
}

// The paragraphs of the walk-through: 0 the text before step 1 (its shell
// block left out), then each numbered step, to the end of its list item.
std::map<int, std::string> Paragraphs(const std::string& prose) {
  std::map<int, std::string> out;
  size_t first = prose.find("\n1. **");
  out[0] = prose.substr(0, first);
  size_t at = first;
  for (int number = 1; at != std::string::npos; ++number) {
    size_t next = prose.find("\n" + std::to_string(number + 1) + ". **", at + 1);
    size_t end = next;
    // A line that is neither blank nor indented ends the list.
    for (size_t line = prose.find("\n\n", at); line != std::string::npos && line < end;
         line = prose.find("\n\n", line + 1))
      if (line + 2 < prose.size() && prose[line + 2] != ' ' && prose[line + 2] != '\n' &&
          line + 1 != next) {
        end = line;
        break;
      }
    out[number] = prose.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = next;
  }
  return out;
}

// The pane's rows without trailing blanks, trailing empty rows left out.
std::vector<std::string> Rows(const std::string& text) {
  std::vector<std::string> rows;
  std::stringstream in(text);
  for (std::string row; std::getline(in, row);) {
    while (!row.empty() && row.back() == ' ') row.pop_back();
    rows.push_back(row);
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

// One thing a reader does: keys to press (tmux names, blank-separated) or
// text to type, then what the screen then shows. `again` presses the keys
// until it shows, up to six times.
struct Move {
  std::string press;
  std::string type;
  std::string shows;
  bool again = false;
};

// A step of the table: the paragraph it follows (0: the text before step
// 1), and whether the paragraph names its keys (a check of a claim the
// paragraph makes need not).
struct Step {
  int paragraph;
  std::vector<Move> moves;
  bool keysNamed = true;
};

// How a key is named in the README.
std::string KeyWord(const std::string& key) {
  if (key == "Escape") return "Esc";
  if (key == "Space") return "any key";
  return key;
}

class Walkthrough : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OnPath("tmux")) << "tmux is not installed";
    readme_ = ReadText(std::string(VELLORA_SOURCE_DIR) + "/README.md");
    std::string section = Section(readme_, "Five minutes with the catalog");
    ASSERT_FALSE(section.empty()) << "the README has no walk-through";
    std::string prose;
    std::vector<std::string> shell = Blocks(section, "sh", &prose);
    ASSERT_EQ(shell.size(), 1u) << section;
    start_ = shell[0];
    paragraphs_ = Paragraphs(prose);
    std::vector<std::string> pictures = Blocks(Section(readme_, "What it looks like"), "");
    ASSERT_EQ(pictures.size(), 2u) << "the main menu and the form";
    menuPicture_ = Rows(pictures[0]);
    formPicture_ = Rows(pictures[1]);

    // The clone as scripts/run sees it, without the build step.
    std::stringstream run(ReadText(std::string(VELLORA_SOURCE_DIR) + "/scripts/run"));
    std::string standIn;
    int dropped = 0;
    for (std::string line; std::getline(run, line);) {
      if (line.find("/scripts/build") != std::string::npos) {
        ++dropped;
        continue;
      }
      standIn += line + "\n";
    }
    ASSERT_EQ(dropped, 1) << "scripts/run builds in one line";
    fs::create_directories(clone_.path / "scripts");
    std::ofstream(clone_.path / "scripts/run") << standIn;
    ::chmod((clone_.path / "scripts/run").c_str(), 0755);
    fs::create_directory_symlink(VELLORA_BUILD_DIR, clone_.path / "build");
    // The installed commands.
    fs::create_directories(home_.path / "bin");
    fs::create_symlink(fs::path(VELLORA_BUILD_DIR) / "vellora", home_.path / "bin/vellora");
    fs::create_symlink(fs::path(VELLORA_BUILD_DIR) / "utility", home_.path / "bin/vellora-utility");
  }

  // `command` as the reader types it into a shell in the clone, the home
  // folder and PATH set; returned as a command line for tmux or bash.
  std::string Shell(const std::string& command, const std::string& name) {
    fs::path script = home_.path / (name + ".sh");
    std::ofstream(script) << command << "\n";
    return "env HOME='" + home_.path.string() + "' PATH='" + (home_.path / "bin").string() + ":" +
           std::getenv("PATH") + "' bash '" + script.string() + "'";
  }
  ToolResult RunInClone(const std::string& command, const std::string& name) {
    return RunTool({"env", "-C", clone_.path.string(), "bash", "-c", Shell(command, name)}, true);
  }

  // Waits until the screen shows `text` (blanks squeezed); the last capture.
  std::string WaitFor(TmuxSession& tmux, const std::string& text,
                      std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    auto until = std::chrono::steady_clock::now() + limit;
    std::string pane;
    do {
      pane = tmux.Capture();
      if (Squeezed(pane).find(Squeezed(text)) != std::string::npos) return pane;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < until);
    return pane;
  }
  bool Shows(const std::string& pane, const std::string& text) {
    return Squeezed(pane).find(Squeezed(text)) != std::string::npos;
  }

  // Follows the steps; false once the screen does not show what a step says.
  bool Follow(TmuxSession& tmux, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      const std::string& paragraph = paragraphs_[step.paragraph];
      for (const Move& move : step.moves) {
        SCOPED_TRACE("paragraph " + std::to_string(step.paragraph) + ": " + move.press + move.type +
                     " -> " + move.shows);
        std::vector<std::string> keys;
        std::stringstream names(move.press);
        for (std::string key; names >> key;) {
          keys.push_back(key);
          accounted_[step.paragraph].insert(key);
          if (step.keysNamed && key.size() > 1) {
            EXPECT_NE(Squeezed(paragraph).find(KeyWord(key)), std::string::npos)
                << "the paragraph does not name " << key;
          }
        }
        if (!move.type.empty()) {
          accounted_[step.paragraph].insert(move.type);
          EXPECT_NE(paragraph.find("`" + move.type + "`"), std::string::npos)
              << "the paragraph does not quote " << move.type;
        }
        if (!move.shows.empty()) accounted_[step.paragraph].insert(Squeezed(move.shows));
        for (int tries = 0; tries < (move.again ? 6 : 1); ++tries) {
          if (!keys.empty()) tmux.KeysWith(keys);
          if (!move.type.empty()) tmux.KeysWith({"-l", move.type});
          if (move.shows.empty()) break;
          std::string pane =
              WaitFor(tmux, move.shows,
                      move.again ? std::chrono::milliseconds(700) : std::chrono::seconds(15));
          if (Shows(pane, move.shows)) break;
          if (!move.again || tries == 5) {
            ADD_FAILURE() << "the screen does not show \"" << move.shows << "\":\n" << pane;
            return false;
          }
        }
      }
    }
    return true;
  }

  // Every text the paragraph quotes was typed, pressed, shown or checked.
  void ExpectAllQuotedAccountedFor() {
    for (const auto& [number, paragraph] : paragraphs_) {
      for (const std::string& quote : Quoted(paragraph)) {
        bool found = false;
        for (const std::string& done : accounted_[number])
          found = found || done == quote || done.find(quote) != std::string::npos;
        EXPECT_TRUE(found) << "paragraph " << number << " quotes `" << quote
                           << "`, which the test neither does nor checks";
      }
    }
  }

  std::string readme_, start_;
  std::map<int, std::string> paragraphs_;
  std::vector<std::string> menuPicture_, formPicture_;
  std::map<int, std::set<std::string>> accounted_;
  TempDir home_{"vellora-walk-home"};
  TempDir clone_{"vellora-walk-clone"};
};

TEST_F(Walkthrough, WorksWhenFollowedLiterally) {
  const fs::path records = home_.path / "records";
  TmuxSession tmux("vellora-walk-" + std::to_string(::getpid()), "walk");
  ASSERT_TRUE(tmux.Start(clone_.path, Shell(start_, "start") + "; echo WALK ENDED; sleep 30"));
  accounted_[0].insert("./scripts/run");  // the block runs it

  // The first start, as the menu's picture shows it.
  std::string pane = WaitFor(tmux, "Select a function:");
  EXPECT_EQ(Rows(pane), menuPicture_) << pane;

  const std::vector<Step> entry = {
      {1,
       {{"1", "", "INFORMATION ENTRY SCREEN"},
        {"", "LP1001", ""},
        {"Enter", "KIND OF BLUE", ""},
        {"Enter", "MILES DAVIS", ""},
        {"Enter", "1959", ""},
        {"Enter", "FIRST PRESSING", ""},
        {"Enter", "25.00", "VALUE ◄$25.00"}}},
  };
  ASSERT_TRUE(Follow(tmux, entry));
  pane = tmux.Capture();
  EXPECT_EQ(Rows(pane), formPicture_) << pane;

  const std::vector<Step> steps = {
      {1,
       {{"F5", "", "ENTRY: 2"},
        {"F3", "", "ENTRY TO COPY: 1 TO CHANGE ENTER NEW NUMBER:"},
        {"Enter", "", "TITLE ◄KIND OF BLUE"},
        {"Escape", "", "Select a function:"}}},
      {2,
       {{"3", "", "PRINT / SEARCH SCREEN"},
        {"Down Down", "MILES", ""},
        {"F6", "", "ARTIST ◄MILES DAVIS"},
        {"F1", "", "NO OTHER MATCHES FOUND"},
        {"", "", "TOTAL VALUE: 25.00"},
        {"Space", "", "ARTIST ◄▒▒▒▒"},
        {"F1", "", "F6 - START NORMAL SEARCH"}}},
      // The case of what is typed counts.
      {0,
       {{"Down Down", "Miles", ""},
        {"F6", "", "NO OTHER MATCHES FOUND"},
        {"", "", "TOTAL VALUE: 0.00"},
        {"Space", "", "ARTIST ◄▒▒▒▒"}},
       false},
      {3,
       {{"F2", "", "F2 - DISK", true},
        {"Down Down", "MILES", ""},
        {"F6", "", "use for this report:"},
        {"", "JAZZ", ""},
        {"Enter", "", "NO OTHER MATCHES FOUND"}}},
  };
  ASSERT_TRUE(Follow(tmux, steps));
  accounted_[0].insert("MILES");  // typed in step 2

  // The report file.
  const std::string report = ReadText(records / "JAZZ.DOC");
  accounted_[3].insert("JAZZ.DOC");
  for (const char* text : {"LISTING OF SONGS THAT MATCH THE FOLLOWING:", "KIND OF BLUE"})
    accounted_[3].insert(text);
  EXPECT_EQ(report.rfind("LISTING OF SONGS THAT MATCH THE FOLLOWING:", 0), 0u) << report;
  EXPECT_NE(report.find("KIND OF BLUE "), std::string::npos) << report;
  EXPECT_EQ(Rows(report).back(), "TOTAL VALUE:       25.00") << report;
  accounted_[3].insert("LINE - DSK");  // the other file output, not followed

  const std::vector<Step> index = {
      {4,
       {{"Space", "", "ARTIST ◄▒▒▒▒"},
        {"Escape", "", "Select a function:"},
        {"4", "", " LIBRARY UTILITIES "},
        {"1", "", "INDEXES REBUILT FROM 1 ENTRIES."},
        {"2", "", "INDEX FEATURE: ON"},
        {"3", "", "INDEX [ ON  ]"},
        {"3", "", "PRINT / SEARCH SCREEN"},
        {"F4", "", "F2 - In order by title"},
        {"F2", "", "ARTIST ◄MILES DAVIS"},
        {"Escape", "", "Select a function:"},
        {"F10", "", "WALK ENDED"}}},
  };
  ASSERT_TRUE(Follow(tmux, index));

  // The commands of step 4, from the clone and installed, now that no
  // program has the catalog open.
  for (const std::string& quote : Quoted(paragraphs_[4])) {
    if (quote.rfind("build/", 0) != 0 && quote.rfind("vellora-utility ", 0) != 0) continue;
    SCOPED_TRACE(quote);
    ToolResult r = RunInClone(quote, "index");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("INDEX FEATURE ON"), std::string::npos) << r.output;
    accounted_[4].insert(quote);
  }

  // The installed start, on the catalog made above.
  for (const std::string& quote : Quoted(paragraphs_[0])) {
    if (quote.find("&& vellora") == std::string::npos) continue;
    SCOPED_TRACE(quote);
    TmuxSession installed("vellora-walk-installed-" + std::to_string(::getpid()), "installed");
    ASSERT_TRUE(installed.Start(clone_.path,
                                Shell(quote, "installed") + "; echo INSTALLED ENDED; sleep 30"));
    pane = WaitFor(installed, "Select a function:");
    EXPECT_TRUE(Shows(pane, "INDEX [ ON  ]")) << pane;
    installed.Keys("F10");
    EXPECT_TRUE(Shows(WaitFor(installed, "INSTALLED ENDED"), "INSTALLED ENDED"));
    accounted_[0].insert(quote);
  }

  // Step 4's last word: with an index file gone the menu shows the
  // feature off.
  fs::remove(records / "MUSICX02.NDX");
  {
    TmuxSession missing("vellora-walk-missing-" + std::to_string(::getpid()), "missing");
    ASSERT_TRUE(missing.Start(records, (fs::path(VELLORA_BUILD_DIR) / "vellora").string() +
                                           "; echo MISSING ENDED; sleep 30"));
    pane = WaitFor(missing, "Select a function:");
    EXPECT_TRUE(Shows(pane, "INDEX [ OFF ]")) << pane;
    missing.Keys("F10");
    EXPECT_TRUE(Shows(WaitFor(missing, "MISSING ENDED"), "MISSING ENDED"));
    accounted_[4].insert("INDEX [ OFF ]");
  }

  ExpectAllQuotedAccountedFor();
}

}  // namespace
}  // namespace vellora::test
