#include "monitor/cleaning/reinfection_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ReinfectionCase {
  const char* name;
  std::vector<int64_t> cleanings;  // seconds, one file
  std::vector<int> alerts;         // what each cleaning returns
};

class ReinfectionWatchTable : public ::testing::TestWithParam<ReinfectionCase> {};

TEST_P(ReinfectionWatchTable, AlertsAtTheThirdWithinTheHourAndThenOnlyAfterAnHourWithout) {
  ReinfectionWatch watch;
  std::vector<int> alerts;
  for (int64_t at : GetParam().cleanings) alerts.push_back(watch.Record(u"\\\\?\\C:\\www\\a.php", at));
  EXPECT_EQ(alerts, GetParam().alerts);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReinfectionWatchTable,
    ::testing::Values(
        ReinfectionCase{"ThreeWithinTheHour", {0, 100, 3599}, {0, 0, 3}},
        ReinfectionCase{"ThirdJustOutsideTheHour", {0, 100, 3600}, {0, 0, 0}},
        ReinfectionCase{"FourthAndFifthSameHourStaySilent", {0, 1, 2, 3, 4}, {0, 0, 3, 0, 0}},
        ReinfectionCase{"AgainAfterAnHourWithoutAlert", {0, 1, 2, 3602, 3603, 3604},
                        {0, 0, 3, 0, 0, 3}},
        ReinfectionCase{"SlowTrickleNeverAlerts", {0, 2000, 4000, 6000, 8000}, {0, 0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReinfectionWatch, FilesAreCountedApartAndAFloodForgetsTheQuietOnes) {
  ReinfectionWatch watch;
  EXPECT_EQ(watch.Record(u"a", 0), 0);
  EXPECT_EQ(watch.Record(u"A", 1), 0);  // another file on a case-sensitive tree
  EXPECT_EQ(watch.Record(u"a", 2), 0);
  // A flood of other files, each once, after the first two went quiet.
  for (size_t i = 0; i < ReinfectionWatch::kMaxFiles + 10; ++i) {
    watch.Record(u"f" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) +
                     std::u16string(i / 10 + 1, u'x'),
                 5000);
  }
  // "a" was forgotten to make room: its two cleanings an hour ago no longer count.
  EXPECT_EQ(watch.Record(u"a", 5001), 0);
  EXPECT_EQ(watch.Record(u"a", 5002), 0);
  EXPECT_EQ(watch.Record(u"a", 5003), 3);
}

}  // namespace
