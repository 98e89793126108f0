#include "monitor/run/scan_pass.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "monitor/cleaning/content_check.h"
#include "monitor/cleaning/file_scan.h"

namespace {

constexpr uint8_t kPending = 0;
constexpr auto kProgressWait = std::chrono::milliseconds(100);
constexpr size_t kNoFile = std::numeric_limits<size_t>::max();
// Files handed to the checkers at once while they are all busy: a lock and no wake-up per file.
constexpr size_t kHandOverBatch = 16;
// The walking thread, waiting for room, wakes when this many more files are done, not at each.
constexpr size_t kRoomWanted = kScanFilesAhead / 8;

uint8_t Mark(LookAhead result) { return static_cast<uint8_t>(static_cast<int>(result) + 1); }

// One file in flight. The walking thread fills it before handing it over and empties it once its
// state is set; in between only the checker that took it touches it.
struct Slot {
  ScanFile file;
  uint64_t bytes = 0;
  std::atomic<uint8_t> state{kPending};  // else Mark(LookAhead), set last
};

// What the walking thread and the checkers share: file i of the pass is in slots[i % size].
struct Window {
  std::vector<Slot> slots = std::vector<Slot>(kScanFilesAhead);
  std::mutex lock;
  std::condition_variable work;   // checkers wait here for files
  std::condition_variable ready;  // the walking thread waits here for a result
  size_t handed = 0;    // files handed to the checkers, guarded by the lock
  size_t taken = 0;     // of them, those a checker took, guarded
  bool walked = false;  // guarded
  bool quit = false;    // guarded
  std::atomic<int> idle{0};             // checkers waiting for files
  std::atomic<size_t> awaited{kNoFile};  // the file the walking thread waits for
};

void CheckFiles(Window& window, const CleaningContext& context, const std::atomic<bool>& stop) {
  // Each file is read into memory that is already there: no allocation and no page faults per
  // file, and at most one file of this checker in memory at a time.
  std::string buffer;
  for (;;) {
    size_t index;
    {
      std::unique_lock<std::mutex> hold(window.lock);
      while (!window.quit && !stop && window.taken == window.handed && !window.walked) {
        ++window.idle;
        window.work.wait(hold);
        --window.idle;
      }
      if (window.quit || stop || window.taken == window.handed) return;
      index = window.taken++;
    }
    Slot& slot = window.slots[index % window.slots.size()];
    uint64_t bytes = 0;
    const LookAhead result =
        slot.file.folder != nullptr
            ? LookForPatternsIn(context.patterns, context.maxFileSize, *slot.file.folder,
                                slot.file.name, &buffer, &bytes)
            : LookForPatterns(context.patterns, context.maxFileSize, slot.file.longPath, &bytes);
    slot.bytes = bytes;
    slot.state.store(Mark(result));
    // Both sequentially consistent: either the walking thread sees the state before it waits or
    // it is woken here.
    if (window.awaited.load() == index) {
      std::lock_guard<std::mutex> hold(window.lock);
      window.ready.notify_one();
    }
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

// The walking thread's side: it fills the window, hands files over and takes the results back
// in order, reporting and cleaning each there.
class InOrder {
 public:
  InOrder(MonitorServices& services, CleaningContext& context, Window& window,
          const std::atomic<bool>& stop, const ScanPassCalls& calls)
      : services_(services), context_(context), window_(window), stop_(stop), calls_(calls) {}

  void Add(ScanFile file) {
    if (stop_) return;
    if (filled_ - reported_ >= window_.slots.size()) ReportUntil(filled_ - window_.slots.size() + 1);
    if (stop_) return;
    window_.slots[filled_ % window_.slots.size()].file = std::move(file);
    tally_.total = static_cast<uint32_t>(++filled_);
    // Handed over at once while a checker has nothing to do.
    if (filled_ - handed_ >= kHandOverBatch || window_.idle.load() > 0) HandOver();
    ReportUntil(0);
  }

  // Every file handed over and reported, or a stop.
  ScanTally Finish() {
    HandOver();
    {
      std::lock_guard<std::mutex> hold(window_.lock);
      window_.walked = true;
      window_.work.notify_all();
    }
    ReportUntil(filled_);
    return tally_;
  }

 private:
  void HandOver() {
    if (handed_ == filled_) return;
    handed_ = filled_;
    std::lock_guard<std::mutex> hold(window_.lock);
    window_.handed = handed_;
    if (window_.idle.load() > 0) window_.work.notify_all();
  }

  // Reports the files whose results are in, in order, waiting until those before `until` are.
  void ReportUntil(size_t until) {
    const size_t size = window_.slots.size();
    for (;;) {
      while (reported_ < filled_ && !stop_) {
        Slot& slot = window_.slots[reported_ % size];
        const uint8_t state = slot.state.load(std::memory_order_acquire);
        if (state == kPending) break;
        Report(slot.file, state, slot.bytes);
        slot.file = ScanFile();  // its directory may be closed now
        slot.state.store(kPending, std::memory_order_relaxed);
        ++reported_;
      }
      if (reported_ >= until || stop_) return;
      // Never wait for a file no checker can take.
      HandOver();
      // A few files further on when the first one is done already, so as not to wake per file.
      size_t target = std::min(reported_ + kRoomWanted, filled_ - 1);
      if (window_.slots[target % size].state.load() != kPending) target = reported_;
      {
        std::unique_lock<std::mutex> hold(window_.lock);
        window_.awaited.store(target);
        if (window_.slots[target % size].state.load() == kPending) {
          window_.ready.wait_for(hold, kProgressWait);
        }
        window_.awaited.store(kNoFile);
      }
      if (calls_.progress) calls_.progress(tally_);
    }
  }

  void Report(const ScanFile& file, uint8_t state, uint64_t bytes) {
    ++tally_.done;
    if (state != Mark(LookAhead::kNotExamined)) {
      ++tally_.scanned;
      tally_.bytes += bytes;
    }
    if (state == Mark(LookAhead::kFound)) {
      // The checkers go on meanwhile with what they were handed.
      HandOver();
      CleaningOutcome outcome;
      ScanAndCleanFile(services_, context_, file.longPath, &outcome);
      Count(tally_, outcome);
      if (calls_.finding && outcome.found > 0) calls_.finding(file, outcome);
    }
    if (calls_.progress) calls_.progress(tally_);
  }

  MonitorServices& services_;
  CleaningContext& context_;
  Window& window_;
  const std::atomic<bool>& stop_;
  const ScanPassCalls& calls_;
  ScanTally tally_;
  size_t filled_ = 0;    // files put in the window
  size_t handed_ = 0;    // of them, handed to the checkers
  size_t reported_ = 0;  // of them, reported
};

}  // namespace

ScanTally RunScanPass(MonitorServices& services, CleaningContext& context, const ScanWalk& walk,
                      const std::atomic<bool>& stop, const ScanPassCalls& calls) {
  Window window;
  const size_t checkers = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> threads;
  threads.reserve(checkers);
  for (size_t i = 0; i < checkers; ++i) {
    threads.emplace_back(CheckFiles, std::ref(window), std::cref(context), std::cref(stop));
  }
  InOrder inOrder(services, context, window, stop, calls);
  walk([&inOrder](ScanFile file) { inOrder.Add(std::move(file)); });
  const ScanTally tally = inOrder.Finish();
  {
    std::lock_guard<std::mutex> hold(window.lock);
    window.quit = true;
    window.work.notify_all();
  }
  for (std::thread& thread : threads) thread.join();
  return tally;
}
