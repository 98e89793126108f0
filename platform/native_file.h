#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Files named in the platform's own form, as an administrator types them on the command line
// (on Linux an absolute or relative path), not drive form: they need not lie on any drive.
namespace plat {

enum class NativeReadError {
  kNone,
  kNotFound,      // nothing there, a dangling link included
  kAccessDenied,  // no permission to open or read it
  kNotRegular,    // a directory, FIFO, device or socket: never read, never waited on
  kTooLarge,      // more than the caller's limit
  kOther,
};

// The whole content of a regular file of at most `maxBytes` bytes.
NativeReadError ReadNativeFile(std::string_view nativePath, uint64_t maxBytes, std::string* bytes);

}  // namespace plat
