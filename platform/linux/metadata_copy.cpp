/*
 * Carries permission bits and extended attributes from one open file to another and records what
 * did not survive. CarryOverModeAndAttributes sets the mode, strips names the original lacks,
 * copies the rest and then reads the mode back; NoteLostModeAndAttributes compares a file with a
 * status and a name list taken earlier. Both report through MetadataNotKept, which they only add
 * to, and both go on past a single attribute that fails.
 */
#include "platform/linux/metadata_copy.h"

#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>

namespace plat::host {
namespace {

constexpr std::string_view kAccessList = "system.posix_acl_access";

// Asks for the size first, then reads into a buffer of that size; on false, errno still holds the
// reason, which the caller looks at.
bool ReadAttribute(int fd, const std::string& name, std::string* value) {
  for (;;) {
    const ssize_t size = fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return false;
    value->resize(static_cast<size_t>(size));
    const ssize_t got = fgetxattr(fd, name.c_str(), value->data(), value->size());
    if (got >= 0) {
      value->resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // grew in between: asked again
  }
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

void NoteNotKept(const std::string& name, MetadataNotKept* notKept) {
  if (name == kAccessList) {
    notKept->accessControlList = true;
  } else if (!Contains(notKept->attributes, name)) {
    notKept->attributes.push_back(name);
  }
}

void NoteMode(int fd, const struct stat& st, MetadataNotKept* notKept) {
  struct stat now;
  // The mask keeps setuid, setgid and sticky besides the rwx bits: 02755 against 0755 counts as a
  // loss. A failed fstat counts as one too.
  if (fstat(fd, &now) != 0 || (now.st_mode & 07777) != (st.st_mode & 07777)) {
    notKept->mode = true;
    notKept->originalMode = st.st_mode & 07777;
  }
}

}  // namespace

std::vector<std::string> ExtendedAttributeNames(int fd) {
  std::string list;
  for (;;) {
    const ssize_t size = flistxattr(fd, nullptr, 0);
    if (size <= 0) return {};
    list.resize(static_cast<size_t>(size));
    const ssize_t got = flistxattr(fd, list.data(), list.size());
    if (got >= 0) {
      list.resize(static_cast<size_t>(got));
      break;
    }
    if (errno != ERANGE) return {};
  }
  std::vector<std::string> names;
  for (size_t at = 0; at < list.size();) {
    // The list is names each ended by a NUL: "user.a\0user.b\0" gives 0-6, then 7-13, and stops at
    // 14. The min covers a last name without its NUL.
    const size_t end = std::min(list.find('\0', at), list.size());
    if (end > at) names.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

void CarryOverModeAndAttributes(int original, const struct stat& st, int copy,
                                MetadataNotKept* notKept) {
  // The mode goes before the access list: setting the list makes the group bits its mask, and
  // the original's list and mode agree.
  const mode_t mode = st.st_mode & 07777;
  // The result is only kept for later, so a refused mode does not stop the attributes from being
  // carried over.
  const bool modeSet = fchmod(copy, mode) == 0;
  const std::vector<std::string> names = ExtendedAttributeNames(original);
  for (const std::string& name : ExtendedAttributeNames(copy)) {
    if (!Contains(names, name) && fremovexattr(copy, name.c_str()) != 0 && errno != ENODATA) {
      NoteNotKept(name, notKept);
    }
  }
  std::string value;
  for (const std::string& name : names) {
    if (!ReadAttribute(original, name, &value)) {
      if (errno != ENODATA) NoteNotKept(name, notKept);  // ENODATA: removed meanwhile
      continue;
    }
    if (fsetxattr(copy, name.c_str(), value.data(), value.size(), 0) != 0) {
      NoteNotKept(name, notKept);
    }
  }
  if (!modeSet) {
    notKept->mode = true;
    notKept->originalMode = mode;
    return;
  }
  // The system drops setgid silently for a group the process is not in: only the result tells.
  NoteMode(copy, st, notKept);
}

void NoteLostModeAndAttributes(int fd, const struct stat& st,
                               const std::vector<std::string>& namesBefore,
                               MetadataNotKept* notKept) {
  NoteMode(fd, st, notKept);
  const std::vector<std::string> names = ExtendedAttributeNames(fd);
  for (const std::string& name : namesBefore) {
    // Only names are compared; a changed value goes unnoticed.
    if (!Contains(names, name)) NoteNotKept(name, notKept);
  }
}

}  // namespace plat::host
