#include <windows.h>

#include <memory>

#include "platform/directory_watch.h"
#include "platform/win32/watch_handle.h"

namespace plat {
namespace {

// Names created, deleted and renamed (files and directories), attributes, size, last write and
// creation time. Last access is left out: it would report every read the cleaning makes.
constexpr DWORD kChangeFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION;

// The system's port carries a key as a pointer-sized number: the key's address goes in, and the
// same address comes back out with its packet.
ULONG_PTR AsSystemKey(CompletionKey* key) { return reinterpret_cast<ULONG_PTR>(key); }
CompletionKey* FromSystemKey(ULONG_PTR key) { return reinterpret_cast<CompletionKey*>(key); }

class Win32ChangePort final : public ChangePort {
 public:
  explicit Win32ChangePort(HANDLE port) : port_(port) {}
  ~Win32ChangePort() override { CloseHandle(port_); }

  bool Associate(DirectoryWatch& watch, CompletionKey& key) override {
    auto* ours = dynamic_cast<win::Win32DirectoryWatch*>(&watch);
    if (ours == nullptr || ours->read().bound) return false;
    if (CreateIoCompletionPort(ours->directory(), port_, AsSystemKey(&key), 0) != port_) {
      return false;
    }
    ours->read().bound = true;
    return true;
  }

  bool ReadChanges(DirectoryWatch& watch, void* buffer, uint32_t length) override {
    auto* ours = dynamic_cast<win::Win32DirectoryWatch*>(&watch);
    if (ours == nullptr || buffer == nullptr || !ours->read().bound) return false;
    win::ChangeRead& read = ours->read();
    if (read.armed.exchange(true)) return false;
    static_cast<OVERLAPPED&>(read) = OVERLAPPED{};
    if (!ReadDirectoryChangesW(ours->directory(), buffer, length, TRUE, kChangeFilter, nullptr,
                               &read, nullptr)) {
      read.armed = false;
      return false;
    }
    return true;
  }

  Completion GetQueuedCompletion() override {
    for (;;) {
      DWORD count = 0;
      ULONG_PTR completionKey = 0;
      OVERLAPPED* overlapped = nullptr;
      const BOOL done = GetQueuedCompletionStatus(port_, &count, &completionKey, &overlapped, INFINITE);
      if (overlapped == nullptr) {
        // A packet of our own (the quit packet), or the port itself failed: a failing port
        // can only end the reading, as the quit packet does.
        if (!done) return Completion{};
        return Completion{static_cast<uint32_t>(count), FromSystemKey(completionKey)};
      }
      const DWORD error = done ? ERROR_SUCCESS : GetLastError();
      // A read cancelled as its watch closed: that watch may be gone already, so its
      // OVERLAPPED is not touched.
      if (error == ERROR_OPERATION_ABORTED) continue;
      static_cast<win::ChangeRead*>(overlapped)->armed = false;
      // The changes did not fit (ERROR_NOTIFY_ENUM_DIR, or success with nothing written) or the
      // read failed otherwise: either way they are lost, which a packet of 0 bytes says.
      const uint32_t bytes = error == ERROR_SUCCESS ? static_cast<uint32_t>(count) : 0;
      return Completion{bytes, FromSystemKey(completionKey)};
    }
  }

  bool PostQueuedCompletion(uint32_t bytes, CompletionKey* key) override {
    return PostQueuedCompletionStatus(port_, bytes, AsSystemKey(key), nullptr) != FALSE;
  }

 private:
  HANDLE port_;
};

}  // namespace

std::unique_ptr<ChangePort> CreateChangePort() {
  const HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  if (port == nullptr) return nullptr;
  return std::make_unique<Win32ChangePort>(port);
}

}  // namespace plat
