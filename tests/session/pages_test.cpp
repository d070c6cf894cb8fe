// The entry number's text, laid out directly, against the template that
// defines it.
#include <gtest/gtest.h>

#include <vector>

#include "platform/template.h"
#include "session/pages.h"

namespace vellora::test {
namespace {

TEST(EntryNumberText, IsTheTemplatesTextForEveryNumber) {
  std::vector<double> numbers = {-1, -0.5, 0.5, 2.5, 99'999'999.5, 1e8, 123'456'789, 1e9, 1e12};
  for (double n = 0; n <= 20'000; ++n) numbers.push_back(n);
  for (double p = 10; p <= 1e8; p *= 10)
    for (double d : {-2.0, -1.0, 0.0, 1.0}) numbers.push_back(p + d);
  numbers.push_back(16'777'216);
  for (double n : numbers)
    ASSERT_EQ(EntryNumberText(n), FormatUsing(" ENTRY: #########,", {n})) << "number " << n;
}

}  // namespace
}  // namespace vellora::test
