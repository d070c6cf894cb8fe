#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace vellora {
namespace {

// The text written character by character, for comparing with the writer
// that copies runs of plain characters whole.
std::string OneByOne(std::string_view text) {
  std::string out;
  for (char c : text) AppendUtf8(out, Cp437ToUnicode(static_cast<uint8_t>(c)));
  return out;
}

// Each code at each place of runs of plain text shorter than a word, of
// words and a few bytes, of sixteen, and past sixteen by less than sixteen,
// so that a code the word or sixteen-byte tests let through as plain, or a
// plain one they stop at, shows up.
TEST(Cp437ToUtf8, EveryCodeAnywhereInARunIsConvertedAndTold) {
  for (size_t length : {5, 13, 16, 24, 33}) {
    const std::string plain = std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789").substr(0, length);
    for (int code = 0; code < 256; ++code) {
      for (size_t at = 0; at < plain.size(); ++at) {
        std::string text = plain;
        text[at] = static_cast<char>(code);
        ASSERT_EQ(Cp437ToUtf8(text), OneByOne(text)) << "code " << code << " at " << at;
        ASSERT_EQ(IsPlainAscii(text), code >= 32 && code < 127)
            << "code " << code << " at " << at << " of " << length;
      }
    }
    EXPECT_TRUE(IsPlainAscii(plain));
  }
  EXPECT_EQ(Cp437ToUtf8("\x7F~ \x1F"), "\u2302~ \u25BC");
}

}  // namespace
}  // namespace vellora
