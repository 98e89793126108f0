#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// Looking at and reading files by their drive-form GBK path.

// Room ReadSmallFile needs: one byte more than the largest file it accepts.
inline constexpr size_t kSmallFileBufferSize = 266240;

// Whether a file or directory exists; wildcards in the last component act as wildcards.
bool PathExists(std::string_view gbkPath);
// Whether PathExists finds a directory there (a link to one counts): a file is no directory to
// watch.
bool DirectoryExists(std::string_view gbkPath);
// Size of a file as its directory entry gives it.
bool QueryFileSize(std::string_view path, uint64_t* size);
// Reads a whole file of 1 to 266,239 bytes, letting others read it meanwhile. 1 or 0.
int ReadSmallFile(std::string_view path, std::span<char> buffer, uint64_t* fileSize,
                  uint32_t* bytesRead);
