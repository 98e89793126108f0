#pragma once
#include <windows.h>

namespace plat::win {

// A protected access list that lets in only the running user, SYSTEM and the administrators,
// inherited by everything made inside: the Windows form of a 0700 directory. When it cannot be
// built, get() is null and a new directory takes what its parent passes down.
class PrivateSecurity {
 public:
  PrivateSecurity();
  PrivateSecurity(const PrivateSecurity&) = delete;
  PrivateSecurity& operator=(const PrivateSecurity&) = delete;
  ~PrivateSecurity();
  const SECURITY_ATTRIBUTES* get() const {
    return attributes_.lpSecurityDescriptor ? &attributes_ : nullptr;
  }
  // Its access list, for a file made private after it was created; null when there is none.
  PACL Dacl() const;

 private:
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace plat::win
