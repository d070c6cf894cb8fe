// End to end: the real program in an 80x25 terminal under tmux, started in
// an empty directory and ended with F10.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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
       {{"-l", "\u00C1g\u00E6tis \u20AC\u0141"}},
       Padded40("Ag\x91tis L")},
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

}  // namespace
}  // namespace vellora::test
