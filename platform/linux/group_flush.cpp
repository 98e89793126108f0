#include "platform/linux/group_flush.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <thread>

namespace plat::host {
namespace {

// Measured on this ext4 disk for 128 small new files: one syncfs 9-21 ms, their fdatasync calls
// from 4 to 32 threads 27-94 ms (the journal commits them in several transactions). A small
// group flushes only its own files, so other programs' pending writes never hold it up.
constexpr size_t kWholeFileSystemFrom = 8;
constexpr size_t kFlushThreads = 8;

void FlushEach(const std::vector<int>& fds, const std::vector<size_t>& which,
               std::vector<int>* errors) {
  auto flush = [&](size_t i) {
    if (fsync(fds[i]) != 0) (*errors)[i] = errno;
  };
  if (which.size() <= 2) {
    for (const size_t i : which) flush(i);
    return;
  }
  // The journal takes the flushes that wait together in one commit.
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  const size_t count = std::min(kFlushThreads, which.size());
  threads.reserve(count);
  for (size_t t = 0; t < count; ++t) {
    threads.emplace_back([&] {
      for (size_t k; (k = next++) < which.size();) flush(which[k]);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace

void FlushTogether(const std::vector<int>& fds, std::vector<int>* errors,
                   const std::vector<dev_t>* devices) {
  errors->assign(fds.size(), 0);
  std::vector<size_t> all(fds.size());
  for (size_t i = 0; i < fds.size(); ++i) all[i] = i;
  if (fds.size() < kWholeFileSystemFrom) {
    FlushEach(fds, all, errors);
    return;
  }
  std::map<dev_t, std::vector<size_t>> byDevice;
  for (const size_t i : all) {
    if (devices != nullptr) {
      byDevice[(*devices)[i]].push_back(i);
      continue;
    }
    struct stat st;
    if (fstat(fds[i], &st) != 0) {
      (*errors)[i] = errno;
    } else {
      byDevice[st.st_dev].push_back(i);
    }
  }
  for (const auto& [device, which] : byDevice) {
    // A failure may be any file's on that file system: each of ours then says whether it was.
    if (syncfs(fds[which.front()]) != 0) FlushEach(fds, which, errors);
  }
}

}  // namespace plat::host
