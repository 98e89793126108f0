#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/backup_files.h"
#include "platform/file_rewrite.h"
#include "platform/held_file.h"

// Backup copies and new contents of many files made durable together. Each is first written
// under no name; then the whole group is flushed to disk at once, each copy is named and the
// folders of those names are flushed at once; only then is each file replaced, one at a time,
// after the same last checks as a single rewrite. Whatever moment the process is killed at,
// every file holds its old or its new content, every named copy is whole, and no file holds
// its new content before its copy (data and name) is on disk. Paths are drive-form long paths;
// no call follows a link below the drive root.
namespace plat {

class WriteGroup {
 public:
  WriteGroup();
  // Whatever is still staged is dropped: none of it ever gets a name.
  ~WriteGroup();
  WriteGroup(const WriteGroup&) = delete;
  WriteGroup& operator=(const WriteGroup&) = delete;

  // How many files (a copy and a new content each) one group may hold within the process's
  // limit of open descriptors.
  static size_t MaxFiles();

  // StageCopy, StageRewrite and Abandon may be called from several threads at once; the rest
  // from one thread, after every staging call has returned.

  // The first half of CopyToNewPrivateFile: `source`, still exactly `expected`, is copied
  // under no name for `target`, whose directory must exist. kNone: staged as `*id`; kExists:
  // `target` is already there; anything else: the failure. Only kNone stages anything.
  BackupError StageCopy(std::u16string_view source, const FileIdentity& expected,
                        std::u16string_view target, size_t* id);
  // The first half of RewriteFileAtomically: the checks, and `data` with what it can keep of
  // the original under no name. kDone: staged as `*id`; anything else: the result, nothing
  // staged.
  RewriteResult StageRewrite(std::u16string_view path, std::string_view data,
                             const FileIdentity& expected, size_t* id);
  // The same with the content of `source`, which must stay open until the commit (a rewrite in
  // place copies it only then); a source written to meanwhile fails the rewrite.
  RewriteResult StageRewrite(std::u16string_view path, const HeldFile& source,
                             const FileIdentity& expected, size_t* id);

  // Flushes every staged copy and content to disk together, names each copy that reached the
  // disk, and flushes the directories of those names together.
  void MakeDurable();

  // After MakeDurable: kNone when the copy is named and on disk, kExists when another whole
  // copy took the name first, else the failure (and the copy has no name).
  BackupError CopyResult(size_t id) const;
  // After MakeDurable: the last checks (identity, other openers) and the rename; kFailed when
  // the content did not reach the disk. Nothing of the staged content stays behind. `left`, when
  // given, gets what the file is right after the rename (kDone), so no one need look it up; it
  // stays empty when the commit cannot tell (a rewrite in place). `before`, when given, hears
  // what the file is about to be after the last checks and before its content changes, and may
  // call the rewrite off (kFailed).
  RewriteResult Commit(size_t id, MetadataNotKept* notKept = nullptr,
                       std::optional<FileIdentity>* left = nullptr,
                       const BeforeNaming* before = nullptr);
  // Drops a staged rewrite: the file stays as it is.
  void Abandon(size_t id);

 private:
  RewriteResult Stage(std::u16string_view path, std::string_view data, const HeldFile* source,
                      const FileIdentity& expected, size_t* id);
  struct Staged;
  std::unique_ptr<Staged> staged_;
};

}  // namespace plat
