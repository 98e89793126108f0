// The translator on the real kernel: directories made, removed, renamed and moved in a real
// temporary tree while the events queue, then read, and every directory checked to be watched
// once under its true path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/platform/directory_operations.h"
#include "tests/support/soak_rounds.h"
#include "tests/support/test_support.h"

namespace plat::host {
namespace {

std::string Join(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + "/" + name;
}

// The moved directory's node lay below the one its move replaced when the second half of the
// move was read; the six operations queue together.
TEST(InotifyTranslatorKernelTest, MovesReadTogetherAfterTheTreeRanAhead) {
  TempDir dir;
  DirectoryOperations ops(dir.host());
  ASSERT_EQ(ops.Watch(), 0);
  ASSERT_TRUE(ops.Mkdir("c") && ops.Mkdir("a"));
  ops.Drain();
  ASSERT_TRUE(ops.Mkdir("n"));
  ASSERT_TRUE(ops.Rename("c", "x"));
  ASSERT_TRUE(ops.Rename("x", "a/x"));
  ASSERT_TRUE(ops.Rename("a/x", "x"));
  ASSERT_TRUE(ops.Rename("a", "x/d"));
  ASSERT_TRUE(ops.Mkdir("x/d/x"));
  ops.Drain();
  EXPECT_EQ(ops.Check(), "");
  EXPECT_EQ(ops.CheckPageInEveryDirectory(), "");
}

// A walk that finds a directory moved before the events of the move are read must not name
// what happened earlier in that directory by its later place.
TEST(InotifyTranslatorKernelTest, RenameChangesCarryTheNamesOfTheirInstant) {
  TempDir dir;
  DirectoryOperations ops(dir.host());
  ASSERT_TRUE(ops.Mkdir("a") && ops.Mkdir("a/x") && ops.Mkdir("b"));
  ASSERT_EQ(ops.Watch(), 0);
  ASSERT_TRUE(ops.Mkdir("n"));
  ASSERT_TRUE(ops.Rename("a/x", "a/y"));  // reported as a\x -> a\y, never n\a\x
  ASSERT_TRUE(ops.Rename("a", "n/a"));    // n is not watched yet: only the old name is seen
  ASSERT_TRUE(ops.Rename("b", "n/a/y/b"));
  ops.Drain();
  EXPECT_EQ(ops.Check(), "") << ops.log();
}

// A walk finds a directory under the name the tree gives another one, which had it below and
// has only moved on: both keep their watches, and the renames still queued in either are named
// where it was when they happened.
TEST(InotifyTranslatorKernelTest, DirectoryFoundUnderTheNameOfOneThatMovedOn) {
  TempDir dir;
  DirectoryOperations ops(dir.host());
  ASSERT_TRUE(ops.Mkdir("x") && ops.Mkdir("x/b") && ops.Mkdir("x/b/c") && ops.Mkdir("x/x"));
  ASSERT_EQ(ops.Watch(), 0);
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"x", "b"}, {"b", "c"}, {"c", "a"}, {"a", "b"}, {"b/b/c", "b/x"}, {"b/b", "b/x/c"},
           {"b/x/c", "b/x/a"}, {"b/x", "b/b"}}) {
    ASSERT_TRUE(ops.Rename(from, to)) << from;
    if (from == "b") {
      ASSERT_TRUE(ops.Mkdir("a"));
    }
  }
  ops.Drain();
  EXPECT_EQ(ops.Check(), "") << ops.log();
}

// Random sequences of directory operations on names from a small alphabet, so that moves land
// over empty directories, into siblings and back, and a parent moves before its child is
// walked. Each sequence runs twice: every event read together, and a read after each operation.
TEST(InotifyTranslatorKernelTest, RandomDirectoryOperationsKeepEveryDirectoryWatched) {
  // QOD_MODEL_SEQUENCES runs more of them, QOD_MODEL_FIRST starts elsewhere, to hunt locally;
  // without them, QOD_SOAK_ROUNDS runs fewer (the seeds that once failed always run).
  const char* more = std::getenv("QOD_MODEL_SEQUENCES");
  const char* first = std::getenv("QOD_MODEL_FIRST");
  const uint32_t from = first != nullptr ? static_cast<uint32_t>(std::atol(first)) : 1;
  const uint32_t count = more != nullptr ? static_cast<uint32_t>(std::atol(more)) : static_cast<uint32_t>(SoakRounds(1500));
  std::vector<uint32_t> seeds;
  for (uint32_t seed = from; seed < from + count; ++seed) seeds.push_back(seed);
  // Found failing in wider runs: a move seen on one side only, a rename over a directory a walk
  // had just placed, two alike arrivals the kernel merged.
  if (more == nullptr) seeds.insert(seeds.end(), {2318, 7814, 8083, 12540, 12617, 17608});
  const char* const names[] = {"a", "b", "c", "x"};
  int ran = 0;
  for (uint32_t seed : seeds) {
    for (bool readEach : {false, true}) {
      std::mt19937 random(seed);
      auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
      TempDir dir;
      DirectoryOperations ops(dir.host());
      for (size_t i = pick(5); i-- > 0;) {
        const std::vector<std::string> all = ops.Directories();
        ops.Mkdir(Join(all[pick(all.size())], names[pick(4)]));
      }
      ASSERT_EQ(ops.Watch(), 0);
      std::string lastFrom, lastTo;
      std::string failure;
      for (size_t i = 2 + pick(12); i-- > 0 && failure.empty();) {
        const std::vector<std::string> all = ops.Directories();
        const size_t kind = pick(100);
        const std::string& some = all[pick(all.size())];
        if (kind < 30 || all.size() == 1) {
          ops.Mkdir(Join(some, names[pick(4)]));
        } else if (kind < 45 && !lastTo.empty()) {
          ops.Rename(lastTo, lastFrom);  // and back
          lastTo.clear();
        } else if (kind < 85) {
          const std::string from = some.empty() ? all[1] : some;
          std::vector<std::string> places;
          for (const std::string& d : all) {
            if (d != from && !d.starts_with(from + "/")) places.push_back(d);
          }
          const std::string to = Join(places[pick(places.size())], names[pick(4)]);
          if (ops.Rename(from, to)) lastFrom = from, lastTo = to;
        } else {
          ops.Rmdir(some);
        }
        if (readEach) {
          ops.Drain();
          failure = ops.Check();
        }
      }
      if (!readEach) {
        ops.Drain();
        failure = ops.Check();
      }
      if (failure.empty() && seed % 8 == 0) failure = ops.CheckPageInEveryDirectory();
      ++ran;
      ASSERT_EQ(failure, "") << "seed " << seed << (readEach ? ", a read after each" : "")
                             << ": " << ops.log();
    }
  }
  std::printf("%d sequences\n", ran);
}

}  // namespace
}  // namespace plat::host
