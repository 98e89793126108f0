#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_rewrite.h"
#include "platform/file_system.h"

// A pass over many files reads them by name from directories it opened once, rather than
// resolving each file's whole path again (FindFirstFileW in a directory handle, then CreateFileW
// of each name found there). A directory is reached as ReadRegularFile reaches a file: no link
// is followed below the drive root, at any level. Once open, it stays the directory that was
// reached: a link put in its place later on does not lead a read anywhere else.
namespace plat {

struct Folder;

// The directory a drive-form long path names; nullptr when it cannot be reached without a
// link or cannot be opened.
std::shared_ptr<const Folder> OpenFolderWithoutLinks(std::u16string_view longPath);

// Every entry of the folder but "." and ".."; a link is never a directory, and the size of an
// entry is not given (0). False when the folder cannot be read. Listed once per opening.
bool ListFolder(const Folder& folder, const std::function<void(const DirectoryEntry&)>& visit);

// ReadRegularFile of the folder's entry `name`, which must not be a link, into `*buffer`: the
// file is its first `*length` bytes. The buffer grows to the largest file read into it and is
// never shrunk, so a pass that reuses it copies each file into memory that is already there.
bool ReadRegularFileIn(const Folder& folder, std::u16string_view name, uint64_t capacity,
                       std::string* buffer, size_t* length, FileIdentity* identity);

}  // namespace plat
