// Windows primitives of the durability protocols: open files, their reads, writes and flushes,
// and the flush of names.
#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/win32/coming_file.h"
#include "platform/win32/durable_native.h"
#include "platform/win32/file_identity.h"
#include "platform/win32/sparse_copy.h"
#include "platform/win32/unnamed_file.h"

namespace plat::durable {
namespace {

// Handles are no scarce resource on Windows; this keeps one group's memory and flush bounded.
constexpr size_t kMostFiles = 256;

bool SeekTo(const OpenFile& file, uint64_t offset) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(HandleOf(file), at, nullptr, FILE_BEGIN) != 0;
}

}  // namespace

BackupError BackupErrorOf(SystemError error) { return win::BackupErrorOf(error); }

bool LeadsElsewhere(SystemError error) { return win::PathLeadsElsewhere(error); }

bool IsNameTaken(SystemError error) {
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

// Every volume takes a file marked for deletion at its last close.
bool MakesNoUnnamedFiles(SystemError) { return false; }

void OpenFile::Close() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

SystemError FactsOf(const OpenFile& file, FileFacts* facts) {
  win::HandleFacts got;
  if (!win::FactsOf(HandleOf(file), &got)) return GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
  facts->identity = got.identity;
  facts->regular = got.IsRegular();
  return 0;
}

bool WriteAll(const OpenFile& file, std::string_view data) {
  return win::WriteAllTo(HandleOf(file), data);
}

bool WriteFromStart(const OpenFile& file, std::string_view data) {
  return SeekTo(file, 0) && win::WriteAllTo(HandleOf(file), data) && SetEndOfFile(HandleOf(file));
}

bool ReadFromStart(const OpenFile& file, size_t size, std::string* bytes) {
  if (!SeekTo(file, 0)) return false;
  bytes->assign(size, '\0');
  for (size_t got = 0; got < size;) {
    DWORD n = 0;
    const DWORD asked = static_cast<DWORD>(std::min<size_t>(size - got, 1u << 30));
    if (!ReadFile(HandleOf(file), bytes->data() + got, asked, &n, nullptr) || n == 0) return false;
    got += n;
  }
  return true;
}

bool CutTo(const OpenFile& file, uint64_t size) {
  return SeekTo(file, size) && SetEndOfFile(HandleOf(file));
}

SystemError Flush(const OpenFile& file) {
  return FlushFileBuffers(HandleOf(file)) ? 0 : GetLastError();
}

SystemError CopyKeepingHoles(const OpenFile& out, intptr_t in, uint64_t size) {
  const DWORD error = win::CopyKeepingHoles(HandleOf(out), reinterpret_cast<HANDLE>(in), size);
  return error == win::kSourceShrank ? kSourceShrank : error;
}

// Windows has no flush of many files in one call: each flush writes its file's data and
// metadata and forces the volume's journal.
std::vector<SystemError> FlushTogether(const std::vector<ToFlush>& files) {
  std::vector<SystemError> errors;
  errors.reserve(files.size());
  for (const ToFlush& file : files) errors.push_back(Flush(*file.file));
  return errors;
}

int64_t FileTimeFloorNs() { return win::FileTimeFloorNs(); }

size_t MostFilesPerGroup() { return kMostFiles; }

// A second flush of a file just named forces the journal that holds its new name (NTFS logs
// the directory change).
struct NameFlush::Native {
  std::vector<OpenFile> files;
  std::vector<bool> failed;
};

size_t NameFlush::Add(const Place&, OpenFile file) {
  if (native_ == nullptr) native_ = std::make_shared<Native>();
  native_->files.push_back(std::move(file));
  native_->failed.push_back(false);
  return native_->files.size() - 1;
}

void NameFlush::Run() {
  if (native_ == nullptr) return;
  for (size_t i = 0; i < native_->files.size(); ++i) {
    const OpenFile& file = native_->files[i];
    native_->failed[i] =
        file.IsOpen() && !FlushFileBuffers(HandleOf(file)) && GetLastError() == ERROR_IO_DEVICE;
  }
}

bool NameFlush::Failed(size_t index) const { return native_->failed[index]; }

}  // namespace plat::durable
