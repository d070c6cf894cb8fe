// Whole-page screen checks: an expected 80x25 page, built from rows or a
// text block, compared with the page a console shows. A mismatch names the
// first differing row and column and prints both rows (glyphs as UTF-8).
//
//   GoldenPage want;                        // 25 blank rows
//   want.Row(18, "CAN'T USE and/or FIND THE INDEXES");
//   want.At(25, 1, "Push any key to continue... ");
//   EXPECT_TRUE(PageMatches(h, want));
//
//   EXPECT_TRUE(PageMatches(h, GoldenPage::FromText("line 1\nline 2\n")));
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace vellora::test {

class Harness;

class GoldenPage {
 public:
  // Every row blank.
  GoldenPage();
  // Rows 1.. from the lines of `block` (split at '\n', a last '\n' ending
  // the last line), each blank-padded to 80 columns; rows after the last
  // line are blank. Fails the current test on a line over 80 columns or
  // more than 25 lines.
  static GoldenPage FromText(std::string_view block);
  // Rows 1.. from `rows` as FromText takes lines.
  static GoldenPage FromRows(const std::vector<std::string>& rows);

  // Row `row` (from 1) is `text`, blank-padded to 80 columns.
  GoldenPage& Row(int row, std::string_view text);
  // `text` over the row from column `column` (from 1), the rest kept.
  GoldenPage& At(int row, int column, std::string_view text);

  // Row `row` (from 1), 80 code page 437 bytes.
  const std::string& row(int row) const { return rows_[size_t(row - 1)]; }

 private:
  std::array<std::string, kScreenRows> rows_;
};

// Whether the visible page of `console` is `want`; on a mismatch the first
// differing row and column with the expected and the actual row.
testing::AssertionResult PageMatches(const Console& console, const GoldenPage& want);
// The same for the visible page of a running harness.
testing::AssertionResult PageMatches(const Harness& harness, const GoldenPage& want);

}  // namespace vellora::test
