#include "platform/instance_lock.h"

#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/win32/file_identity.h"
#include "platform/win32/handle.h"

namespace plat {
namespace {

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// The id the holder wrote, read through a handle that yields to its share mode.
uint32_t HolderOf(const std::wstring& path) {
  win::Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  char text[32] = {};
  DWORD got = 0;
  if (!file.valid() || !ReadFile(file.get(), text, sizeof text - 1, &got, nullptr)) return 0;
  return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}

// Never through a link, nor a file with a second name (a hard link): whoever can write the
// install directory must not make us create or truncate a file elsewhere.
bool IsPlainFile(HANDLE file) {
  win::HandleFacts facts;
  return win::FactsOf(file, &facts) && facts.IsRegular() && facts.links == 1;
}

}  // namespace

InstanceLock::~InstanceLock() {
  if (handle_ >= 0) CloseHandle(AsHandle(handle_));
}

InstanceLock::Result InstanceLock::Take(std::u16string_view path, uint32_t* holder) {
  *holder = 0;
  const std::wstring lockPath = win::LongPath(path);
  // The share mode is the lock: readers are let in so a second Monitor can name the holder, no
  // other writer. The system closes the handle when the process ends, however it ends.
  win::Handle file(CreateFileW(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                               nullptr, OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  bool readOnly = false;
  if (!file.valid() && GetLastError() == ERROR_ACCESS_DENIED) {
    // An install directory we may not write (the Monitor still runs there): a lock file that
    // exists is still honoured by a read that shares no writing, which no writing holder grants;
    // with none there, no Monitor that could make one holds this install.
    file.Reset(CreateFileW(lockPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid() && GetLastError() == ERROR_FILE_NOT_FOUND) return Result::kTaken;
    readOnly = true;
  }
  if (!file.valid()) {
    if (GetLastError() != ERROR_SHARING_VIOLATION) return Result::kFailed;
    *holder = HolderOf(lockPath);
    return Result::kHeldElsewhere;
  }
  if (!IsPlainFile(file.get())) return Result::kNotPlainFile;
  const std::string pid = std::to_string(GetCurrentProcessId()) + "\n";
  // Without the id the lock still holds; a second Monitor then names no process.
  DWORD written = 0;
  if (!readOnly && SetEndOfFile(file.get())) {
    WriteFile(file.get(), pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
    FlushFileBuffers(file.get());
  }
  if (handle_ >= 0) CloseHandle(AsHandle(handle_));
  handle_ = reinterpret_cast<intptr_t>(file.Release());
  return Result::kTaken;
}

}  // namespace plat
