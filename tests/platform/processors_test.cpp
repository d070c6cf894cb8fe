// The processors the work is shared among.
#include "platform/processors.h"

#include <gtest/gtest.h>
#include <sched.h>

namespace vellora {
namespace {

// A process held to some processors counts those alone.
TEST(UsableProcessors, CountsTheProcessorsTheProcessIsHeldTo) {
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(UsableProcessors(), unsigned(CPU_COUNT(&saved)));
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned held = UsableProcessors();
  ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(held, 1u);
}

}  // namespace
}  // namespace vellora
