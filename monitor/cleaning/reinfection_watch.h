#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

// When each file was last cleaned (or found infected), to tell an administrator that something
// keeps writing it: cleaning it again does not help, the cause is elsewhere.
class ReinfectionWatch {
 public:
  static constexpr int kAlertCount = 3;
  static constexpr int64_t kWindowSeconds = 3600;
  // Files remembered at once; a flood of single cleanings forgets the longest quiet ones first.
  static constexpr size_t kMaxFiles = 9999;

  // Counts one cleaning of `file` at `now` (seconds). The number of cleanings within the last
  // hour when an alert is due: at the third, then again only after an hour without one.
  // 0 otherwise.
  int Record(std::u16string_view file, int64_t now);

 private:
  struct Entry {
    std::deque<int64_t> times;  // within the window, oldest first
    int64_t lastAlert = INT64_MIN;
  };
  void MakeRoom(int64_t now);

  std::mutex lock_;
  std::unordered_map<std::u16string, Entry> files_;
};
