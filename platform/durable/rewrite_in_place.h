#pragma once
#include "platform/durable/new_content.h"
#include "platform/durable/primitives.h"
#include "platform/file_rewrite.h"
#include "platform/held_file.h"

namespace plat::durable {

// A file whose owner this process may not give is rewritten through an open file of its own,
// so it never changes hands. The write is not atomic: the content is read once more first,
// under the same checks as a rename, and put back should the write fail.
RewriteResult RewriteInPlace(const Place& place, const NewContent& content,
                             const FileIdentity& expected, MetadataNotKept* notKept,
                             const BeforeNaming* before);

}  // namespace plat::durable
