#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"

// Files whose cleaning failed for a reason that no change of the file mends (their backup could
// not be made): the overflow-recovery thread queues them again about once a minute until they
// are cleaned or gone. Each carries the reason it failed with, so the same failure of the same
// file is reported once, not at every try.
class RetryList {
 public:
  // At most this many files wait; a file beyond them is tried again at its next change only.
  static constexpr size_t kMaxFiles = 9999;
  static constexpr uint32_t kIntervalMs = 60000;

  explicit RetryList(plat::Clock& clock) : clock_(clock) {}
  RetryList(const RetryList&) = delete;
  RetryList& operator=(const RetryList&) = delete;

  // Lists the file, or updates its reason; its next try is a minute from now. False when the
  // list is full.
  bool Remember(std::u16string_view path, int reason);
  // Takes the file off the list; the reason it was listed with, if it was.
  std::optional<int> Take(std::u16string_view path);
  // The files whose last try is a minute old or more; each is due again a minute from now.
  std::vector<std::u16string> TakeDue();
  size_t Count();

 private:
  struct Entry {
    int reason = 0;
    uint32_t tick = 0;
  };
  plat::Clock& clock_;
  std::mutex lock_;
  std::unordered_map<std::u16string, Entry> files_;
};
