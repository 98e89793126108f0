#include "platform/write_group.h"

#include <aclapi.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "platform/win32/coming_file.h"
#include "platform/win32/file_identity.h"
#include "platform/win32/handle.h"
#include "platform/win32/pinned_path.h"
#include "platform/win32/sparse_copy.h"
#include "platform/win32/unnamed_file.h"

namespace plat {
namespace {

using win::BackupErrorOf;
using win::Handle;
using win::HandleFacts;
using win::PathLeadsElsewhere;
using win::PinnedDirectory;
using win::SameIdentity;

// Handles are no scarce resource on Windows; this keeps one group's memory and flush bounded.
constexpr size_t kMostFiles = 256;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Attributes a new content takes over from the file it replaces.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

bool Unchanged(const HandleFacts& facts, const FileIdentity& expected) {
  return facts.IsRegular() && SameIdentity(facts.identity, expected) &&
         facts.identity.changedNs == expected.changedNs;
}

// Whether the source is still exactly the file that was read, so the copy holds one version of
// it and never a mix of two.
BackupError CheckSource(HANDLE in, const FileIdentity& expected) {
  HandleFacts facts;
  if (!win::FactsOf(in, &facts)) return BackupErrorOf(GetLastError());
  return Unchanged(facts, expected) ? BackupError::kNone : BackupError::kChanged;
}

// Holes stay holes where the volume keeps them: the copy of a sparse file takes no more of the
// backup disk than the file takes of its own.
BackupError Fill(HANDLE out, HANDLE in, uint64_t size) {
  const DWORD error = win::CopyKeepingHoles(out, in, size);
  if (error == win::kSourceShrank) return BackupError::kChanged;
  return error == 0 ? BackupError::kNone : BackupErrorOf(error);
}

// A name that is already there keeps what it holds: a regular file is the whole copy of an
// earlier call, anything else is in the way.
BackupError ErrorOfNaming(const PinnedDirectory& folder, const std::wstring& name, DWORD error) {
  if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return BackupErrorOf(error);
  DWORD unused = 0;
  Handle there =
      win::OpenIn(folder, name, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, 0, &unused);
  HandleFacts facts;
  return there.valid() && win::FactsOf(there.get(), &facts) && facts.IsRegular()
             ? BackupError::kExists
             : BackupError::kInTheWay;
}

// Leftovers of files cut short between losing their deletion mark and taking their name (every
// temporary name of ours starts "~qodFileRep-"). A file still being made is open without
// sharing, so its deletion is refused.
void RemoveLeftovers(const PinnedDirectory& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(folder.Child(L"~qodFileRep-*").c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
      DeleteFileW(folder.Child(found.cFileName).c_str());
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

std::wstring CopyTemporaryName() {
  static std::atomic<unsigned> sequence{0};
  std::wstring name(kBackupTemporaryName, kBackupTemporaryName + sizeof kBackupTemporaryName - 1);
  return name + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++sequence);
}

// "~qodFileRep-<pid>-<file index of the original>-<n>": no dot, so no script extension matches
// it.
std::wstring RewriteTemporaryName(uint64_t index) {
  static std::atomic<unsigned> sequence{0};
  return L"~qodFileRep-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(index) +
         L"-" + std::to_wstring(++sequence);
}

// An administrator's token holds the restore privilege, which gives a file to another owner,
// but disabled: the Windows form of a Monitor that runs as root. Asked once; without it, a file
// of another owner is rewritten in place.
void EnableRestorePrivilege() {
  static const bool once = [] {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &raw)) {
      return false;
    }
    const Handle token(raw);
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

// Attributes and creation time of the original, for the file that takes its place.
void CarryOverBasics(HANDLE original, HANDLE temp) {
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(original, FileBasicInfo, &basic, sizeof basic)) return;
  FILE_BASIC_INFO change{};  // zero times stay as they are
  change.CreationTime = basic.CreationTime;
  change.FileAttributes = basic.FileAttributes & kKeptAttributes;
  if (change.FileAttributes == 0) change.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  SetFileInformationByHandle(temp, FileBasicInfo, &change, sizeof change);
}

bool ReadAllAt0(HANDLE file, size_t size, std::string* bytes) {
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(file, zero, nullptr, FILE_BEGIN)) return false;
  bytes->assign(size, '\0');
  for (size_t got = 0; got < size;) {
    DWORD n = 0;
    const DWORD asked = static_cast<DWORD>(std::min<size_t>(size - got, 1u << 30));
    if (!ReadFile(file, bytes->data() + got, asked, &n, nullptr) || n == 0) return false;
    got += n;
  }
  return true;
}

bool CutToNothing(HANDLE file) {
  LARGE_INTEGER zero{};
  return SetFilePointerEx(file, zero, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

bool WriteWhole(HANDLE file, std::string_view data) {
  LARGE_INTEGER zero{};
  return SetFilePointerEx(file, zero, nullptr, FILE_BEGIN) && win::WriteAllTo(file, data) &&
         SetEndOfFile(file) && FlushFileBuffers(file);
}

// The new content of a rewrite: bytes in memory, or a held file copied a piece at a time.
struct NewContent {
  std::string_view bytes;
  const HeldFile* source = nullptr;
  uint64_t size() const { return source != nullptr ? source->identity().size : bytes.size(); }
  HANDLE in() const { return reinterpret_cast<HANDLE>(source->handle()); }
};

// Writes the content into `file` from its start, cuts the file at its end and flushes it.
bool WriteContent(HANDLE file, const NewContent& content) {
  if (content.source == nullptr) return WriteWhole(file, content.bytes);
  return CutToNothing(file) && win::CopyKeepingHoles(file, content.in(), content.size()) == 0 &&
         content.source->Unchanged() && FlushFileBuffers(file);
}

// A file of our own for a copied content, deleted when its handle closes: in the file's folder
// where that one may be written, else in the temporary folder.
Handle CreateScratch(const PinnedDirectory& folder, const std::wstring& name) {
  DWORD error = 0;
  Handle file = win::CreateUnnamed(folder, name, &error);
  if (file.valid()) return file;
  wchar_t temporary[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
  if (length == 0 || length > MAX_PATH) return Handle();
  const std::wstring path = std::wstring(temporary, length) + name;
  return Handle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
}

// What a rewrite in place puts back should its write fail. A file the Monitor cleans is held
// in memory; a copied content may be as large as a file gets, so the old one waits in a
// scratch file.
class OldContent {
 public:
  bool Keep(const PinnedDirectory& folder, const std::wstring& scratchName, HANDLE file,
            uint64_t size, bool inMemory) {
    size_ = size;
    if (inMemory) return ReadAllAt0(file, static_cast<size_t>(size), &bytes_);
    saved_ = CreateScratch(folder, scratchName);
    return saved_.valid() && win::CopyKeepingHoles(saved_.get(), file, size) == 0;
  }
  void PutBack(HANDLE file) const {
    if (!saved_.valid()) {
      WriteWhole(file, bytes_);
    } else if (CutToNothing(file) && win::CopyKeepingHoles(file, saved_.get(), size_) == 0) {
      FlushFileBuffers(file);
    }
  }

 private:
  uint64_t size_ = 0;
  std::string bytes_;
  Handle saved_;
};

// Opens the original so that no other process may write it while the handle lives: the open
// itself fails while another handle writes it, which is what a write lease tells on Linux.
RewriteResult OpenExcludingWriters(const PinnedDirectory& folder, const std::wstring& name,
                                   DWORD access, const FileIdentity& expected, Handle* file) {
  DWORD error = 0;
  *file = win::OpenIn(folder, name, access, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING, 0,
                      &error);
  if (!file->valid()) {
    if (error == ERROR_SHARING_VIOLATION) return RewriteResult::kBusy;
    return PathLeadsElsewhere(error) ? RewriteResult::kChanged : RewriteResult::kFailed;
  }
  HandleFacts facts;
  if (!win::FactsOf(file->get(), &facts) || !facts.IsRegular()) return RewriteResult::kFailed;
  return SameIdentity(facts.identity, expected) ? RewriteResult::kDone : RewriteResult::kChanged;
}

// A file whose owner this process may not give is rewritten through a handle of its own, so it
// never changes hands. The write is not atomic: the content is read once more first, under the
// same checks, and put back should the write fail.
RewriteResult RewriteInPlace(const PinnedDirectory& folder, const std::wstring& name,
                             const NewContent& content, const FileIdentity& expected,
                             const BeforeNaming* before) {
  Handle file;
  const RewriteResult open =
      OpenExcludingWriters(folder, name, GENERIC_READ | GENERIC_WRITE, expected, &file);
  if (open != RewriteResult::kDone) return open;
  OldContent old;
  if (!old.Keep(folder, RewriteTemporaryName(expected.inode), file.get(), expected.size,
                content.source == nullptr)) {
    return RewriteResult::kFailed;
  }
  // The file keeps its place; its times are those of the writes that follow.
  if (before != nullptr && *before &&
      !(*before)({expected.device, expected.inode, content.size(), win::FileTimeFloorNs()})) {
    return RewriteResult::kFailed;
  }
  if (!WriteContent(file.get(), content)) {
    old.PutBack(file.get());
    return RewriteResult::kFailed;
  }
  return RewriteResult::kDone;
}

struct StagedCopy {
  PinnedDirectory folder;  // where the name goes, reached without a link
  std::wstring name;
  Handle data;  // the copy under its temporary name, marked for deletion
  bool named = false;
  BackupError result = BackupError::kNone;
};

struct StagedRewrite {
  PinnedDirectory folder;  // every step works in this one directory
  std::wstring target;
  Handle data;  // the new content under its temporary name, marked for deletion
  FileIdentity expected;
  MetadataNotKept lost;
  DWORD flushError = 0;
  bool inPlace = false;
  std::string content;  // kept only for a rewrite in place, which writes at the commit
  const HeldFile* source = nullptr;  // the same, for a content copied from a held file
  bool finished = false;
};

}  // namespace

struct WriteGroup::Staged {
  // Files are staged side by side: the lists grow under this lock. Entries never move.
  std::mutex lock;
  std::deque<StagedCopy> copies;
  std::deque<StagedRewrite> rewrites;
};

WriteGroup::WriteGroup() : staged_(std::make_unique<Staged>()) {}
WriteGroup::~WriteGroup() = default;

size_t WriteGroup::MaxFiles() { return kMostFiles; }

BackupError WriteGroup::StageCopy(std::u16string_view source, const FileIdentity& expected,
                                  std::u16string_view target, size_t* id) {
  // The target lies in the backup tree, where a link at any level could redirect the copy.
  StagedCopy staged;
  if (const DWORD error = staged.folder.OpenParent(target, &staged.name))
    return BackupErrorOf(error);
  if (staged.name.starts_with(L"~qodFileRep")) return BackupError::kInTheWay;
  DWORD error = 0;
  Handle there = win::OpenIn(staged.folder, staged.name, FILE_READ_ATTRIBUTES, kShareAll,
                             OPEN_EXISTING, 0, &error);
  if (there.valid()) return ErrorOfNaming(staged.folder, staged.name, ERROR_ALREADY_EXISTS);
  if (error != ERROR_FILE_NOT_FOUND) return BackupErrorOf(error);

  // The file read, never one a link on the way leads to; the identity checks catch a file
  // replaced since.
  PinnedDirectory from;
  std::wstring sourceName;
  error = from.OpenParent(source, &sourceName);
  Handle in;
  if (error == 0) {
    in = win::OpenIn(from, sourceName, GENERIC_READ, kShareAll, OPEN_EXISTING,
                     FILE_FLAG_SEQUENTIAL_SCAN, &error);
  }
  if (!in.valid()) return PathLeadsElsewhere(error) ? BackupError::kChanged : BackupErrorOf(error);
  BackupError result = CheckSource(in.get(), expected);
  if (result != BackupError::kNone) return result;

  RemoveLeftovers(staged.folder);
  staged.data = win::CreateUnnamed(staged.folder, CopyTemporaryName(), &error);
  if (!staged.data.valid()) return BackupErrorOf(error);
  result = Fill(staged.data.get(), in.get(), expected.size);
  if (result == BackupError::kNone) result = CheckSource(in.get(), expected);
  if (result != BackupError::kNone) return result;
  std::lock_guard<std::mutex> hold(staged_->lock);
  staged_->copies.push_back(std::move(staged));
  *id = staged_->copies.size() - 1;
  return BackupError::kNone;
}

RewriteResult WriteGroup::StageRewrite(std::u16string_view path, std::string_view data,
                                       const FileIdentity& expected, size_t* id) {
  return Stage(path, data, nullptr, expected, id);
}

RewriteResult WriteGroup::StageRewrite(std::u16string_view path, const HeldFile& source,
                                       const FileIdentity& expected, size_t* id) {
  return Stage(path, {}, &source, expected, id);
}

RewriteResult WriteGroup::Stage(std::u16string_view path, std::string_view data,
                                const HeldFile* source, const FileIdentity& expected, size_t* id) {
  const NewContent content{data, source};
  StagedRewrite staged;
  if (const DWORD error = staged.folder.OpenParent(path, &staged.target)) {
    return PathLeadsElsewhere(error) ? RewriteResult::kChanged : RewriteResult::kFailed;
  }
  DWORD error = 0;
  Handle original = win::OpenIn(staged.folder, staged.target, GENERIC_READ | READ_CONTROL,
                                kShareAll, OPEN_EXISTING, 0, &error);
  if (!original.valid()) {
    if (error == ERROR_SHARING_VIOLATION) return RewriteResult::kBusy;
    return PathLeadsElsewhere(error) ? RewriteResult::kChanged : RewriteResult::kFailed;
  }
  HandleFacts facts;
  if (!win::FactsOf(original.get(), &facts) || !facts.IsRegular()) return RewriteResult::kFailed;
  if (!SameIdentity(facts.identity, expected)) return RewriteResult::kChanged;
  // A read-only file stays as it is, also for a privileged Monitor.
  if (facts.attributes & FILE_ATTRIBUTE_READONLY) return RewriteResult::kFailed;

  RemoveLeftovers(staged.folder);
  const std::wstring name = RewriteTemporaryName(facts.identity.inode);
  Handle temp = win::CreateUnnamed(staged.folder, name, &error);
  // A directory this process may not write is no reason to leave a file it may write.
  if (!temp.valid() || !CarryOverSecurity(original.get(), temp.get(), &staged.lost)) {
    if (temp.valid() || error == ERROR_ACCESS_DENIED) {
      staged.inPlace = true;
      staged.content.assign(data);
      staged.source = source;
      staged.lost = MetadataNotKept();
    } else {
      return RewriteResult::kFailed;
    }
  } else {
    const bool written =
        source == nullptr
            ? win::WriteAllTo(temp.get(), data)
            : win::CopyKeepingHoles(temp.get(), content.in(), content.size()) == 0 &&
                  source->Unchanged();
    if (!written) return RewriteResult::kFailed;
    CarryOverBasics(original.get(), temp.get());
    staged.data = std::move(temp);
  }
  staged.expected = expected;
  std::lock_guard<std::mutex> hold(staged_->lock);
  staged_->rewrites.push_back(std::move(staged));
  *id = staged_->rewrites.size() - 1;
  return RewriteResult::kDone;
}

void WriteGroup::MakeDurable() {
  // Windows has no flush of many files in one call: each flush writes its file's data and
  // metadata and forces the volume's journal.
  std::vector<StagedCopy*> flushed;
  for (StagedCopy& copy : staged_->copies) {
    if (copy.result != BackupError::kNone || copy.named || !copy.data.valid()) continue;
    if (!FlushFileBuffers(copy.data.get())) {
      copy.result = BackupErrorOf(GetLastError());
    } else {
      flushed.push_back(&copy);
    }
  }
  for (StagedRewrite& rewrite : staged_->rewrites) {
    if (!rewrite.finished && rewrite.data.valid() && !FlushFileBuffers(rewrite.data.get())) {
      rewrite.flushError = GetLastError();
    }
  }
  // Only a copy that is on disk gets its name; a second flush of the copy forces the journal
  // that holds its new name (NTFS logs the directory change), before any file it keeps is
  // replaced.
  for (StagedCopy* copy : flushed) {
    const DWORD error = win::GiveName(copy->data.get(), copy->folder, copy->name, false);
    if (error != 0) {
      copy->result = ErrorOfNaming(copy->folder, copy->name, error);
      continue;
    }
    copy->named = true;
    if (!FlushFileBuffers(copy->data.get()) && GetLastError() == ERROR_IO_DEVICE) {
      copy->result = BackupError::kIoError;
    }
  }
  for (StagedCopy& copy : staged_->copies) {
    copy.data.Reset();
    copy.folder.Close();
  }
}

BackupError WriteGroup::CopyResult(size_t id) const {
  if (id >= staged_->copies.size()) return BackupError::kOther;
  const StagedCopy& copy = staged_->copies[id];
  return copy.named || copy.result != BackupError::kNone ? copy.result : BackupError::kOther;
}

RewriteResult WriteGroup::Commit(size_t id, MetadataNotKept* notKept,
                                 std::optional<FileIdentity>* left, const BeforeNaming* before) {
  if (left != nullptr) left->reset();
  MetadataNotKept unused;
  if (notKept == nullptr) notKept = &unused;
  *notKept = MetadataNotKept();
  if (id >= staged_->rewrites.size() || staged_->rewrites[id].finished)
    return RewriteResult::kFailed;
  StagedRewrite& staged = staged_->rewrites[id];
  staged.finished = true;
  const PinnedDirectory folder = std::move(staged.folder);
  const Handle temp = std::move(staged.data);  // closing it drops what was not renamed
  if (staged.inPlace) {
    const std::string content = std::move(staged.content);
    return RewriteInPlace(folder, staged.target, NewContent{content, staged.source},
                          staged.expected, before);
  }
  if (!temp.valid() || staged.flushError != 0) return RewriteResult::kFailed;

  // The checks look through a handle that keeps writers out; it is closed before the rename,
  // since Windows replaces no file that anyone holds open. That refusal is the last check: a
  // process that opened the file since (to write into it) makes the rename fail, as the broken
  // lease does on Linux.
  Handle original;
  const RewriteResult open =
      OpenExcludingWriters(folder, staged.target, GENERIC_READ, staged.expected, &original);
  if (open != RewriteResult::kDone) return open;
  original.Reset();
  if (!win::AnnounceComing(before, temp.get())) return RewriteResult::kFailed;
  const DWORD error = win::GiveName(temp.get(), folder, staged.target, true);
  if (error != 0) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION
               ? RewriteResult::kBusy
               : RewriteResult::kFailed;
  }
  *notKept = std::move(staged.lost);
  HandleFacts now;
  if (left != nullptr && win::FactsOf(temp.get(), &now)) *left = now.identity;
  // The directory is not flushed: after a crash the name shows the old or the new content, both
  // whole, and the cost of a third flush per file is not worth that choice.
  return RewriteResult::kDone;
}

void WriteGroup::Abandon(size_t id) {
  std::lock_guard<std::mutex> hold(staged_->lock);
  if (id >= staged_->rewrites.size()) return;
  StagedRewrite& staged = staged_->rewrites[id];
  staged.finished = true;
  staged.data.Reset();
  staged.folder.Close();
  staged.content = std::string();
  staged.source = nullptr;
}

}  // namespace plat
