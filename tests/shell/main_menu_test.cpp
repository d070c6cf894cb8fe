// Scenarios of the start-up pass and the main menu.
#include <gtest/gtest.h>

#include "harness/harness.h"

namespace vellora::test {
namespace {

TEST(MainMenu, Smoke) {
  Harness h;
  std::cout << h.Dump();
}

}  // namespace
}  // namespace vellora::test
