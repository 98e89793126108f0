#include "platform/linux/change_mailbox.h"

#include <cstring>

namespace plat::host {

bool ChangeMailbox::Arm(void* buffer, uint32_t length, uint32_t* bytes) {
  armed_ = static_cast<uint8_t*>(buffer);
  armedLength_ = length;
  kept_.SetLimit(length);
  return Deliver(bytes);
}

void ChangeMailbox::Disarm() {
  armed_ = nullptr;
  armedLength_ = 0;
}

bool ChangeMailbox::Deliver(uint32_t* bytes) {
  if (armed_ == nullptr || (kept_.empty() && !kept_.lost())) return false;
  // Kept under an earlier, larger limit and more than this read can take: lost as well.
  if (kept_.lost() || kept_.size() > armedLength_) {
    *bytes = 0;
  } else {
    std::memcpy(armed_, kept_.data(), kept_.size());
    *bytes = kept_.size();
  }
  kept_.Clear();
  Disarm();
  return true;
}

}  // namespace plat::host
