#pragma once
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/backup_files.h"
#include "platform/file_rewrite.h"

// What the rewrite, the backup copies and the lookups of the cleaner share about an open file
// and the errors of the calls on it.
namespace plat::win {

// The path as the wide calls take it: a drive-form path gains the "\\?\" prefix, so neither its
// length nor a trailing dot or space is ever reinterpreted.
std::wstring LongPath(std::u16string_view path);

// What an open handle is (it may be a directory or a reparse point, opened as such).
struct HandleFacts {
  FileIdentity identity;
  DWORD attributes = 0;
  DWORD links = 0;  // names the file has
  bool IsDirectory() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
  bool IsLink() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
  bool IsRegular() const { return !IsDirectory() && !IsLink(); }
};
// GetFileInformationByHandle for the size, place and last write, FILE_BASIC_INFO for the change
// time. False when the handle cannot be asked, or is no file on a disk.
bool FactsOf(HANDLE handle, HandleFacts* facts);

// 100 ns ticks since 1601 to ns since 1970.
int64_t NsSinceEpoch(int64_t fileTime);

// Size, last write and place: what a rewrite compares (its own metadata changes, made after the
// read, would move the change time).
inline bool SameIdentity(const FileIdentity& a, const FileIdentity& b) {
  return a.size == b.size && a.modifiedNs == b.modifiedNs && a.inode == b.inode &&
         a.device == b.device;
}

// The path no longer leads to a file: it is gone, or a link took a name on the way.
bool PathLeadsElsewhere(DWORD error);
BackupError BackupErrorOf(DWORD error);

}  // namespace plat::win
