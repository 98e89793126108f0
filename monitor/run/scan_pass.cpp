#include "monitor/run/scan_pass.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "monitor/cleaning/content_check.h"
#include "monitor/cleaning/file_scan.h"

namespace {

constexpr uint8_t kPending = 0;
constexpr auto kProgressWait = std::chrono::milliseconds(100);

uint8_t Mark(LookAhead result) { return static_cast<uint8_t>(static_cast<int>(result) + 1); }

// One file of the pass. Its path is set before it is shared and never changed; the rest is
// guarded by the lock.
struct Slot {
  ScanFile file;
  uint8_t state = kPending;  // else Mark(LookAhead)
  uint64_t bytes = 0;
};

// What the walk, the readers and the thread that cleans share. Slots of a deque stay where they
// are while it grows, so a slot found under the lock may be read without it.
struct ReadAhead {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<Slot> slots;
  bool walked = false;
  size_t next = 0;  // the next file a reader takes
  uint64_t inFlight = 0;
  bool quit = false;
  // The walk waiting for the readers to take files, on a wait of its own: the readers take
  // files far more often than the walk needs to hear of it.
  std::condition_variable room;
  bool walkWaits = false;
};

void ReadFiles(ReadAhead& shared, const CleaningContext& context, const std::atomic<bool>& stop) {
  std::unique_lock<std::mutex> hold(shared.lock);
  for (;;) {
    if (shared.quit || stop) return;
    if (shared.next >= shared.slots.size()) {
      if (shared.walked) return;
      shared.changed.wait(hold);
      continue;
    }
    Slot& slot = shared.slots[shared.next];
    // A file read from its directory is given its share once its size is known.
    const bool sizeKnown = slot.file.folder == nullptr;
    uint64_t share = sizeKnown ? std::min<uint64_t>(slot.file.size, kScanBytesInFlight) : 0;
    if (sizeKnown && shared.inFlight != 0 && shared.inFlight + share > kScanBytesInFlight) {
      shared.changed.wait(hold);
      continue;
    }
    ++shared.next;
    shared.inFlight += share;
    // Woken when half the files ahead are taken, not at every file.
    if (shared.walkWaits && shared.slots.size() - shared.next <= kScanFilesAhead / 2) {
      shared.room.notify_one();
    }
    hold.unlock();
    uint64_t bytes = 0;
    LookAhead result;
    if (sizeKnown) {
      result = LookForPatterns(context.patterns, context.maxFileSize, slot.file.longPath, &bytes);
    } else {
      const auto admit = [&shared, &share](uint64_t size) {
        std::unique_lock<std::mutex> wait(shared.lock);
        const uint64_t mine = std::min<uint64_t>(size, kScanBytesInFlight);
        shared.changed.wait(wait, [&] {
          return shared.inFlight == 0 || shared.inFlight + mine <= kScanBytesInFlight;
        });
        share = mine;
        shared.inFlight += share;
      };
      result = LookForPatternsIn(context.patterns, context.maxFileSize, *slot.file.folder,
                                 slot.file.name, admit, &bytes);
    }
    hold.lock();
    shared.inFlight -= share;
    slot.state = Mark(result);
    slot.bytes = bytes;
    // Read: the directory is no longer needed open for it.
    slot.file.folder.reset();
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

ScanTally RunScanPass(MonitorServices& services, CleaningContext& context, const ScanWalk& walk,
                      const std::atomic<bool>& stop, const ScanPassCalls& calls) {
  ScanTally tally;
  ReadAhead shared;
  std::thread walker([&] {
    walk([&](ScanFile file) {
      std::unique_lock<std::mutex> hold(shared.lock);
      if (file.folder != nullptr) {
        if (shared.slots.size() - shared.next >= kScanFilesAhead) {
          shared.walkWaits = true;
          shared.room.wait(hold, [&] {
            return shared.slots.size() - shared.next <= kScanFilesAhead / 2 || shared.quit || stop;
          });
        }
        shared.walkWaits = false;
      }
      shared.slots.push_back({std::move(file)});
      shared.changed.notify_all();
    });
    std::lock_guard<std::mutex> hold(shared.lock);
    shared.walked = true;
    shared.changed.notify_all();
  });
  const size_t readers = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> threads;
  threads.reserve(readers);
  for (size_t i = 0; i < readers; ++i) {
    threads.emplace_back(ReadFiles, std::ref(shared), std::cref(context), std::cref(stop));
  }

  for (size_t index = 0; !stop; ++index) {
    const Slot* slot = nullptr;
    uint8_t state = kPending;
    uint64_t bytes = 0;
    {
      std::unique_lock<std::mutex> hold(shared.lock);
      for (;;) {
        tally.total = static_cast<uint32_t>(shared.slots.size());
        if (index < shared.slots.size() && shared.slots[index].state != kPending) break;
        if ((index >= shared.slots.size() && shared.walked) || stop) break;
        hold.unlock();
        if (calls.progress) calls.progress(tally);
        hold.lock();
        shared.changed.wait_for(hold, kProgressWait);
      }
      if (index >= shared.slots.size() || shared.slots[index].state == kPending) break;
      slot = &shared.slots[index];
      state = slot->state;
      bytes = slot->bytes;
    }
    ++tally.done;
    if (state != Mark(LookAhead::kNotExamined)) {
      ++tally.scanned;
      tally.bytes += bytes;
    }
    if (state == Mark(LookAhead::kFound)) {
      CleaningOutcome outcome;
      ScanAndCleanFile(services, context, slot->file.longPath, &outcome);
      Count(tally, outcome);
      if (calls.finding && outcome.found > 0) calls.finding(slot->file, outcome);
    }
    if (calls.progress) calls.progress(tally);
  }

  {
    std::lock_guard<std::mutex> hold(shared.lock);
    shared.quit = true;
    shared.changed.notify_all();
    shared.room.notify_all();
  }
  for (std::thread& thread : threads) thread.join();
  walker.join();
  return tally;
}
