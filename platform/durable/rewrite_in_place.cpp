#include "platform/durable/rewrite_in_place.h"

#include <string>

namespace plat::durable {
namespace {

// What a rewrite in place puts back should its write fail. A file the Monitor cleans is held
// in memory; a copied content may be as large as a file gets, so the old one waits in a
// scratch file.
class OldContent {
 public:
  bool Keep(const Place& place, const OpenFile& file, const FileIdentity& expected,
            bool inMemory) {
    size_ = expected.size;
    if (inMemory) return ReadFromStart(file, static_cast<size_t>(size_), &bytes_);
    saved_ = CreateScratch(place, expected.inode);
    return saved_.IsOpen() && CopyKeepingHoles(saved_, file.handle(), size_) == 0;
  }
  void PutBack(const OpenFile& file) const {
    const bool written = saved_.IsOpen() ? CutTo(file, 0) &&
                                               CopyKeepingHoles(file, saved_.handle(), size_) == 0
                                         : WriteFromStart(file, bytes_);
    if (written && CutTo(file, size_)) Flush(file);
  }

 private:
  uint64_t size_ = 0;
  std::string bytes_;
  OpenFile saved_;
};

}  // namespace

RewriteResult RewriteInPlace(const Place& place, const NewContent& content,
                             const FileIdentity& expected, MetadataNotKept* notKept,
                             const BeforeNaming* before) {
  Original file;
  RewriteResult result = file.Open(place, Opening::kWriteInPlace, expected);
  if (result != RewriteResult::kDone) return result;
  OldContent old;
  if (!old.Keep(place, file.file(), expected, content.source == nullptr)) {
    return RewriteResult::kFailed;
  }
  file.NoteMetadata();
  result = file.KeepOutOtherWriters(place, expected);
  if (result != RewriteResult::kDone) return result;
  // The file keeps its place; its times are those of the writes that follow.
  if (before != nullptr && *before &&
      !(*before)({expected.device, expected.inode, content.size(), FileTimeFloorNs()})) {
    return RewriteResult::kFailed;
  }
  if (!WriteContent(file.file(), content) || Flush(file.file()) != 0) {
    old.PutBack(file.file());
    return RewriteResult::kFailed;
  }
  file.NoteLostMetadata(notKept);
  return RewriteResult::kDone;
}

}  // namespace plat::durable
