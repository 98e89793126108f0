// Config/LastComplete.txt: any text parses without a crash; an accepted moment lies between 0
// and now, and the moment written back in the file's own form parses to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "monitor/run/catch_up.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  int64_t now = 0;
  std::memcpy(&now, data, 8);
  const std::string_view text(reinterpret_cast<const char*>(data) + 8, size - 8);
  int64_t seconds = -1;
  if (!ParseLastComplete(text, now, &seconds)) return 0;
  if (seconds < 0 || seconds > now) std::abort();
  int64_t again = -1;
  if (!ParseLastComplete(std::to_string(seconds) + "\r\n", now, &again) || again != seconds) {
    std::abort();
  }
  return 0;
}
