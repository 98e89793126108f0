// A single backup copy or rewrite is a write group of one: the same flushes and checks, in the
// same order.
#include "platform/backup_files.h"
#include "platform/file_rewrite.h"
#include "platform/held_file.h"
#include "platform/write_group.h"

namespace plat {

BackupError CopyToNewPrivateFile(std::u16string_view source, const FileIdentity& expected,
                                 std::u16string_view target) {
  WriteGroup group;
  size_t id = 0;
  const BackupError staged = group.StageCopy(source, expected, target, &id);
  if (staged != BackupError::kNone) return staged;
  group.MakeDurable();
  return group.CopyResult(id);
}

namespace {

// `content`: the bytes, or the held file, StageRewrite takes.
template <typename Content>
RewriteResult RewriteAlone(std::u16string_view path, const Content& content,
                           const FileIdentity& expected, const BeforeNaming* before,
                           MetadataNotKept* notKept) {
  if (notKept != nullptr) *notKept = MetadataNotKept();
  WriteGroup group;
  size_t id = 0;
  const RewriteResult staged = group.StageRewrite(path, content, expected, &id);
  if (staged != RewriteResult::kDone) return staged;
  group.MakeDurable();
  return group.Commit(id, notKept, nullptr, before);
}

}  // namespace

RewriteResult RewriteFileAtomically(std::u16string_view path, std::string_view data,
                                    const FileIdentity& expected, MetadataNotKept* notKept) {
  return RewriteAlone(path, data, expected, nullptr, notKept);
}

RewriteResult RewriteFileFrom(std::u16string_view path, const HeldFile& source,
                              const FileIdentity& expected, const BeforeNaming* before,
                              MetadataNotKept* notKept) {
  return RewriteAlone(path, source, expected, before, notKept);
}

}  // namespace plat
