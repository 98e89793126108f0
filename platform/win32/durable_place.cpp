// Windows primitives of the durability protocols: places, what their names hold, the source of
// a copy, and the leftovers of killed writes.
#include <windows.h>

#include "platform/win32/durable_native.h"
#include "platform/win32/file_identity.h"

namespace plat::durable {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

SystemError Place::Open(std::u16string_view path) {
  auto native = std::make_shared<Native>();
  if (const DWORD error = native->folder.OpenParent(path, &native->name)) {
    native_.reset();
    return error;
  }
  native_ = std::move(native);
  return 0;
}

SystemError Place::Identify(uint64_t* device) {
  // Names are flushed with their files: nothing to know of the folder.
  *device = 0;
  return 0;
}

// A walk by name never takes "." or "..".
bool NamesNoEntry(const Place&, Purpose) { return false; }

NameHolds WhatNameHolds(const Place& place, SystemError* error) {
  DWORD failure = 0;
  win::Handle there = win::OpenIn(FolderOf(place), place.native().name, FILE_READ_ATTRIBUTES,
                                  kShareAll, OPEN_EXISTING, 0, &failure);
  if (!there.valid()) {
    if (failure == ERROR_FILE_NOT_FOUND) return NameHolds::kNothing;
    *error = failure;
    return NameHolds::kFailed;
  }
  win::HandleFacts facts;
  // A device, say: nothing may take its name.
  if (!win::FactsOf(there.get(), &facts)) return NameHolds::kDirectory;
  if (facts.IsRegular()) return NameHolds::kFile;
  return facts.IsDirectory() && !facts.IsLink() ? NameHolds::kDirectory : NameHolds::kOther;
}

bool IsOwnTemporaryName(const Place& place, Purpose purpose) {
  const std::wstring& name = place.native().name;
  switch (purpose) {
    case Purpose::kCopy:
      return name.starts_with(L"~qodFileRep");
    case Purpose::kRestore:
      return name.starts_with(L"~qodFileRep-restore");
    case Purpose::kRewrite:
      break;
  }
  return false;
}

bool OnADrive(std::u16string_view) { return true; }

SystemError OpenSource(std::u16string_view path, Source* source) {
  // The levels above it stay pinned while it is read.
  if (const SystemError error = source->parent.Open(path)) return error;
  DWORD error = 0;
  source->file = Adopt(win::OpenIn(FolderOf(source->parent), source->parent.native().name,
                                   GENERIC_READ, kShareAll, OPEN_EXISTING,
                                   FILE_FLAG_SEQUENTIAL_SCAN, &error));
  return error;
}

// Every temporary name of ours starts "~qodFileRep-".
void ForEachTemporaryEntry(const Place& directory,
                           const std::function<void(const EntryName&)>& visit) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(FolderOf(directory).Child(L"~qodFileRep-*").c_str(),
                                   FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
      visit(EntryName{found.cFileName});
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// A file still being made is open without sharing, so its deletion is refused.
bool RemoveIfAbandoned(const Place& directory, const EntryName& name) {
  return name.wide.starts_with(L"~qodFileRep-") &&
         DeleteFileW(FolderOf(directory).Child(name.wide).c_str()) != 0;
}

LeftoverSweep WhenLeftoversAreSwept() { return LeftoverSweep::kBeforeEachWrite; }

}  // namespace plat::durable
