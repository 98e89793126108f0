#pragma once
#include <string>

#include "platform/file_rewrite.h"

// The end of a cleaned file's console line that says what the rewritten file could not keep,
// "（未能保留：权限 4755；访问控制列表；扩展属性 security.selinux）" (GBK); empty when it kept everything.
std::string MetadataNotKeptNote(const plat::MetadataNotKept& notKept);
