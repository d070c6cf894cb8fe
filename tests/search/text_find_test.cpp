// The text search the scan runs over whole blocks of records: it must find
// the first occurrence wherever it lies, in the blocks of 16 positions it
// compares at once and in the positions after the last whole block.
#include "search/text_find.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace vellora {
namespace {

// Every way of searching the processor has must give what FindText gives
// and what the standard search gives; Find checks all of them at once.
size_t Find(std::string_view hay, std::string_view needle) {
  size_t got = FindText(hay.data(), hay.size(), needle.data(), needle.size());
  for (const FindTextWay& way : FindTextWays()) {
    size_t alt = way.find(hay.data(), hay.size(), needle.data(), needle.size());
    EXPECT_EQ(alt, got) << way.name << " differs for needle " << needle;
  }
  return got;
}

size_t Expected(std::string_view hay, std::string_view needle) {
  size_t at = hay.find(needle);
  return at == std::string_view::npos ? hay.size() : at;
}

TEST(FindText, FindsTheNeedleAtEveryPositionOfHaysOfManyLengths) {
  const std::string pattern = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (size_t n = 1; n <= 70; ++n) {
    for (size_t k = 1; k <= std::min<size_t>(n, 20); ++k) {
      const std::string needle = pattern.substr(0, k);
      for (size_t p = 0; p + k <= n; ++p) {
        std::string hay(n, '.');
        hay.replace(p, k, needle);
        ASSERT_EQ(Find(hay, needle), p) << "n " << n << " k " << k << " at " << p;
      }
      // Nowhere in the hay: the hay's length comes back.
      ASSERT_EQ(Find(std::string(n, '.'), needle), n) << "n " << n << " k " << k;
    }
  }
}

TEST(FindText, FirstAndLastCharacterAloneAreNoMatch) {
  struct Case {
    std::string hay;
    std::string needle;
    size_t at;
  };
  const std::vector<Case> cases = {
      // Same first and last character, one middle one differs.
      {"ABXD....ABCD", "ABCD", 8},
      {"AXCD" + std::string(30, '.') + "ABCD", "ABCD", 34},
      {"ABCXE" + std::string(13, '.') + "ABCXE", "ABCDE", 23},
      {"AAB", "AAB", 0},
      {"AB", "ABC", 2},  // longer than the hay
      {"", "A", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hay + " / " + c.needle);
    EXPECT_EQ(Find(c.hay, c.needle), c.at);
  }
}

TEST(FindText, AgreesWithTheStandardSearchOnRandomText) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    size_t n = rng() % 100;
    size_t k = 1 + rng() % 6;
    // Two letters, so partial and overlapping occurrences are common.
    std::string hay(n, 'A'), needle(k, 'A');
    for (char& ch : hay) ch = rng() % 2 ? 'A' : 'B';
    for (char& ch : needle) ch = rng() % 2 ? 'A' : 'B';
    ASSERT_EQ(Find(hay, needle), Expected(hay, needle)) << hay << " / " << needle;
  }
}

}  // namespace
}  // namespace vellora
