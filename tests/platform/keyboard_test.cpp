// The keyboard: programmed function keys delivered one character per poll,
// extended keys, waiting for a key and the line reader.
#include "platform/keyboard.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "platform/console.h"

namespace vellora {
namespace {

struct NoMoreKeys {};

// Keys typed ahead: a poll takes the next one; a wait with none left ends
// the test's run.
class TypedKeys : public Frontend {
 public:
  void Present(const Console&, bool) override {}
  std::optional<RawKey> PollKey() override {
    if (keys.empty()) return std::nullopt;
    RawKey k = keys.front();
    keys.pop_front();
    return k;
  }
  RawKey WaitKey(const Console&) override {
    if (keys.empty()) throw NoMoreKeys{};
    RawKey k = keys.front();
    keys.pop_front();
    return k;
  }
  void Bell() override {}
  std::deque<RawKey> keys;
};

RawKey Ch(uint8_t c) { return {RawKey::Kind::Char, c}; }
RawKey Fn(uint8_t n) { return {RawKey::Kind::Function, n}; }
RawKey Ext(uint8_t s) { return {RawKey::Kind::Extended, s}; }

class KeyboardTest : public testing::Test {
 protected:
  // Programs the keys as the start-up pass does.
  void ProgramAsAtStartUp() {
    for (int k = 1; k <= 9; ++k) kb.ProgramKey(k, std::string(1, static_cast<char>(168 + k)));
    kb.ProgramKey(10, std::string{'\x1B', '\x0D'});
  }
  void Type(std::initializer_list<RawKey> keys) {
    for (const RawKey& k : keys) fe.keys.push_back(k);
  }

  TypedKeys fe;
  Console console;
  Keyboard kb{fe, console};
};

TEST_F(KeyboardTest, ProgrammedFunctionKeysDeliverTheirCharacters) {
  ProgramAsAtStartUp();
  for (uint8_t n = 1; n <= 9; ++n) {
    SCOPED_TRACE(testing::Message() << "F" << int(n));
    Type({Fn(n)});
    EXPECT_EQ(kb.Poll(), KeyCode(1, static_cast<char>(168 + n)));
  }
  EXPECT_EQ(kb.Poll(), KeyCode());
}

TEST_F(KeyboardTest, F10GivesEscThenEnterOnePerPollAheadOfLaterKeys) {
  ProgramAsAtStartUp();
  Type({Fn(10), Ch('x')});
  EXPECT_EQ(kb.Poll(), "\x1B");
  EXPECT_EQ(kb.Poll(), "\r");
  EXPECT_EQ(kb.Poll(), "x");
  EXPECT_EQ(kb.Poll(), "");
  // Waiting for one key gives the first character; Enter is still pending
  // for whoever polls next, and one discard takes exactly that.
  Type({Fn(10), Ch('y')});
  EXPECT_EQ(kb.WaitChar(), 27);
  kb.DiscardOne();
  EXPECT_EQ(kb.WaitKeyCode(), "y");
}

TEST_F(KeyboardTest, ExtendedAndUnprogrammedKeysComeAsZeroAndScanCode) {
  Type({Ext(72), Ext(81), Fn(3)});
  EXPECT_EQ(kb.Poll(), std::string("\0\x48", 2));
  EXPECT_EQ(kb.Poll(), std::string("\0\x51", 2));
  EXPECT_EQ(kb.Poll(), std::string("\0\x3D", 2));  // F3 before programming: scan 61
  // Programming a key and then giving it an empty text returns it to its scan code.
  kb.ProgramKey(3, "\xAB");
  Type({Fn(3)});
  EXPECT_EQ(kb.Poll(), "\xAB");
  kb.ProgramKey(3, "");
  Type({Fn(3)});
  EXPECT_EQ(kb.Poll(), std::string("\0\x3D", 2));
}

TEST_F(KeyboardTest, ReadLineEchoesHonoursBackspaceAndEndsOnEnter) {
  console.PrintAt(3, 1, "Name: ");
  Type({Ch('J'), Ch('A'), Ch('X'), Ch(8), Ch('Z'), Ext(75), Ch('Z'), Ch(13)});
  EXPECT_EQ(kb.ReadLine(), "JAZZ");
  EXPECT_EQ(console.RowText(0, 3).substr(0, 12), "Name: JAZZ  ");
  EXPECT_EQ(console.cursorRow(), 4);
  EXPECT_EQ(console.cursorColumn(), 1);
}

TEST_F(KeyboardTest, ReadLineBackspaceOnAnEmptyLineKeepsThePrompt) {
  console.PrintAt(3, 1, "Name: ");
  Type({Ch(8), Ch(8), Ch('A'), Ch(13)});
  EXPECT_EQ(kb.ReadLine(), "A");
  EXPECT_EQ(console.RowText(0, 3).substr(0, 8), "Name: A ");
}

TEST_F(KeyboardTest, ReadLineKeepsATypedEscSoF10GivesTheEscAnswer) {
  ProgramAsAtStartUp();
  Type({Fn(10)});
  EXPECT_EQ(kb.ReadLine(), "\x1B");
  Type({Ch('A'), Ch(27), Ch('B'), Ch(13)});
  EXPECT_EQ(kb.ReadLine(),
            "A\x1B"
            "B");
  // Nothing is left over for the next reader.
  EXPECT_EQ(kb.Poll(), "");
}

// A line typed past column 80 runs on at the start of the next row, and
// Backspace takes characters back across the row break.
TEST_F(KeyboardTest, ReadLineRunsOnToTheNextRowAndBackspacesBack) {
  console.PrintAt(10, 75, "");
  Type({Ch('1'), Ch('2'), Ch('3'), Ch('4'), Ch('5'), Ch('6'), Ch('7'), Ch('8'), Ch(8), Ch(8),
        Ch('X'), Ch(13)});
  EXPECT_EQ(kb.ReadLine(), "123456X");
  EXPECT_EQ(console.RowText(0, 10).substr(74, 6), "123456");
  EXPECT_EQ(console.RowText(0, 11).substr(0, 3), "X  ");
  EXPECT_EQ(console.bells(), 0u);
}

// The last row never scrolls: a line reaching column 80 of row 25 stops.
TEST_F(KeyboardTest, ReadLineNeverScrollsThePage) {
  console.PrintAt(1, 1, "TOP");
  console.PrintAt(25, 79, "");
  Type({Ch('1'), Ch('2'), Ch('3'), Ch(13)});
  EXPECT_EQ(kb.ReadLine(), "12");
  EXPECT_EQ(console.RowText(0, 1).substr(0, 3), "TOP");
  EXPECT_EQ(console.RowText(0, 25).substr(78, 2), "12");
  EXPECT_EQ(console.bells(), 1u);
}

}  // namespace
}  // namespace vellora
