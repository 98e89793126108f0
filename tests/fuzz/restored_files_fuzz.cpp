// Config/Restored.txt: any text parses without a crash; the records parsed from it are written
// and parsed back unchanged, and records made from the input (any numbers, any one-line path)
// come back from their written text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/cleaning/restored_files.h"

namespace {

bool Same(const std::vector<RestoredRecord>& a, const std::vector<RestoredRecord>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].device != b[i].device || a[i].inode != b[i].inode || a[i].size != b[i].size ||
        a[i].modifiedNs != b[i].modifiedNs || a[i].path != b[i].path) {
      return false;
    }
  }
  return true;
}

// Records from the input: 32 bytes of numbers, then a path up to the next line break.
std::vector<RestoredRecord> MadeRecords(std::string_view input) {
  std::vector<RestoredRecord> records;
  while (input.size() > 32) {
    RestoredRecord record;
    std::memcpy(&record.device, input.data(), 8);
    std::memcpy(&record.inode, input.data() + 8, 8);
    std::memcpy(&record.size, input.data() + 16, 8);
    std::memcpy(&record.modifiedNs, input.data() + 24, 8);
    input.remove_prefix(32);
    const size_t end = input.find_first_of("\r\n");
    record.path = std::string(input.substr(0, end));
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    if (!record.path.empty()) records.push_back(std::move(record));
  }
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<RestoredRecord> parsed = ParseRestoredRecords(text);
  for (const RestoredRecord& record : parsed) {
    if (record.path.empty() || record.path.find_first_of("\r\n") != std::string::npos) std::abort();
  }
  if (!Same(ParseRestoredRecords(FormatRestoredRecords(parsed)), parsed)) std::abort();

  const std::vector<RestoredRecord> made = MadeRecords(text);
  if (!Same(ParseRestoredRecords(FormatRestoredRecords(made)), made)) std::abort();
  return 0;
}
