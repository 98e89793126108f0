#pragma once
#include <windows.h>

#include <filesystem>
#include <string>

// A directory of its own under the temporary directory, removed with what is in it.
class TempDirectory {
 public:
  TempDirectory() {
    path_ = std::filesystem::temp_directory_path() /
            ("qod-win-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(next_++));
    std::filesystem::create_directories(path_);
  }
  ~TempDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The long drive form the core hands the platform ("\\?\C:\...").
  std::u16string LongForm() const { return u"\\\\?\\" + path_.u16string(); }

 private:
  static inline int next_ = 0;
  std::filesystem::path path_;
};

// The directory the running test program sits in, with a trailing backslash.
inline std::wstring ProgramDirectory() {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, length);
  return path.substr(0, path.find_last_of(L'\\') + 1);
}
