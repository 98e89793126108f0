#include "monitor/run/scan_pass.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "monitor/cleaning/content_check.h"
#include "monitor/cleaning/file_scan.h"

namespace {

constexpr uint8_t kPending = 0;
constexpr auto kProgressWait = std::chrono::milliseconds(100);

uint8_t Mark(LookAhead result) { return static_cast<uint8_t>(static_cast<int>(result) + 1); }

// What the readers share with the thread that cleans.
struct ReadAhead {
  explicit ReadAhead(size_t count) : state(count, kPending), bytes(count, 0) {}

  std::mutex lock;
  std::condition_variable changed;
  std::vector<uint8_t> state;  // kPending, else Mark(LookAhead); guarded by `lock`
  std::vector<uint64_t> bytes;
  size_t next = 0;  // the next file a reader takes
  uint64_t inFlight = 0;
  bool quit = false;
};

void ReadFiles(ReadAhead& shared, const CleaningContext& context,
               const std::vector<ScanFile>& files, const std::atomic<bool>& stop) {
  std::unique_lock<std::mutex> hold(shared.lock);
  for (;;) {
    if (shared.quit || stop || shared.next >= files.size()) return;
    const size_t index = shared.next;
    const uint64_t share = std::min<uint64_t>(files[index].size + kReadSlack, kScanBytesInFlight);
    if (shared.inFlight != 0 && shared.inFlight + share > kScanBytesInFlight) {
      shared.changed.wait(hold);
      continue;
    }
    ++shared.next;
    shared.inFlight += share;
    hold.unlock();
    uint64_t bytes = 0;
    const LookAhead result = LookForPatterns(context.patterns, context.maxFileSize,
                                             files[index].longPath, &bytes);
    hold.lock();
    shared.inFlight -= share;
    shared.state[index] = Mark(result);
    shared.bytes[index] = bytes;
    shared.changed.notify_all();
  }
}

void Count(ScanTally& tally, const CleaningOutcome& outcome) {
  using Result = CleaningOutcome::Result;
  switch (outcome.result) {
    case Result::kCleaned:
      ++tally.found;
      ++tally.cleaned;
      break;
    case Result::kReported:
      ++tally.found;
      ++tally.reported;
      break;
    case Result::kBusy:
    case Result::kFailed:
      ++tally.found;
      ++tally.failed;
      break;
    default:
      // Changed back, or gone, since it was read: nothing to report.
      break;
  }
}

}  // namespace

ScanTally RunScanPass(MonitorServices& services, CleaningContext& context,
                      const std::vector<ScanFile>& files, const std::atomic<bool>& stop,
                      const ScanPassCalls& calls) {
  ScanTally tally;
  tally.total = static_cast<uint32_t>(files.size());
  ReadAhead shared(files.size());
  const size_t readers =
      std::clamp<size_t>(std::thread::hardware_concurrency(), 1, std::max<size_t>(files.size(), 1));
  std::vector<std::thread> threads;
  threads.reserve(readers);
  for (size_t i = 0; i < readers; ++i) {
    threads.emplace_back(ReadFiles, std::ref(shared), std::cref(context), std::cref(files),
                         std::cref(stop));
  }

  for (size_t index = 0; index < files.size() && !stop; ++index) {
    uint8_t state = kPending;
    uint64_t bytes = 0;
    {
      std::unique_lock<std::mutex> hold(shared.lock);
      while ((state = shared.state[index]) == kPending && !stop) {
        hold.unlock();
        if (calls.progress) calls.progress(tally);
        hold.lock();
        shared.changed.wait_for(hold, kProgressWait);
      }
      bytes = shared.bytes[index];
    }
    if (state == kPending) break;
    ++tally.done;
    if (state != Mark(LookAhead::kNotExamined)) {
      ++tally.scanned;
      tally.bytes += bytes;
    }
    if (state == Mark(LookAhead::kFound)) {
      CleaningOutcome outcome;
      ScanAndCleanFile(services, context, files[index].longPath, &outcome);
      Count(tally, outcome);
      if (calls.finding && outcome.found > 0) calls.finding(files[index], outcome);
    }
    if (calls.progress) calls.progress(tally);
  }

  {
    std::lock_guard<std::mutex> hold(shared.lock);
    shared.quit = true;
    shared.changed.notify_all();
  }
  for (std::thread& thread : threads) thread.join();
  return tally;
}
