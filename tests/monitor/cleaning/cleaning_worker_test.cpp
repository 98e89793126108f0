#include "monitor/cleaning/cleaning_worker.h"

#include <gtest/gtest.h>

#include "platform/code_page.h"
#include "tests/monitor/cleaning/cleaning_state.h"
#include "tests/support/test_support.h"

namespace {

// One worker round, stepped by hand: the clock decides what is due, nothing sleeps.
TEST(CleaningRound, TakesOnlyWhatHasBeenQuietAndCleansItInQueueOrder) {
  TempDir dir;
  CleaningState state;
  state.executableDirectory = dir.drive("app") + "\\";
  CleaningPatterns patterns({"<evil>"});
  CleaningContext context = state.Context(patterns);
  auto longPath = [&](const char* name) { return plat::GbkToWide("\\\\?\\" + dir.drive(name)); };

  dir.write("a.php", "a<evil>");
  dir.write("b.php", "b<evil>");
  state.events->QueueChangeEvent(longPath("a.php"));
  state.clock.tick += 1000;
  state.events->QueueChangeEvent(longPath("b.php"));

  state.clock.tick += 1999;  // a.php quiet for 2,999 ms
  EXPECT_EQ(RunCleaningRound(state.services, context), 0u);
  EXPECT_EQ(state.console.text, "");

  state.clock.tick += 1;  // a.php quiet for exactly the quiet period, b.php not yet
  EXPECT_EQ(RunCleaningRound(state.services, context), 1u);
  EXPECT_EQ(dir.read("a.php"), "a");
  EXPECT_EQ(dir.read("b.php"), "b<evil>");

  state.clock.tick += 1000;
  state.events->QueueChangeEvent(longPath("gone.php"));  // vanished before its turn
  state.clock.tick += 3000;
  EXPECT_EQ(RunCleaningRound(state.services, context), 2u);
  EXPECT_EQ(dir.read("b.php"), "b");
  EXPECT_EQ(state.events->PendingCount(), 0u);
  EXPECT_EQ(state.statistics.searched, 2u);
  EXPECT_EQ(state.statistics.replaced, 2u);
  const std::string& console = state.console.text;
  EXPECT_LT(console.find("a.php"), console.find("b.php")) << console;
  EXPECT_EQ(console.find("gone.php"), std::string::npos) << console;
}

}  // namespace
