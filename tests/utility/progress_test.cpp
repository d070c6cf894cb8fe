// Progress lines on a terminal and the times the utilities report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "toolbox/toolbox.h"
#include "utility/cli/catalog_command.h"

namespace vellora::test {
namespace {

namespace tb = toolbox;

// What a terminal shows for `bytes`: "\r" goes back to the line's start,
// "\n" starts a new line, anything else is written over what stands there.
std::vector<std::string> Rendered(const std::string& bytes) {
  std::vector<std::string> lines(1);
  size_t column = 0;
  for (char ch : bytes) {
    if (ch == '\r') {
      column = 0;
    } else if (ch == '\n') {
      lines.emplace_back();
      column = 0;
    } else {
      std::string& line = lines.back();
      if (column >= line.size()) line.resize(column + 1, ' ');
      line[column++] = ch;
    }
  }
  for (std::string& l : lines) l.erase(l.find_last_not_of(' ') + 1);
  return lines;
}

// A TerminalLine writing into memory.
struct Captured {
  char* data = nullptr;
  size_t size = 0;
  std::FILE* file = open_memstream(&data, &size);
  ~Captured() {
    if (file) std::fclose(file);
    std::free(data);
  }
  std::string Text() {
    std::fflush(file);
    return std::string(data, size);
  }
};

TEST(TerminalLine, AShorterLineLeavesNothingOfTheLongerOneBefore) {
  Captured out;
  ASSERT_NE(out.file, nullptr);
  tb::TerminalLine line(out.file);
  line.Show("970000 OF 980000 ENTRIES, 1203117 A SECOND");
  line.Show("980000 OF 980000 ENTRIES, 757706 A SECOND");
  EXPECT_EQ(Rendered(out.Text()),
            std::vector<std::string>{"980000 OF 980000 ENTRIES, 757706 A SECOND"});
  line.Show("1 OF 2");
  line.Show("2 OF 2");
  line.End();
  // The line ends as last shown, and what follows starts on a line of its own.
  std::fputs("NEXT", out.file);
  EXPECT_EQ(Rendered(out.Text()), (std::vector<std::string>{"2 OF 2", "NEXT"}));
}

TEST(TerminalLine, ClearedLeavesTheCursorOnABlankLine) {
  Captured out;
  ASSERT_NE(out.file, nullptr);
  tb::TerminalLine line(out.file);
  line.Clear();  // nothing shown: nothing written
  EXPECT_EQ(out.Text(), "");
  line.Show("records checked: 512 of 1024 (20480/s)");
  line.Clear();
  std::fputs("no findings", out.file);
  EXPECT_EQ(Rendered(out.Text()), std::vector<std::string>{"no findings"});
}

TEST(DurationText, ReadsAsPeopleWriteTimes) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {0, "0.000 s"},
      {0.00640378, "0.006 s"},
      {0.9994, "0.999 s"},
      {0.9996, "1.0 s"},  // rounded to the unit it is shown in
      {1.2, "1.2 s"},
      {59.94, "59.9 s"},
      {59.96, "1 min 0 s"},
      {125, "2 min 5 s"},
      {3599.4, "59 min 59 s"},
      {3599.6, "1 h 0 min 0 s"},
      {3725, "1 h 2 min 5 s"},
      {90061, "25 h 1 min 1 s"},
      // What no clock gives reads as nothing.
      {-3, "0.000 s"},
      {std::nan(""), "0.000 s"},
      {std::numeric_limits<double>::infinity(), "0.000 s"},
  };
  for (const auto& c : cases) EXPECT_EQ(tb::DurationText(c.seconds), c.text) << c.seconds;
}

}  // namespace
}  // namespace vellora::test
