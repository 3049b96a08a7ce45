// Ctrl+C noted rather than ending the program, once caught.
#include "platform/Interrupt.h"

#include <gtest/gtest.h>

#include <csignal>

namespace norvale {
namespace {

TEST(Interrupt, TheFirstCtrlCIsNoted) {
#ifdef _WIN32
  GTEST_SKIP() << "a console control event reaches every process of the console";
#else
  CatchInterrupt();
  EXPECT_FALSE(InterruptRequested());
  ASSERT_EQ(std::raise(SIGINT), 0);  // would end the test program if it were not caught
  EXPECT_TRUE(InterruptRequested());
#endif
}

}  // namespace
}  // namespace norvale
