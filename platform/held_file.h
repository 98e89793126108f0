#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/file_rewrite.h"

// A regular file held open for reading, reached as ReadRegularFile reaches one (no link below
// the drive root, nor the file itself). Its content is read in pieces and copied by the calls
// that take one, so a file of any size costs a fixed amount of memory; a copy of a sparse file
// keeps its holes where the system has them.
namespace plat {

class HeldFile {
 public:
  HeldFile() = default;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile();

  // False: nothing there, a link, no regular file, or it cannot be opened for reading.
  bool Open(std::u16string_view path);
  // The file as it was opened.
  const FileIdentity& identity() const { return identity_; }
  // Up to `size` bytes from `offset`; `*got` 0 at the end of the file.
  bool ReadAt(uint64_t offset, void* buffer, size_t size, size_t* got) const;
  // Nobody wrote the file since it was opened: its size and modification time stand.
  bool Unchanged() const;
  void Close();
  // The descriptor (or HANDLE) for the backend's copies.
  intptr_t handle() const { return handle_; }

 private:
  intptr_t handle_ = -1;
  FileIdentity identity_;
};

// What a file is about to be the moment a new content takes its name: its modification and
// status-change times are not known yet, only that neither lies before `notBeforeNs`.
struct ComingIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t notBeforeNs = 0;
};
// Heard after the last check and before the name changes; false leaves the file as it is.
using BeforeNaming = std::function<bool(const ComingIdentity&)>;

// RewriteFileAtomically with the content of `source`. `before`, when given, hears what the file
// is about to be.
RewriteResult RewriteFileFrom(std::u16string_view path, const HeldFile& source,
                              const FileIdentity& expected, const BeforeNaming* before = nullptr,
                              MetadataNotKept* notKept = nullptr);

}  // namespace plat
