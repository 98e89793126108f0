#pragma once
#include <cstdint>
#include <string_view>

#include "platform/directory_watch.h"
#include "platform/linux/notify_record_buffer.h"

namespace plat::host {

// The change read of one watched directory: changes are kept until a read is armed, then
// written into the reader's buffer as one completion. Like a directory's own change buffer, it
// keeps no more than the last armed read can take; beyond that the changes are lost and the
// next completion carries 0 bytes. Not thread-safe: its owner locks.
class ChangeMailbox {
 public:
  // Arms a read. True with the completion's byte count when one is due at once (changes were
  // kept or lost meanwhile); false when the read now waits for changes.
  bool Arm(void* buffer, uint32_t length, uint32_t* bytes);
  void Disarm();
  void Add(uint32_t action, std::u16string_view name) { kept_.Append(action, name); }
  void MarkLost() { kept_.MarkLost(); }
  // True with the byte count when an armed read has just been filled.
  bool Deliver(uint32_t* bytes);

  bool armed() const { return armed_ != nullptr; }

 private:
  NotifyRecordBuffer kept_{kNotifyBufferBytes};
  uint8_t* armed_ = nullptr;
  uint32_t armedLength_ = 0;
};

}  // namespace plat::host
