/*
 * Ties a kernel handle to one owner at a time: moving or releasing it leaves INVALID_HANDLE_VALUE
 * behind, so the old owner's destructor closes nothing.
 */
#pragma once
#include <windows.h>

#include <utility>

namespace plat::win {

// A kernel handle closed with its owner.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.handle_, INVALID_HANDLE_VALUE));
    return *this;
  }
  ~Handle() { Reset(); }

  HANDLE get() const { return handle_; }
  // Both values count as empty, because CreateFileW fails with INVALID_HANDLE_VALUE while calls
  // such as OpenProcess fail with null.
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  void Reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (valid()) CloseHandle(handle_);
    handle_ = handle;
  }
  HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace plat::win
