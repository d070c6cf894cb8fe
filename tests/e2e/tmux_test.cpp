// End to end: the real program in an 80x25 terminal under tmux, started in
// an empty directory and ended with F10.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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
    TmuxSession tmux("vellora-e2e-" + std::to_string(::getpid()) + "-" +
                         dir.path.filename().string(),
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

}  // namespace
}  // namespace vellora::test
