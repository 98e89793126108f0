/*
 * Packs change notices into one contiguous byte buffer of chained records. Append writes at the
 * end and patches the previous record's next-entry offset, which lastRecord_ locates; passing the
 * limit drops everything and sets lost_, after which appends do nothing until Clear.
 */
#include "platform/linux/notify_record_buffer.h"

#include <cstring>

namespace plat::host {
namespace {

constexpr size_t kHeaderBytes = 12;

void StoreLe32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
  at[2] = static_cast<uint8_t>(value >> 16);
  at[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t LoadLe32(const uint8_t* at) {
  // The top byte is widened first, since 0x80 or more shifted by 24 would not fit an int.
  return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

bool SameRecord(const uint8_t* record, uint32_t action, std::u16string_view name) {
  // Equal lengths are settled first, so the loop below stays inside the stored record.
  if (LoadLe32(record + 4) != action || LoadLe32(record + 8) != name.size() * 2) return false;
  const uint8_t* text = record + kHeaderBytes;
  for (size_t i = 0; i < name.size(); ++i) {
    if ((text[2 * i] | (text[2 * i + 1] << 8)) != name[i]) return false;
  }
  return true;
}

}  // namespace

void NotifyRecordBuffer::Append(uint32_t action, std::u16string_view name) {
  if (lost_) return;
  if (!bytes_.empty() && SameRecord(bytes_.data() + lastRecord_, action, name)) return;
  // Rounded up to a multiple of 4: a three-unit name takes 12 + 6 = 18 bytes, padded to 20, so the
  // next record starts aligned.
  const size_t recordBytes = (kHeaderBytes + name.size() * 2 + 3) & ~size_t{3};
  if (bytes_.size() + recordBytes > limit_) {
    MarkLost();
    return;
  }
  const size_t at = bytes_.size();
  bytes_.resize(at + recordBytes);
  uint8_t* record = bytes_.data() + at;
  // Done after the resize, which may have moved the bytes.
  if (at != 0) StoreLe32(bytes_.data() + lastRecord_, static_cast<uint32_t>(at - lastRecord_));
  StoreLe32(record, 0);
  StoreLe32(record + 4, action);
  StoreLe32(record + 8, static_cast<uint32_t>(name.size() * 2));
  uint8_t* text = record + kHeaderBytes;
  for (size_t i = 0; i < name.size(); ++i) {
    text[2 * i] = static_cast<uint8_t>(name[i]);
    text[2 * i + 1] = static_cast<uint8_t>(name[i] >> 8);
  }
  std::memset(text + name.size() * 2, 0, recordBytes - kHeaderBytes - name.size() * 2);
  lastRecord_ = at;
}

void NotifyRecordBuffer::MarkLost() {
  lost_ = true;
  bytes_.clear();
  lastRecord_ = 0;
}

void NotifyRecordBuffer::Clear() {
  lost_ = false;
  lastRecord_ = 0;
  // A burst may have grown the buffer to megabytes; a quiet directory should not keep them.
  if (bytes_.capacity() > (size_t{1} << 20)) {
    // clear() would keep the capacity; the swap hands it to a temporary that frees it.
    std::vector<uint8_t>().swap(bytes_);
  } else {
    bytes_.clear();
  }
}

}  // namespace plat::host
