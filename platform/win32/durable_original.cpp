// Windows primitives of the durability protocols: the file a rewrite replaces, opened so that
// no other process may write it while it is checked, what the new content takes over from it,
// and the rename over it.
#include <aclapi.h>
#include <windows.h>

#include <cstring>

#include "platform/durable/file_checks.h"
#include "platform/win32/durable_native.h"
#include "platform/win32/file_identity.h"
#include "platform/win32/unnamed_file.h"

namespace plat::durable {

struct Original::Native {
  OpenFile file;
  win::HandleFacts facts;
  Opening how = Opening::kLook;
};

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Attributes a new content takes over from the file it replaces.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// An administrator's token holds the restore privilege, which gives a file to another owner,
// but disabled: the Windows form of a Monitor that runs as root. Asked once; without it, a file
// of another owner is rewritten in place.
void EnableRestorePrivilege() {
  static const bool once = [] {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &raw)) {
      return false;
    }
    const win::Handle token(raw);
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    return LookupPrivilegeValueW(nullptr, SE_RESTORE_NAME, &privileges.Privileges[0].Luid) &&
           AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr);
  }();
  (void)once;
}

bool SameAcl(PACL a, PACL b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a->AclSize == b->AclSize && std::memcmp(a, b, a->AclSize) == 0;
}

// The owner, group and access list of `original` given to `temp`. False when the owner cannot
// be given (only a process with the restore privilege hands a file to another owner); a
// DACL that cannot be set is noted in `lost`.
bool CarryOverSecurity(HANDLE original, HANDLE temp, MetadataNotKept* lost) {
  const SECURITY_INFORMATION asked =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  PSID owner = nullptr, group = nullptr, tempOwner = nullptr, tempGroup = nullptr;
  PACL dacl = nullptr, tempDacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr, tempDescriptor = nullptr;
  if (GetSecurityInfo(original, SE_FILE_OBJECT, asked, &owner, &group, &dacl, nullptr,
                      &descriptor) != ERROR_SUCCESS) {
    lost->accessControlList = true;
    return true;
  }
  bool given = true;
  EnableRestorePrivilege();
  if (GetSecurityInfo(temp, SE_FILE_OBJECT, asked, &tempOwner, &tempGroup, &tempDacl, nullptr,
                      &tempDescriptor) != ERROR_SUCCESS) {
    tempDescriptor = nullptr;
  }
  const bool sameOwner = tempDescriptor != nullptr && owner != nullptr && tempOwner != nullptr &&
                         EqualSid(owner, tempOwner) && group != nullptr && tempGroup != nullptr &&
                         EqualSid(group, tempGroup);
  if (!sameOwner &&
      SetSecurityInfo(temp, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION,
                      owner, group, nullptr, nullptr) != ERROR_SUCCESS) {
    given = false;
  }
  if (given && (tempDescriptor == nullptr || !SameAcl(dacl, tempDacl))) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    const SECURITY_INFORMATION which =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                       : UNPROTECTED_DACL_SECURITY_INFORMATION);
    if (SetSecurityInfo(temp, SE_FILE_OBJECT, which, nullptr, nullptr, dacl, nullptr) !=
        ERROR_SUCCESS) {
      lost->accessControlList = true;
    }
  }
  LocalFree(descriptor);
  if (tempDescriptor != nullptr) LocalFree(tempDescriptor);
  return given;
}

}  // namespace

// The checks of a rename or a write in place look through a handle that lets no other writer
// in: the open itself fails while another handle writes it, which is what a write lease tells
// on Linux.
RewriteResult Original::Open(const Place& place, Opening how, const FileIdentity& expected) {
  auto native = std::make_shared<Native>();
  native->how = how;
  DWORD access = GENERIC_READ | READ_CONTROL;
  DWORD share = kShareAll;
  if (how != Opening::kLook) {
    access = how == Opening::kWriteInPlace ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    share = FILE_SHARE_READ | FILE_SHARE_DELETE;
  }
  DWORD error = 0;
  native->file = Adopt(win::OpenIn(FolderOf(place), place.native().name, access, share,
                                   OPEN_EXISTING, 0, &error));
  if (!native->file.IsOpen()) {
    if (error == ERROR_SHARING_VIOLATION) return RewriteResult::kBusy;
    return win::PathLeadsElsewhere(error) ? RewriteResult::kChanged : RewriteResult::kFailed;
  }
  if (!win::FactsOf(HandleOf(native->file), &native->facts) || !native->facts.IsRegular()) {
    return RewriteResult::kFailed;
  }
  if (!SameIdentity(native->facts.identity, expected)) return RewriteResult::kChanged;
  native_ = std::move(native);
  return RewriteResult::kDone;
}

bool Original::Writable() const { return (native_->facts.attributes & FILE_ATTRIBUTE_READONLY) == 0; }

const OpenFile& Original::file() const { return native_->file; }

// Before a rename the handle goes, since Windows replaces no file that anyone holds open. That
// refusal is the last check: a process that opened the file since (to write into it) makes the
// rename fail, as the broken lease does on Linux.
RewriteResult Original::KeepOutOtherWriters(const Place&, const FileIdentity&) {
  if (native_->how == Opening::kReplace) native_->file.Close();
  return RewriteResult::kDone;
}

// A write in place keeps every attribute and the security of the file.
void Original::NoteMetadata() {}
void Original::NoteLostMetadata(MetadataNotKept*) {}

void Original::LetGo() { native_->file.Close(); }

Ownership CreateOwnedAs(const Place& place, const Original& original, NewFile* file,
                        MetadataNotKept* lost) {
  const DWORD error = file->Create(place, Purpose::kRewrite, original.native().facts.identity.inode);
  if (!file->file().IsOpen()) return error == ERROR_ACCESS_DENIED ? Ownership::kNotOurs : Ownership::kFailed;
  if (!CarryOverSecurity(HandleOf(original.file()), HandleOf(file->file()), lost)) {
    file->Drop();
    return Ownership::kNotOurs;
  }
  return Ownership::kGiven;
}

// Attributes and creation time of the original, for the file that takes its place.
void CarryOverMetadata(const Original& original, const NewFile& file, MetadataNotKept*) {
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(HandleOf(original.file()), FileBasicInfo, &basic,
                                    sizeof basic)) {
    return;
  }
  FILE_BASIC_INFO change{};  // zero times stay as they are
  change.CreationTime = basic.CreationTime;
  change.FileAttributes = basic.FileAttributes & kKeptAttributes;
  if (change.FileAttributes == 0) change.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  SetFileInformationByHandle(HandleOf(file.file()), FileBasicInfo, &change, sizeof change);
}

RewriteResult ReplaceOriginal(const Place& place, Original&, const NewFile& file) {
  const DWORD error =
      win::GiveName(HandleOf(file.file()), FolderOf(place), place.native().name, true);
  if (error == 0) return RewriteResult::kDone;
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? RewriteResult::kBusy
                                                                          : RewriteResult::kFailed;
}

}  // namespace plat::durable
