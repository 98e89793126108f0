/*
 * Keeps, per file and under one mutex, the cleaning times of the last hour, and returns their
 * count when an alert is due. Room is made before a new file enters, so the table never outgrows
 * kMaxFiles.
 */
#include "monitor/cleaning/reinfection_watch.h"

int ReinfectionWatch::Record(std::u16string_view file, int64_t now) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = files_.find(std::u16string(file));
  if (found == files_.end()) {
    if (files_.size() >= kMaxFiles) MakeRoom(now);
    found = files_.emplace(std::u16string(file), Entry()).first;
  }
  Entry& entry = found->second;
  while (!entry.times.empty() && now - entry.times.front() >= kWindowSeconds) {
    entry.times.pop_front();
  }
  entry.times.push_back(now);
  const int count = static_cast<int>(entry.times.size());
  if (count < kAlertCount) return 0;
  // INT64_MIN means no alert yet and is tested first, because subtracting it would overflow.
  if (entry.lastAlert != INT64_MIN && now - entry.lastAlert < kWindowSeconds) return 0;
  entry.lastAlert = now;
  return count;
}

void ReinfectionWatch::MakeRoom(int64_t now) {
  for (auto it = files_.begin(); it != files_.end();) {
    const bool quiet = it->second.times.empty() || now - it->second.times.back() >= kWindowSeconds;
    it = quiet ? files_.erase(it) : std::next(it);
  }
  // Each entry still here has a time within the window, so back() is valid below.
  if (files_.size() < kMaxFiles) return;
  auto oldest = files_.begin();
  for (auto it = files_.begin(); it != files_.end(); ++it) {
    if (it->second.times.back() < oldest->second.times.back()) oldest = it;
  }
  files_.erase(oldest);
}
