/*
 * Checks what reaches the system log for a given error and for a memory failure, by passing in a
 * log that keeps the last report instead of writing it.
 */
#include "common/event_log.h"

#include <gtest/gtest.h>

namespace {

struct RecordingLog : plat::SystemLog {
  uint32_t id = 0;
  std::vector<std::string> strings;
  void ReportError(uint32_t eventId, const std::vector<std::string>& s) override {
    id = eventId;
    strings = s;
  }
  void Record(const plat::JournalRecord&) override {}
};

TEST(EventLog, EntriesCarryThreeStringsInOrder) {
  RecordingLog log;
  ReportToEventLog(log, "first", "second", kEventStartupFailure);
  EXPECT_EQ(log.id, 60001u);
  EXPECT_EQ(log.strings, (std::vector<std::string>{"first", "second", ""}));

  ReportMemoryFailure(log);
  EXPECT_EQ(log.id, 61188u);
  ASSERT_EQ(log.strings.size(), 3u);
  // Searching back from position 0 can match only at the start, so whatever follows this prefix is
  // left open.
  EXPECT_EQ(log.strings[0].rfind("申请内存失败，程序退出！", 0), 0u);
  EXPECT_EQ(log.strings[1], "");
  EXPECT_EQ(log.strings[2], "");
}

}  // namespace
