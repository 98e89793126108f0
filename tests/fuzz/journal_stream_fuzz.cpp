// JOURNAL_STREAM as systemd hands it down ("<device>:<inode>"): any text parses without a
// crash, and the two numbers of an accepted value, written back, parse to themselves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/service_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  unsigned long long device = 0, inode = 0;
  if (!plat::ParseJournalStream(text.c_str(), &device, &inode)) return 0;
  if (text.find(':') == std::string::npos) std::abort();
  unsigned long long device2 = 0, inode2 = 0;
  const std::string written = std::to_string(device) + ":" + std::to_string(inode);
  if (!plat::ParseJournalStream(written.c_str(), &device2, &inode2) || device2 != device ||
      inode2 != inode) {
    std::abort();
  }
  return 0;
}
