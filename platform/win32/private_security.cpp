/*
 * Builds a security descriptor from text naming the current user's SID and keeps it for the
 * object's lifetime. The constructor looks up the SID, composes the text and converts it; if a
 * step fails the descriptor stays null, which Dacl reports as null.
 */
#include "platform/win32/private_security.h"

#include <sddl.h>

#include <string>
#include <vector>

#include "platform/win32/handle.h"

namespace plat::win {
namespace {

std::wstring CurrentUserSid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  const Handle token(raw);
  DWORD size = 0;
  // This first call is expected to fail; it only reports the buffer size the second call needs.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
    return {};
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return {};
  }
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

}  // namespace

PrivateSecurity::PrivateSecurity() {
  attributes_.nLength = sizeof attributes_;
  const std::wstring user = CurrentUserSid();
  if (user.empty()) return;
  // P blocks entries inherited from the parent, OICI passes each entry on to files and
  // subdirectories, and FA grants full access.
  const std::wstring sddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + user + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                           &descriptor, nullptr)) {
    attributes_.lpSecurityDescriptor = descriptor;
  }
}

PACL PrivateSecurity::Dacl() const {
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (attributes_.lpSecurityDescriptor == nullptr ||
      !GetSecurityDescriptorDacl(attributes_.lpSecurityDescriptor, &present, &dacl, &defaulted) ||
      !present) {
    return nullptr;
  }
  // Points into the descriptor, so it must not be freed or used after this object is gone.
  return dacl;
}

PrivateSecurity::~PrivateSecurity() {
  if (attributes_.lpSecurityDescriptor != nullptr) LocalFree(attributes_.lpSecurityDescriptor);
}

}  // namespace plat::win
