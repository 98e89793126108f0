#pragma once
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

// A fresh folder under the temporary directory, removed with its content at the end, and the
// drive-form long paths of names in it.
class TempFolder {
 public:
  TempFolder() {
    static int sequence = 0;
    root_ = std::filesystem::temp_directory_path() /
            ("qod-win-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++sequence));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  ~TempFolder() {
    std::error_code ignored;
    // Read-only files would stop the removal.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_, ignored)) {
      SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    std::filesystem::remove_all(root_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::filesystem::path Path(std::string_view relative = {}) const {
    return relative.empty() ? root_ : root_ / std::filesystem::path(relative).make_preferred();
  }
  // "\\?\C:\...\relative"
  std::u16string Long(std::string_view relative = {}) const {
    const std::wstring wide = L"\\\\?\\" + Path(relative).wstring();
    return std::u16string(wide.begin(), wide.end());
  }
  void Write(std::string_view relative, std::string_view bytes) const {
    std::filesystem::create_directories(Path(relative).parent_path());
    std::ofstream(Path(relative), std::ios::binary).write(bytes.data(), bytes.size());
  }
  std::string Read(std::string_view relative) const {
    std::ifstream in(Path(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Names in the folder `relative` that a rewrite or a copy would leave behind.
  bool HasLeftovers(std::string_view relative = {}) const {
    for (const auto& entry : std::filesystem::directory_iterator(Path(relative))) {
      if (entry.path().filename().wstring().starts_with(L"~qodFileRep")) return true;
    }
    return false;
  }

 private:
  std::filesystem::path root_;
};
