#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace plat::host {

// FILE_NOTIFY_INFORMATION records as a change read delivers them: 4-byte aligned, little-endian,
// the last record's next-entry offset 0. Holds at most `limit` bytes; a record that would pass it
// loses everything held until Clear(), as a directory's change buffer does when it overflows.
class NotifyRecordBuffer {
 public:
  explicit NotifyRecordBuffer(uint32_t limit) : limit_(limit) {}

  // A record equal to the one just before it (same action and name) adds nothing: a copy
  // writes the same file many times in a row.
  void Append(uint32_t action, std::u16string_view name);
  void MarkLost();
  // Empties the buffer and forgets a loss.
  void Clear();
  // Applies from the next record on; what is already held stays.
  void SetLimit(uint32_t limit) { limit_ = limit; }

  bool lost() const { return lost_; }
  bool empty() const { return bytes_.empty(); }
  uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
  const uint8_t* data() const { return bytes_.data(); }

 private:
  std::vector<uint8_t> bytes_;
  size_t lastRecord_ = 0;
  uint32_t limit_;
  bool lost_ = false;
};

}  // namespace plat::host
