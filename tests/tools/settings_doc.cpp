// qod_settings_doc --check FILE... | --update FILE...
// Compares, or rewrites, the generated settings block of each document with the table of
// config/settings_keys.cpp. Exit 0 when every block agrees (or was rewritten), 1 when --check
// found one that differs, 2 on a usage error, a file that cannot be read or written, or markers
// that do not make one block.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "tests/tools/settings_block.h"

namespace {

constexpr int kAgrees = 0;
constexpr int kDiffers = 1;
constexpr int kFailed = 2;

bool ReadWhole(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  *text = bytes.str();
  return !in.bad();
}

// Beside the old file, then renamed over it, keeping its permissions: a document is never left
// half written.
bool WriteWhole(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".qod_settings_doc";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!(out << text) || !out.flush()) return false;
  }
  std::error_code error;
  std::filesystem::permissions(temporary, std::filesystem::status(path, error).permissions(),
                               error);
  std::filesystem::rename(temporary, path, error);
  if (error) std::filesystem::remove(temporary, error);
  return !error;
}

int Usage() {
  std::cerr << "usage: qod_settings_doc --check FILE... | --update FILE...\n"
               "  --check   exit 1 and name the first line where a file's settings block\n"
               "            differs from config/settings_keys.cpp\n"
               "  --update  rewrite each file's settings block from the table\n";
  return kFailed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string_view mode = argv[1];
  const bool update = mode == "--update";
  if (!update && mode != "--check") return Usage();

  int status = kAgrees;
  for (int i = 2; i < argc; ++i) {
    const std::string path = argv[i];
    std::string text;
    if (!ReadWhole(path, &text)) {
      std::cerr << path << ": cannot be read\n";
      status = kFailed;
      continue;
    }
    const BlockComparison comparison = CompareSettingsBlock(path, text);
    switch (comparison.verdict) {
      case BlockVerdict::kSame:
        break;
      case BlockVerdict::kDiffers:
        if (!update) {
          std::cerr << comparison.message << "\n";
          status = std::max(status, kDiffers);
        } else if (!WriteWhole(path, comparison.updated)) {
          std::cerr << path << ": cannot be written\n";
          status = kFailed;
        }
        break;
      case BlockVerdict::kError:
        std::cerr << comparison.message << "\n";
        status = kFailed;
        break;
    }
  }
  return status;
}
