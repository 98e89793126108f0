#pragma once
// The state a cleaning works on, owned by a test instead of the Monitor's program state, with a
// clock the test moves and a console it reads.
#include <memory>
#include <string>
#include <vector>

#include "monitor/cleaning/cleaning_context.h"
#include "monitor/services/monitor_services.h"
#include "tests/support/test_support.h"

struct RecordingConsole : plat::Console {
  std::string text;
  void Write(std::string_view gbk) override { text.append(gbk); }
  void WaitForKey() override {}
};

struct SilentLog : plat::SystemLog {
  void ReportError(uint32_t, const std::vector<std::string>&) override {}
  void Record(const plat::JournalRecord&) override {}
};

struct RecordingLog : plat::SystemLog {
  struct Report {
    uint32_t eventId;
    std::vector<std::string> strings;
  };
  std::vector<Report> reports;
  std::vector<plat::JournalRecord> records;
  void ReportError(uint32_t eventId, const std::vector<std::string>& strings) override {
    reports.push_back({eventId, strings});
  }
  void Record(const plat::JournalRecord& record) override { records.push_back(record); }
};

struct CleaningState {
  FakeClock clock;
  RecordingConsole console;
  RecordingLog log;
  MonitorServices services{clock, console, log, 1000, nullptr};
  std::string executableDirectory;
  uint64_t maxFileSize = 5242880;
  uint32_t quietMs = 3000;
  Statistics statistics;
  // The tables are large fixed arrays: on the heap, not on the test's stack.
  std::unique_ptr<ChangeEventTable> events = std::make_unique<ChangeEventTable>(clock);
  std::unique_ptr<HandledFileTable> handled = std::make_unique<HandledFileTable>(clock);
  ReplacementLogState replacementLog;
  RetryList retries{clock};

  CleaningContext Context(const CleaningPatterns& patterns) {
    return CleaningContext{executableDirectory, maxFileSize, quietMs, patterns,
                           statistics,          *handled,    *events, replacementLog,
                           retries};
  }
};
