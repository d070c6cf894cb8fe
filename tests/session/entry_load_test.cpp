// The numeric value of stored texts: the direct parse against the strtod
// reading it replaced, on texts of every shape a field can hold.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "session/entry_load.h"
#include "session/numeric_reference.h"

namespace vellora::test {
namespace {

void ExpectSame(std::string_view text) {
  const double fast = NumericValue(text);
  const double ref = NumericValueByStrtod(text);
  EXPECT_TRUE(SameDouble(fast, ref)) << '"' << text << "\": " << fast << " against " << ref;
}

TEST(NumericValue, AgreesWithStrtodOnTextsOfEveryShape) {
  const std::vector<std::string> texts = {
      // values as typed into an 8-character field
      "",
      "        ",
      "0",
      "10",
      "10.00",
      "12.50   ",
      "9.99",
      "  59.99 ",
      "$6.48",
      "ABC",
      "0.1",
      "0.3",
      ".5",
      "5.",
      ".",
      "+",
      "-",
      "+.",
      "-.",
      "+.5",
      "-0",
      "-0.0",
      "+0",
      "-12.75",
      "  -3",
      "- 3",
      "1.2.3",
      "12ab",
      "1e5",
      "1E-3",
      "0x1F",
      "\t5",
      "5\t",
      "00000012",
      "0000.001",
      "99999999",
      "9999999.",
      ".0000001",
      // past the direct parse: many digits, big fractions, huge values
      "123456789012345678",
      "1234567890123456789",
      "12345678901234567890",
      "9007199254740993",
      "9007199254740992",
      "0.30000000000000004441",
      "1.000000000000000000000001",
      std::string(40, '9'),
      std::string(400, '9'),
      "0." + std::string(30, '0') + "1",
      std::string(25, '0') + "7",
      std::string("12\0"
                  "5",
                  4),
      std::string("\xff"
                  "12",
                  3),
  };
  for (const std::string& t : texts) ExpectSame(t);
}

TEST(NumericValue, AgreesWithStrtodOnRandomFieldTexts) {
  // Every mix of blanks, signs, digits, points and other codes in fields of
  // the widths the catalog has.
  std::mt19937 rng(14);
  const std::string alphabet = "  0123456789012345678901234567890..+-$eA";
  for (int i = 0; i < 200000; ++i) {
    const size_t width = 1 + rng() % 24;
    std::string t(width, ' ');
    for (char& c : t) c = alphabet[rng() % alphabet.size()];
    ExpectSame(t);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace vellora::test
