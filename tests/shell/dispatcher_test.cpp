// The dispatcher's table: an entry point without a handler would quietly
// show the main menu instead of its screen, so every entry the program can
// name must have one.
#include <gtest/gtest.h>

#include <cstddef>

#include "app/program.h"

namespace vellora {
namespace {

TEST(HandlerTable, EveryEntryPointHasAHandler) {
  const HandlerTable table = BuildHandlerTable();
  for (std::size_t e = 0; e < table.size(); ++e) {
    if (static_cast<Entry>(e) == Entry::Exit) continue;  // the dispatcher ends there
    EXPECT_NE(table[e], nullptr) << "entry " << e;
  }
}

}  // namespace
}  // namespace vellora
