#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory_watch.h"
#include "platform/linux/change_mailbox.h"
#include "platform/linux/inotify_translator.h"

namespace plat::host {

class PortCore;

// The kernel behind a translator: one inotify instance.
class SystemInotify final : public InotifyKernel {
 public:
  explicit SystemInotify(int fd) : fd_(fd) {}
  int AddWatch(const char* path, uint32_t mask) override;
  void RemoveWatch(int wd) override;
  int ListDirectory(const char* path, bool followLink, DirectoryEntryVisitor& visitor) override;

 private:
  int fd_;
};

// One watched tree. The translator belongs to the thread that opens the watch and, once the
// watch is bound to a port, to that port's drain thread alone; everything below `mutex` is
// shared with the reader thread and the watch's owner.
struct WatchState {
  WatchState(int inotifyFd, std::string_view hostRoot, std::u16string_view driveRoot);
  ~WatchState();
  WatchState(const WatchState&) = delete;
  WatchState& operator=(const WatchState&) = delete;

  // `relative` below the watched directory, in drive form, for TakeRefusedDirectories.
  void AddRefused(std::u16string_view relative);

  const int fd;
  SystemInotify kernel;
  InotifyTranslator translator;
  const std::u16string driveRoot;  // "D:\web", no "\\?\" and no trailing backslash

  std::mutex mutex;
  ChangeMailbox mailbox;
  std::vector<std::u16string> refused;
  bool closed = false;               // the owner let go: nothing is written for it any more
  const PortCore* port = nullptr;    // compared, never followed
  std::weak_ptr<PortCore> portCore;  // for letting go of the port
  CompletionKey* key = nullptr;
  uint64_t id = 0;                   // its name in the port's drain set
};

class LinuxDirectoryWatch final : public DirectoryWatch {
 public:
  explicit LinuxDirectoryWatch(std::shared_ptr<WatchState> state) : state_(std::move(state)) {}
  ~LinuxDirectoryWatch() override;
  std::vector<std::u16string> TakeRefusedDirectories() override;
  const std::shared_ptr<WatchState>& state() const { return state_; }

 private:
  // Shared with the port's drain set: the drain thread may still be translating this watch's
  // last events when its owner lets go of it.
  std::shared_ptr<WatchState> state_;
};

// Takes the watch out of its port's drain set.
void DetachFromPort(PortCore& core, uint64_t id, int fd);

}  // namespace plat::host
