// Formatted-output templates: numeric fields with rounding, digit grouping
// and decimals, text fields, and the text around them.
#include "platform/template.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellora {
namespace {

struct Case {
  const char* tmpl;
  std::vector<TemplateValue> values;
  const char* expected;
};

std::string Format(const Case& c) {
  // FormatUsing takes an initializer list; feed up to three values.
  switch (c.values.size()) {
    case 0: return FormatUsing(c.tmpl, {});
    case 1: return FormatUsing(c.tmpl, {c.values[0]});
    case 2: return FormatUsing(c.tmpl, {c.values[0], c.values[1]});
    default: return FormatUsing(c.tmpl, {c.values[0], c.values[1], c.values[2]});
  }
}

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("template \"") + c.tmpl + "\"");
    EXPECT_EQ(Format(c), c.expected);
  }
}

TEST(FormatUsing, NumericFieldsRoundAndRightAlign) {
  RunCases({
      {"###", {5.0}, "  5"},
      {"###", {0.0}, "  0"},
      {"###", {2.5}, "  3"},  // halves go away from zero
      {"###", {-2.5}, " -3"},
      {"###", {2.4}, "  2"},
      {"#.##", {2.675}, "2.68"},  // as typed, not as the binary value holds it
      {"##.##", {0.125}, " 0.13"},
      {"##.##", {1.005}, " 1.01"},
      {"##.##", {9.999}, "10.00"},  // the carry runs into the integer part
      {"#.##", {-0.001}, "0.00"},   // no minus sign on a value that rounds to 0
      {"####.#", {-12.34}, " -12.3"},
      {"##.##", {7.0}, " 7.00"},
  });
}

TEST(FormatUsing, CommaGroupsThousandsAndTakesAPosition) {
  RunCases({
      {"#########,", {1234567.0}, " 1,234,567"},
      {"#########,", {999.0}, "       999"},
      {"#########,", {1000.0}, "     1,000"},
      {"#,###", {1234.0}, "1,234"},
      {"TOTAL VALUE: #######,.##", {1234.5}, "TOTAL VALUE:    1,234.50"},
      {"TOTAL VALUE: #######,.##", {0.0}, "TOTAL VALUE:        0.00"},
      {"TOTAL VALUE: #######,.##", {999999.994}, "TOTAL VALUE:  999,999.99"},
      {"TOTAL VALUE: #######,.##", {999999.995}, "TOTAL VALUE: 1,000,000.00"},
      {"TOTAL VALUE: #######,.##", {-1234.5}, "TOTAL VALUE:   -1,234.50"},
  });
}

TEST(FormatUsing, NumberTooWideForItsFieldIsPrintedWhole) {
  RunCases({
      {"###", {12345.0}, "12345"},
      {"[##]", {-100.0}, "[-100]"},
      {"TOTAL VALUE: #######,.##", {123456789.5}, "TOTAL VALUE: 123,456,789.50"},
  });
}

TEST(FormatUsing, TextFieldsAreCutOrPaddedToTheirWidth) {
  RunCases({
      {"\\  \\", {std::string("ABCDEF")}, "ABCD"},
      {"\\  \\", {std::string("AB")}, "AB  "},
      {"\\  \\", {std::string("")}, "    "},
      {"\\\\", {std::string("XYZ")}, "XY"},
      {"(\\        \\)", {std::string("TEN CHARS!+")}, "(TEN CHARS!)"},
      // The main menu's two formatted options.
      {" <5> File Name [ \\       \\ ] ",
       {std::string("A:ABCDEFGH")},
       " <5> File Name [ A:ABCDEFG ] "},
      {" <5> File Name [ \\       \\ ] ", {std::string("MUSIC")}, " <5> File Name [ MUSIC     ] "},
      {" <6> Level [ \\          \\ ] ",
       {std::string("PROFESSIONAL")},
       " <6> Level [ PROFESSIONAL ] "},
  });
}

TEST(FormatUsing, FieldsTakeValuesInOrderAndLiteralsPassThrough) {
  RunCases({
      {"ENTRY ### OF ###", {3.0, 12.0}, "ENTRY   3 OF  12"},
      {"\\   \\ ##.## \\ \\", {std::string("AB"), 3.14159, std::string("XYZ")}, "AB     3.14 XYZ"},
      {"NO FIELDS: a,b.c", {}, "NO FIELDS: a,b.c"},
      // A point not followed by a digit position ends the field.
      {"###. DONE", {42.0}, " 42. DONE"},
      // When the values run out, output stops at the next field.
      {"A ## B ## C", {1.0}, "A  1 B "},
  });
}

TEST(PlainNumber, WritesWholeNumbersWithoutPointAndFractionsShortest) {
  struct NumberCase {
    double value;
    const char* expected;
  } cases[] = {
      {0, "0"},     {5, "5"},       {-12, "-12"},     {1234567, "1234567"},
      {0.1, "0.1"}, {12.5, "12.5"}, {-0.25, "-0.25"},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(PlainNumber(c.value), c.expected);
  }
}

}  // namespace
}  // namespace vellora
