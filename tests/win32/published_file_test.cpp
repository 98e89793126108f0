#include "platform/published_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "temp_folder.h"

namespace plat {
namespace {

TEST(WinPublishFile, ReplacesTheFileWholeAndLeavesNothingBeside) {
  TempFolder dir;
  ASSERT_EQ(PublishFile(dir.Long("qod.prom"), "first\n"), FileError::kNone);
  ASSERT_EQ(PublishFile(dir.Long("qod.prom"), "second\n"), FileError::kNone);
  EXPECT_EQ(dir.Read("qod.prom"), "second\n");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u) << "no temporary file left";
}

TEST(WinPublishFile, AMissingFolderOrARelativePathIsNotFound) {
  TempFolder dir;
  EXPECT_EQ(PublishFile(dir.Long("none\\qod.prom"), "x\n"), FileError::kNotFound);
  EXPECT_EQ(PublishFile(u"relative\\qod.prom", "x\n"), FileError::kNotFound);
  EXPECT_EQ(PublishFile(dir.Long() + u"\\", "x\n"), FileError::kNotFound) << "no name";
}

}  // namespace
}  // namespace plat
