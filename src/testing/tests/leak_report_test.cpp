// The leak check stays on for our own code: the suppressions passed to the
// sanitizer build name other libraries' lifetime allocations only, so a
// block that our code loses is still reported and fails the test binary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "testing/process.hpp"
#include "testing/sanitizers.hpp"

namespace vhb::testing {
namespace {

constexpr const char* kChildSwitch = "VHB_LEAK_ON_PURPOSE";

// Where the block is seen once, so that the compiler cannot leave the
// allocation out.
char* volatile last_block = nullptr;

// Loses one block. It is allocated on a thread that has ended before the
// check runs, so no stack slot still points at it.
[[gnu::noinline]] void lose_a_block() {
  std::thread([] {
    last_block = new char[4096];
    last_block = nullptr;
  }).join();
}

// Runs only in the child that the next test starts.
TEST(LeakReport, LosesABlockOnPurpose) {
  if (!std::getenv(kChildSwitch)) GTEST_SKIP() << "runs only as the child of LeakReport.OurLeakFailsTheRun";
  lose_a_block();
}

TEST(LeakReport, OurLeakFailsTheRun) {
  if (!kAddressSanitizer) GTEST_SKIP() << "needs the sanitizer build";
  ::setenv(kChildSwitch, "1", 1);
  const auto child = run_process({"/proc/self/exe", "--gtest_filter=LeakReport.LosesABlockOnPurpose"});
  ::unsetenv(kChildSwitch);
  EXPECT_NE(child.exit_code, 0);
  EXPECT_NE(child.err.find("Direct leak of 4096 byte(s) in 1 object(s)"), std::string::npos) << child.err;
  EXPECT_NE(child.err.find("lose_a_block"), std::string::npos) << child.err;
}

}  // namespace
}  // namespace vhb::testing
