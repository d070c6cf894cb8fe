// Whole-page screen checks.
#include "harness/golden_screen.h"

#include <algorithm>
#include <functional>

#include "harness/harness.h"
#include "platform/cp437.h"

namespace vellora::test {

namespace {

// Builds expected pages and compares them with what a console shows. FromText splits its block
// into lines for FromRows, which stores them through Row, while At overlays part of a row; all
// keep stored rows at full width, which Compare relies on. Oversized input fails the test but is
// cut, so the comparison can still run. Both PageMatches overloads only supply Compare with a way
// to read a row.
std::string Padded(std::string_view text) {
  std::string s(text);
  if (s.size() > size_t(kScreenColumns)) {
    ADD_FAILURE() << "an expected row of " << s.size() << " columns: " << Cp437ToUtf8(s);
    s.resize(size_t(kScreenColumns));
  }
  s.resize(size_t(kScreenColumns), ' ');
  return s;
}

testing::AssertionResult Compare(const std::function<std::string(int)>& actual,
                                 const GoldenPage& want) {
  for (int r = 1; r <= kScreenRows; ++r) {
    const std::string got = actual(r);
    const std::string& expected = want.row(r);
    if (got == expected) continue;
    size_t c = 0;
    while (c < got.size() && c < expected.size() && got[c] == expected[c]) ++c;
    // The prefix before the caret is as wide as the labels above it. With c at 4 the message says
    // column 5 and the caret stands under the fifth glyph.
    return testing::AssertionFailure() << "the page differs first at row " << r << ", column "
                                       << c + 1 << "\n  expected: [" << Cp437ToUtf8(expected) << "]"
                                       << "\n  actual:   [" << Cp437ToUtf8(got) << "]"
                                       << "\n             " << std::string(c, ' ') << "^";
  }
  return testing::AssertionSuccess();
}

}  // namespace

GoldenPage::GoldenPage() { rows_.fill(std::string(size_t(kScreenColumns), ' ')); }

GoldenPage GoldenPage::FromRows(const std::vector<std::string>& rows) {
  GoldenPage page;
  if (rows.size() > size_t(kScreenRows)) ADD_FAILURE() << rows.size() << " expected rows";
  for (size_t i = 0; i < rows.size() && i < size_t(kScreenRows); ++i) page.Row(int(i + 1), rows[i]);
  return page;
}

GoldenPage GoldenPage::FromText(std::string_view block) {
  std::vector<std::string> rows;
  // "a\nb\n" gives two rows, as nothing is left after the last newline, while an empty line in the
  // middle still takes a row.
  while (!block.empty()) {
    const size_t end = block.find('\n');
    rows.emplace_back(block.substr(0, end));
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
  }
  return FromRows(rows);
}

GoldenPage& GoldenPage::Row(int row, std::string_view text) {
  rows_.at(size_t(row - 1)) = Padded(text);
  return *this;
}

GoldenPage& GoldenPage::At(int row, int column, std::string_view text) {
  std::string& r = rows_.at(size_t(row - 1));
  // Columns below 1 count as 1, and those past the end land at the row's end. "ABC" at column 79
  // keeps only "AB".
  const size_t at = std::min(size_t(std::max(column - 1, 0)), r.size());
  if (at + text.size() > r.size()) {
    ADD_FAILURE() << "expected text past column 80 on row " << row << ": " << Cp437ToUtf8(text);
    text = text.substr(0, r.size() - at);
  }
  r.replace(at, text.size(), text);
  return *this;
}

testing::AssertionResult PageMatches(const Console& console, const GoldenPage& want) {
  return Compare([&](int r) { return console.RowText(console.visiblePage(), r); }, want);
}

testing::AssertionResult PageMatches(const Harness& harness, const GoldenPage& want) {
  return Compare([&](int r) { return harness.Row(r); }, want);
}

}  // namespace vellora::test
