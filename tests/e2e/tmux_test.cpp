// End to end: the real program in an 80x25 terminal under tmux, started in
// an empty directory and ended with F10.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/processes.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;

TEST(EndToEnd, FirstStartInATerminalShowsTheMenuAndF10Ends) {
  ASSERT_TRUE(OnPath("tmux"))
      << "tmux is not installed; the install script must install tmux for this test";
  const std::string program = VELLORA_BUILD_DIR "/vellora";
  ASSERT_TRUE(fs::exists(program)) << program << " has not been built";
  TempDir dir("vellora-e2e");
  {
    TmuxSession tmux(
        "vellora-e2e-" + std::to_string(::getpid()) + "-" + dir.path.filename().string(),
        "vellora");
    ASSERT_TRUE(tmux.Start(dir.path, program + "; sleep 30")) << "tmux new-session failed";

    std::string menu = tmux.WaitFor(" V E L L O R A ", std::chrono::seconds(10));
    ASSERT_NE(menu.find(" V E L L O R A "), std::string::npos) << menu;
    EXPECT_NE(menu.find(" <1> Make New Entries"), std::string::npos) << menu;
    EXPECT_NE(menu.find(" <5> File Name [ MUSIC     ]"), std::string::npos) << menu;
    EXPECT_NE(menu.find("Select a function:"), std::string::npos) << menu;
    EXPECT_NE(menu.find("OFF"), std::string::npos) << menu;

    tmux.Keys("F10");
    std::string end = tmux.WaitFor("V E L L O R A   Finished", std::chrono::seconds(10));
    EXPECT_NE(end.find("V E L L O R A   Finished"), std::string::npos) << end;
  }

  std::error_code ec;
  EXPECT_EQ(fs::file_size(dir.path / "QUIRAN.FRC", ec), 44u);
  EXPECT_TRUE(fs::exists(dir.path / "MUSIC.DAT"));
  EXPECT_TRUE(fs::exists(dir.path / "MUSIC.FRC"));
}

// The program started in a fresh directory under tmux with `environment`
// in front of it, waiting at the main menu.
struct Terminal {
  explicit Terminal(const std::string& environment, const std::string& name)
      : dir("vellora-e2e"),
        tmux("vellora-" + name + "-" + std::to_string(::getpid()) + "-" +
                 dir.path.filename().string(),
             "vellora") {
    const std::string program = VELLORA_BUILD_DIR "/vellora";
    started =
        tmux.Start(dir.path, environment + " " + program + "; sleep 30") &&
        tmux.WaitFor("Select a function:", std::chrono::seconds(10)).find("Select a function:") !=
            std::string::npos;
  }
  // The title of entry 1, once saved, as stored.
  std::string StoredTitle() const {
    std::ifstream in(dir.path / "MUSIC.DAT", std::ios::binary);
    std::string title(40, '\0');
    in.read(title.data(), 40);
    return title;
  }
  TempDir dir;
  TmuxSession tmux;
  bool started = false;
};

std::string Padded40(std::string s) {
  s.resize(40, ' ');
  return s;
}

// Typed characters reach the form as code page 437: their own form, or an
// accented letter's base letter; a character with neither types nothing.
// Under the C locale bytes 128-255 are code page 437, and a UTF-8
// character is still understood.
TEST(EndToEnd, TypedCharactersBecomeCodePage437) {
  struct Case {
    const char* label;
    const char* environment;
    std::vector<std::vector<std::string>> typed;  // send-keys arguments
    std::string stored;
  } cases[] = {
      {"UTF-8",
       "LANG=C.UTF-8 LC_ALL=C.UTF-8",
       // Composed, then the code, then a transliteration typed whole;
       // a character without any form types nothing.
       {{"-l", "\u00C1g\u00E6tis \u20AC\u0141 R\u00F8yk"}, {"-l", "e\u0301\U0001F600\u2122"}},
       Padded40("Ag\x91tis EURL Royk\x82(TM)")},
      {"C locale",
       "LANG=C LC_ALL=C",
       {{"-H", "82", "e1", "c3", "61"}, {"-l", "\u00E9"}},
       Padded40("\x82\xE1\xC3"
                "a\x82")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Terminal t(c.environment, "typed");
    ASSERT_TRUE(t.started) << t.tmux.Capture();
    t.tmux.Keys("1");
    t.tmux.WaitFor("INFORMATION ENTRY SCREEN");
    t.tmux.Keys("Down");
    for (const auto& keys : c.typed) t.tmux.KeysWith(keys);
    t.tmux.Keys("F5");
    t.tmux.WaitFor("ENTRY:          2");
    EXPECT_EQ(t.StoredTitle(), c.stored) << t.tmux.Capture();
  }
}

// Alt+digit reaches the program as Esc and the digit; ESCDELAY says how far
// apart they may come. With 1000 ms an Esc and a "1" 300 ms later are
// Alt+1, F1 at the menu (the colours turn to 15 on 1); with the default
// they are Esc, which ends the program.
TEST(EndToEnd, EscDelayTellsAltDigitFromEsc) {
  for (bool slow : {true, false}) {
    SCOPED_TRACE(slow ? "ESCDELAY=1000" : "default");
    Terminal t(slow ? "ESCDELAY=1000" : "", "escdelay");
    ASSERT_TRUE(t.started) << t.tmux.Capture();
    t.tmux.Keys("Escape");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    t.tmux.Keys("1");
    if (slow) {
      const std::string blueColours("\x0F\0\x01\0", 4);
      std::string colours;
      for (int i = 0; i < 50 && colours != blueColours; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::ifstream in(t.dir.path / "QUIRAN.FRC", std::ios::binary);
        colours.assign(4, '\0');
        in.read(colours.data(), 4);
      }
      EXPECT_EQ(colours, blueColours);
      std::string menu = t.tmux.WaitFor("Select a function:");
      EXPECT_EQ(menu.find("Finished"), std::string::npos) << menu;
    } else {
      std::string end = t.tmux.WaitFor("V E L L O R A   Finished");
      EXPECT_NE(end.find("V E L L O R A   Finished"), std::string::npos) << end;
    }
  }
}

// How tmux shows each cell of a pane captured with its attributes
// (capture-pane -e): whether it is in reverse video and whether any colour
// other than the terminal's own is set.
struct Look {
  bool reverse = false;
  bool coloured = false;
};

std::vector<std::vector<Look>> CellLooks(const std::string& escaped) {
  std::vector<std::vector<Look>> rows(1);
  bool reverse = false, fg = false, bg = false;
  for (size_t i = 0; i < escaped.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(escaped[i]);
    if (c == '\x1b' && i + 1 < escaped.size() && escaped[i + 1] == '[') {
      size_t end = escaped.find('m', i);
      if (end == std::string::npos) break;
      std::vector<int> params;
      std::stringstream in(escaped.substr(i + 2, end - i - 2));
      for (std::string p; std::getline(in, p, ';');) params.push_back(p.empty() ? 0 : std::stoi(p));
      if (params.empty()) params.push_back(0);
      for (size_t k = 0; k < params.size(); ++k) {
        int p = params[k];
        if (p == 0) reverse = fg = bg = false;
        if (p == 7) reverse = true;
        if (p == 27) reverse = false;
        if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97)) fg = true;
        if ((p >= 40 && p <= 47) || (p >= 100 && p <= 107)) bg = true;
        if (p == 39) fg = false;
        if (p == 49) bg = false;
        if (p == 38 || p == 48) {
          (p == 38 ? fg : bg) = true;
          k += (k + 1 < params.size() && params[k + 1] == 2) ? 4 : 2;  // 2;r;g;b or 5;n
        }
      }
      i = end;
    } else if (c == '\n') {
      rows.emplace_back();
    } else if ((c & 0xC0) != 0x80) {  // one cell for each character, not each byte
      rows.back().push_back({reverse, fg || bg});
    }
  }
  return rows;
}

bool AnyColoured(const std::vector<std::vector<Look>>& rows) {
  for (const auto& row : rows)
    for (const Look& look : row)
      if (look.coloured) return true;
  return false;
}

// With NO_COLOR set to anything, both programs draw in the terminal's own
// colours, in reverse video where the catalog uses its reverse colours (the
// key line, the highlighted option), whatever colours the settings hold;
// those stay stored and come back without it. An empty NO_COLOR counts as
// unset.
TEST(EndToEnd, NoColorDrawsInTheTerminalsOwnColoursWithReverseVideo) {
  ASSERT_TRUE(OnPath("tmux")) << "tmux is not installed";
  const std::string program = VELLORA_BUILD_DIR "/vellora";
  TempDir dir("vellora-nocolor");
  const fs::path settings = dir.path / "QUIRAN.FRC";
  int run = 0;
  // The main menu as drawn with `environment`; `keys` are pressed first and
  // the program is ended with F10 after, and waited for, so that the next
  // start finds the catalog free.
  auto menu = [&](const std::string& environment, const std::vector<std::string>& keys) {
    TmuxSession tmux("vellora-nocolor-" + std::to_string(::getpid()) + "-" + std::to_string(++run),
                     "vellora");
    EXPECT_TRUE(
        tmux.Start(dir.path, environment + " " + program + "; echo PROGRAM ENDED; sleep 30"));
    tmux.WaitFor("Select a function:");
    for (const std::string& key : keys) {
      tmux.Keys(key);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      tmux.WaitFor("Select a function:");
    }
    std::string escaped = tmux.Tmux({"capture-pane", "-e", "-p", "-t", "vellora"}).output;
    tmux.Keys("F10");
    tmux.WaitFor("PROGRAM ENDED");
    return CellLooks(escaped);
  };

  auto plain = menu("NO_COLOR=1", {});
  ASSERT_GE(plain.size(), 25u);
  EXPECT_FALSE(AnyColoured(plain));
  ASSERT_GT(plain[24].size(), 5u);
  EXPECT_TRUE(plain[24][2].reverse) << "the key line";
  ASSERT_GT(plain[4].size(), 30u);
  EXPECT_TRUE(plain[4][30].reverse) << "option 1, highlighted";
  EXPECT_FALSE(plain[0][0].reverse) << "the title bar";
  EXPECT_FALSE(plain[6][30].reverse) << "option 2";

  // The utilities program's screen, started from option 4, draws alike.
  {
    TmuxSession tmux("vellora-nocolor-" + std::to_string(::getpid()) + "-utility", "vellora");
    ASSERT_TRUE(tmux.Start(dir.path, "NO_COLOR=1 " + program + "; echo PROGRAM ENDED; sleep 30"));
    tmux.WaitFor("Select a function:");
    tmux.Keys("4");
    tmux.WaitFor("RETURN TO THE CATALOG");
    auto utility = CellLooks(tmux.Tmux({"capture-pane", "-e", "-p", "-t", "vellora"}).output);
    ASSERT_GE(utility.size(), 25u);
    EXPECT_FALSE(AnyColoured(utility));
    ASSERT_GT(utility[24].size(), 5u);
    EXPECT_TRUE(utility[24][2].reverse) << "the utilities' key line";
    tmux.Keys("3");
    tmux.WaitFor(" <1> Make New Entries");
    tmux.Keys("F10");
    tmux.WaitFor("PROGRAM ENDED");
  }

  // F1 stores 15 on 1 as ever; still no colour is drawn.
  auto toggled = menu("NO_COLOR=yes", {"F1"});
  const std::vector<uint8_t> blue = ReadBytes(settings);
  ASSERT_GE(blue.size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(blue.begin(), blue.begin() + 4),
            (std::vector<uint8_t>{15, 0, 1, 0}));
  EXPECT_FALSE(AnyColoured(toggled));
  ASSERT_GT(toggled[24].size(), 5u);
  EXPECT_TRUE(toggled[24][2].reverse);

  // A start under NO_COLOR leaves the settings file as it was, and without it
  // (or with it empty) the stored colours are drawn.
  menu("NO_COLOR=1", {});
  EXPECT_EQ(ReadBytes(settings), blue);
  for (const char* environment : {"NO_COLOR=", "env -u NO_COLOR"}) {
    SCOPED_TRACE(environment);
    auto coloured = menu(environment, {});
    EXPECT_TRUE(AnyColoured(coloured));
    EXPECT_EQ(ReadBytes(settings), blue);
  }
}

}  // namespace
}  // namespace vellora::test
