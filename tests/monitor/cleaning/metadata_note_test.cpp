#include "monitor/cleaning/metadata_note.h"

#include <gtest/gtest.h>

namespace {

TEST(MetadataNote, SaysWhatTheRewrittenFileCouldNotKeep) {
  plat::MetadataNotKept notKept;
  EXPECT_EQ(MetadataNotKeptNote(notKept), "");
  notKept.mode = true;
  notKept.originalMode = 04755;
  EXPECT_EQ(MetadataNotKeptNote(notKept), "（未能保留：权限 4755）");
  notKept.accessControlList = true;
  // An attribute name is bytes: a line end or a byte beyond ASCII in it stays visible.
  notKept.attributes = {"security.selinux", "user.a\nb\xE4"};
  EXPECT_EQ(MetadataNotKeptNote(notKept),
            "（未能保留：权限 4755；访问控制列表；扩展属性 security.selinux、user.a\\x0Ab\\xE4）");
}

}  // namespace
