#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/directory_watch.h"
#include "platform/linux/watch_state.h"

namespace plat {
namespace host {

// The completion port: an epoll set over the inotify instances of every bound watch, drained
// by the port's own thread as soon as the kernel has events (its queue is short, and the reader
// thread may spend long on one packet), and a queue of completion packets for the reader.
class PortCore {
 public:
  PortCore(int epollFd, int stopFd) : epollFd_(epollFd), stopFd_(stopFd) {}
  ~PortCore() {
    close(epollFd_);
    close(stopFd_);
  }
  PortCore(const PortCore&) = delete;
  PortCore& operator=(const PortCore&) = delete;

  bool Attach(const std::shared_ptr<WatchState>& state, uint64_t* id);
  void Detach(uint64_t id, int fd);
  void Queue(uint32_t bytes, CompletionKey* key);
  Completion Take();
  void DrainUntilStopped();
  void Stop();

 private:
  static constexpr uint64_t kStopId = 0;

  std::shared_ptr<WatchState> Find(uint64_t id);
  void Drain(WatchState& state, char* buffer, size_t size);

  const int epollFd_;
  const int stopFd_;

  std::mutex registryMutex_;
  std::unordered_map<uint64_t, std::shared_ptr<WatchState>> watches_;
  uint64_t nextId_ = kStopId + 1;

  std::mutex queueMutex_;
  std::condition_variable queueReady_;
  std::deque<Completion> packets_;
};

namespace {

// Changes go into the watch's mailbox as they are translated; an armed read is filled at the
// end of each batch read from the kernel, and every few thousand changes during a long walk
// of a directory that has just appeared.
class DeliveringSink final : public ChangeSink {
 public:
  DeliveringSink(PortCore& core, WatchState& state) : core_(core), state_(state) {}

  void Change(uint32_t action, std::u16string_view name) override {
    {
      std::lock_guard<std::mutex> hold(state_.mutex);
      state_.mailbox.Add(action, name);
    }
    if (++sinceDelivery_ >= 4096) Deliver();
  }
  void Lost() override {
    std::lock_guard<std::mutex> hold(state_.mutex);
    state_.mailbox.MarkLost();
  }
  void Refused(std::u16string_view name) override { state_.AddRefused(name); }

  void Deliver() {
    sinceDelivery_ = 0;
    std::lock_guard<std::mutex> hold(state_.mutex);
    uint32_t bytes;
    if (!state_.closed && state_.mailbox.Deliver(&bytes)) core_.Queue(bytes, state_.key);
  }

 private:
  PortCore& core_;
  WatchState& state_;
  int sinceDelivery_ = 0;
};

}  // namespace

bool PortCore::Attach(const std::shared_ptr<WatchState>& state, uint64_t* id) {
  std::lock_guard<std::mutex> hold(registryMutex_);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = nextId_;
  if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, state->fd, &event) != 0) return false;
  *id = nextId_++;
  watches_.emplace(*id, state);
  return true;
}

void PortCore::Detach(uint64_t id, int fd) {
  std::shared_ptr<WatchState> last;  // released outside the lock
  std::lock_guard<std::mutex> hold(registryMutex_);
  epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
  auto it = watches_.find(id);
  if (it == watches_.end()) return;
  last = std::move(it->second);
  watches_.erase(it);
}

std::shared_ptr<WatchState> PortCore::Find(uint64_t id) {
  std::lock_guard<std::mutex> hold(registryMutex_);
  auto it = watches_.find(id);
  return it == watches_.end() ? nullptr : it->second;
}

void PortCore::Queue(uint32_t bytes, CompletionKey* key) {
  {
    std::lock_guard<std::mutex> hold(queueMutex_);
    packets_.push_back(Completion{bytes, key});
  }
  queueReady_.notify_one();
}

Completion PortCore::Take() {
  std::unique_lock<std::mutex> hold(queueMutex_);
  queueReady_.wait(hold, [this] { return !packets_.empty(); });
  const Completion packet = packets_.front();
  packets_.pop_front();
  return packet;
}

void PortCore::Stop() {
  const uint64_t one = 1;
  while (write(stopFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void PortCore::Drain(WatchState& state, char* buffer, size_t size) {
  DeliveringSink sink(*this, state);
  // A bounded number of reads per turn, so one busy tree cannot starve the others; epoll
  // reports the rest on the next turn.
  for (int reads = 0; reads < 16;) {
    const ssize_t got = read(state.fd, buffer, size);
    if (got > 0) {
      state.translator.Consume(buffer, static_cast<size_t>(got), sink);
      sink.Deliver();
      ++reads;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    state.translator.QueueDrained();
    return;
  }
}

void PortCore::DrainUntilStopped() {
  // Room for many events per read; an event is at most 16 bytes plus a name of 256.
  constexpr size_t kReadBytes = 65536;
  auto buffer = std::make_unique<char[]>(kReadBytes);
  epoll_event events[64];
  for (;;) {
    const int ready = epoll_wait(epollFd_, events, 64, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < ready; ++i) {
      if (events[i].data.u64 == kStopId) return;
      // A watch let go after epoll reported it is no longer found.
      if (std::shared_ptr<WatchState> state = Find(events[i].data.u64)) {
        Drain(*state, buffer.get(), kReadBytes);
      }
    }
  }
}

void DetachFromPort(PortCore& core, uint64_t id, int fd) { core.Detach(id, fd); }

namespace {

class LinuxChangePort final : public ChangePort {
 public:
  explicit LinuxChangePort(std::shared_ptr<PortCore> core) : core_(std::move(core)) {}
  ~LinuxChangePort() override {
    if (drain_.joinable()) {
      core_->Stop();
      drain_.join();
    }
  }

  bool Start() {
    try {
      drain_ = std::thread([core = core_.get()] { core->DrainUntilStopped(); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  bool Associate(DirectoryWatch& watch, CompletionKey& key) override {
    auto* ours = dynamic_cast<LinuxDirectoryWatch*>(&watch);
    if (ours == nullptr) return false;
    WatchState& state = *ours->state();
    std::lock_guard<std::mutex> hold(state.mutex);
    if (state.port != nullptr || state.closed) return false;
    uint64_t id;
    if (!core_->Attach(ours->state(), &id)) return false;
    state.port = core_.get();
    state.portCore = core_;
    state.key = &key;
    state.id = id;
    return true;
  }

  bool ReadChanges(DirectoryWatch& watch, void* buffer, uint32_t length) override {
    auto* ours = dynamic_cast<LinuxDirectoryWatch*>(&watch);
    if (ours == nullptr || buffer == nullptr) return false;
    WatchState& state = *ours->state();
    std::lock_guard<std::mutex> hold(state.mutex);
    if (state.port != core_.get() || state.closed || state.mailbox.armed()) return false;
    uint32_t bytes;
    if (state.mailbox.Arm(buffer, length, &bytes)) core_->Queue(bytes, state.key);
    return true;
  }

  Completion GetQueuedCompletion() override { return core_->Take(); }

  bool PostQueuedCompletion(uint32_t bytes, CompletionKey* key) override {
    core_->Queue(bytes, key);
    return true;
  }

 private:
  std::shared_ptr<PortCore> core_;
  std::thread drain_;
};

}  // namespace
}  // namespace host

std::unique_ptr<ChangePort> CreateChangePort() {
  const int epollFd = epoll_create1(EPOLL_CLOEXEC);
  if (epollFd < 0) return nullptr;
  const int stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd < 0) {
    close(epollFd);
    return nullptr;
  }
  auto core = std::make_shared<host::PortCore>(epollFd, stopFd);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = 0;
  if (epoll_ctl(epollFd, EPOLL_CTL_ADD, stopFd, &event) != 0) return nullptr;
  auto port = std::make_unique<host::LinuxChangePort>(std::move(core));
  if (!port->Start()) return nullptr;
  return port;
}

}  // namespace plat
