#pragma once
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/directory_watch.h"

namespace plat::win {

// The change read in flight on a watch. The system writes into the OVERLAPPED until the read
// completes, so it lives as long as the watch and the port can tell a packet's watch from it.
struct ChangeRead : OVERLAPPED {
  std::atomic<bool> armed{false};
  bool bound = false;
};

class Win32DirectoryWatch final : public DirectoryWatch {
 public:
  explicit Win32DirectoryWatch(HANDLE directory) : directory_(directory) {}
  ~Win32DirectoryWatch() override;
  // One watch covers the whole subtree, whatever its size: nothing is ever refused below it.
  std::vector<std::u16string> TakeRefusedDirectories() override { return {}; }

  HANDLE directory() const { return directory_; }
  ChangeRead& read() { return read_; }

 private:
  HANDLE directory_;
  ChangeRead read_{};
};

}  // namespace plat::win
