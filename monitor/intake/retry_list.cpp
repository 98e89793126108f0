/*
 * Holds the files to be tried again in a map under one lock, each path with its failure reason and
 * the tick of its last try. Remember enters or refreshes a file, TakeDue hands out due paths but
 * keeps them listed, and Take erases.
 */
#include "monitor/intake/retry_list.h"

bool RetryList::Remember(std::u16string_view path, int reason) {
  std::lock_guard<std::mutex> hold(lock_);
  const std::u16string key(path);
  auto found = files_.find(key);
  if (found == files_.end()) {
    // The limit holds for new paths only; a listed file is updated even when the list is full.
    if (files_.size() >= kMaxFiles) return false;
    found = files_.emplace(key, Entry()).first;
  }
  found->second.reason = reason;
  found->second.tick = clock_.TickCount();
  return true;
}

std::optional<int> RetryList::Take(std::u16string_view path) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto found = files_.find(std::u16string(path));
  if (found == files_.end()) return std::nullopt;
  const int reason = found->second.reason;
  files_.erase(found);
  return reason;
}

std::vector<std::u16string> RetryList::TakeDue() {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::u16string> due;
  const uint32_t now = clock_.TickCount();
  for (auto& [path, entry] : files_) {
    // Unsigned subtraction survives the tick counter's wrap: from tick 4294967000 to now 59704 is
    // 60000, so the file is due.
    if (now - entry.tick < kIntervalMs) continue;
    entry.tick = now;
    due.push_back(path);
  }
  return due;
}

size_t RetryList::Count() {
  std::lock_guard<std::mutex> hold(lock_);
  return files_.size();
}
