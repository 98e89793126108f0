#include "platform/file_rewrite.h"
#include "platform/held_file.h"

#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>

#include "platform/win32/file_identity.h"
#include "platform/win32/folder.h"
#include "platform/win32/handle.h"
#include "platform/win32/pinned_path.h"

namespace plat {
namespace {

using win::Handle;
using win::HandleFacts;
using win::PinnedDirectory;

// Other readers are let in, no writer; delete is shared so a reader never holds up a rename.
constexpr DWORD kReadShare = FILE_SHARE_READ | FILE_SHARE_DELETE;
constexpr DWORD kMostPerRead = 1u << 30;

// Reads the whole regular file open as `file`. The reads ask for one byte beyond the size: one
// that comes short says the end was where the size said. `proceed`, when given, hears the
// identity of the open file before it is read and may decline. The file is the first `*length`
// bytes of `*buffer`, which is grown when it is too small.
ReadOutcome ReadOpenFileInto(HANDLE file, uint64_t capacity,
                             const std::function<bool(const FileIdentity&)>* proceed,
                             std::string* buffer, size_t* length, FileIdentity* identity) {
  HandleFacts facts;
  if (!win::FactsOf(file, &facts)) return ReadOutcome::kFailed;
  if (!facts.IsRegular()) return ReadOutcome::kNoFile;
  if (facts.identity.size >= capacity) return ReadOutcome::kFailed;
  if (proceed != nullptr && *proceed && !(*proceed)(facts.identity)) return ReadOutcome::kDeclined;
  const size_t size = static_cast<size_t>(facts.identity.size);
  if (buffer->size() < size + 1) buffer->resize(size + 1);
  size_t got = 0;
  bool atEnd = false;
  while (got <= size) {
    const DWORD asked = static_cast<DWORD>(std::min<size_t>(size + 1 - got, kMostPerRead));
    DWORD n = 0;
    if (!ReadFile(file, buffer->data() + got, asked, &n, nullptr)) break;
    got += n;
    if (n < asked) {
      atEnd = true;
      break;
    }
  }
  if (!atEnd || got != size) return ReadOutcome::kFailed;
  *length = size;
  *identity = facts.identity;
  return ReadOutcome::kRead;
}

ReadOutcome ReadOpenFile(HANDLE file, uint64_t capacity,
                         const std::function<bool(const FileIdentity&)>* proceed,
                         std::string* bytes, FileIdentity* identity) {
  bytes->clear();
  size_t length = 0;
  const ReadOutcome outcome = ReadOpenFileInto(file, capacity, proceed, bytes, &length, identity);
  if (outcome == ReadOutcome::kRead) bytes->resize(length);
  return outcome;
}

// The file at `path`, every level below the drive root a real directory and the file itself no
// link: opened as itself, so the caller sees a link or a directory for what it is.
Handle OpenBelowDrive(std::u16string_view path, DWORD access, DWORD share, DWORD* error) {
  PinnedDirectory parent;
  std::wstring name;
  if ((*error = parent.OpenParent(path, &name)) != 0) return Handle();
  return win::OpenIn(parent, name, access, share, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, error);
}

}  // namespace

EntryKind QueryEntry(std::u16string_view path, FileIdentity* identity) {
  PinnedDirectory parent;
  std::wstring name;
  if (const DWORD error = parent.OpenParent(path, &name)) {
    return win::PathLeadsElsewhere(error) ? EntryKind::kPathMissing : EntryKind::kError;
  }
  // Attributes only: no share mode of another opener is in the way.
  DWORD error = 0;
  Handle entry =
      win::OpenIn(parent, name, FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, 0, &error);
  if (!entry.valid()) {
    if (error == ERROR_FILE_NOT_FOUND) return EntryKind::kMissing;
    return error == ERROR_PATH_NOT_FOUND ? EntryKind::kPathMissing : EntryKind::kError;
  }
  HandleFacts facts;
  if (!win::FactsOf(entry.get(), &facts)) return EntryKind::kOther;  // a device
  if (identity != nullptr) *identity = facts.identity;
  if (facts.IsLink()) return EntryKind::kOther;
  return facts.IsDirectory() ? EntryKind::kDirectory : EntryKind::kFile;
}

bool ReadRegularFile(std::u16string_view path, uint64_t capacity, std::string* bytes,
                     FileIdentity* identity) {
  DWORD error = 0;
  Handle file = OpenBelowDrive(path, GENERIC_READ, kReadShare, &error);
  if (!file.valid()) return false;
  return ReadOpenFile(file.get(), capacity, nullptr, bytes, identity) == ReadOutcome::kRead;
}

ReadOutcome ReadRegularFileIf(std::u16string_view path, uint64_t capacity,
                              const std::function<bool(const FileIdentity&)>& proceed,
                              std::string* bytes, FileIdentity* identity) {
  DWORD error = 0;
  Handle file = OpenBelowDrive(path, GENERIC_READ, kReadShare, &error);
  if (!file.valid()) {
    return win::PathLeadsElsewhere(error) ? ReadOutcome::kNoFile : ReadOutcome::kFailed;
  }
  return ReadOpenFile(file.get(), capacity, &proceed, bytes, identity);
}

bool ReadRegularFileIn(const Folder& folder, std::u16string_view name, uint64_t capacity,
                       std::string* buffer, size_t* length, FileIdentity* identity) {
  const std::wstring wide(reinterpret_cast<const wchar_t*>(name.data()), name.size());
  // One name, never "..": the open stays in the folder and refuses a link at the name.
  if (wide.empty() || win::IsDotName(wide) || wide.find_first_of(L"\\/") != std::wstring::npos) {
    return false;
  }
  DWORD error = 0;
  Handle file = win::OpenIn(folder.directory, wide, GENERIC_READ, kReadShare, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, &error);
  if (!file.valid()) return false;
  return ReadOpenFileInto(file.get(), capacity, nullptr, buffer, length, identity) ==
         ReadOutcome::kRead;
}

bool HasHiddenAndSystemAttributes() { return true; }

HeldFile::~HeldFile() { Close(); }

void HeldFile::Close() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

bool HeldFile::Open(std::u16string_view path) {
  DWORD error = 0;
  // As ReadRegularFile: other readers, and a rename of the file, but no writer meanwhile.
  Handle file = OpenBelowDrive(path, GENERIC_READ, kReadShare, &error);
  HandleFacts facts;
  if (!file.valid() || !win::FactsOf(file.get(), &facts) || !facts.IsRegular()) return false;
  Close();
  handle_ = reinterpret_cast<intptr_t>(file.Release());
  identity_ = facts.identity;
  return true;
}

bool HeldFile::ReadAt(uint64_t offset, void* buffer, size_t size, size_t* got) const {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  const DWORD asked = static_cast<DWORD>(std::min<size_t>(size, kMostPerRead));
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, asked, &n, &at)) {
    if (GetLastError() != ERROR_HANDLE_EOF) return false;
    n = 0;
  }
  *got = n;
  return true;
}

bool HeldFile::Unchanged() const {
  // Size and last write only: the handle stays on its file, and a rename of the file (which
  // Wine answers with a volume serial of 0) changes no content.
  HandleFacts facts;
  return win::FactsOf(reinterpret_cast<HANDLE>(handle_), &facts) &&
         facts.identity.size == identity_.size && facts.identity.modifiedNs == identity_.modifiedNs;
}

bool ClearHiddenAndSystemAttributes(std::u16string_view path) {
  PinnedDirectory parent;
  std::wstring name;
  if (parent.OpenParent(path, &name) != 0) return false;
  DWORD error = 0;
  Handle entry =
      win::OpenIn(parent, name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, 0, &error);
  FILE_BASIC_INFO basic;
  if (!entry.valid() ||
      !GetFileInformationByHandleEx(entry.get(), FileBasicInfo, &basic, sizeof basic)) {
    return false;
  }
  const DWORD kept = basic.FileAttributes & ~(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  if (kept == basic.FileAttributes) return true;
  FILE_BASIC_INFO change{};  // zero times: left as they are
  change.FileAttributes = kept ? kept : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(entry.get(), FileBasicInfo, &change, sizeof change) != 0;
}

}  // namespace plat
