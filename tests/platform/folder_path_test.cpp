#include "platform/folder_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/code_page.h"
#include "tests/support/test_support.h"

namespace plat {
namespace {

// Narrow literals are GBK in this build; host names are spelled as UTF-8 bytes.
std::string Utf8(std::u8string_view text) { return std::string(text.begin(), text.end()); }

std::optional<std::string> DrivePath(const std::string& host) {
  std::string gbk;
  if (!DrivePathOfFolder(host, &gbk)) return std::nullopt;
  return gbk;
}

TEST(FolderPathTest, HostFolderGetsItsGbkDrivePath) {
  TempDir tmp;
  std::filesystem::create_directories(tmp.hostPath(Utf8(u8"中文 目录")));
  EXPECT_EQ(DrivePath(tmp.host()), tmp.drive());
  EXPECT_EQ(DrivePath(tmp.host() + "/"), tmp.drive());
  EXPECT_EQ(DrivePath(tmp.hostPath(Utf8(u8"中文 目录"))), tmp.drive() + "\\中文 目录");
  EXPECT_EQ(DrivePath("/"), "C:\\");
}

TEST(FolderPathTest, FolderGbkCannotNameIsRefused) {
  TempDir tmp;
  // Each of these would come back from GBK as a "?" and so name another folder.
  const std::string names[] = {Utf8(u8"smile\U0001F600"), "a\\b", "a:b", "bad\xFF"};
  for (const std::string& name : names) {
    SCOPED_TRACE(testing::PrintToString(name));
    std::filesystem::create_directories(tmp.hostPath(name));
    EXPECT_EQ(DrivePath(tmp.hostPath(name)), std::nullopt);
    EXPECT_EQ(DrivePath(tmp.hostPath(name + "/below")), std::nullopt);
  }
}

TEST(FolderPathTest, RelativeOrEmptyPathIsRefused) {
  EXPECT_EQ(DrivePath(""), std::nullopt);
  EXPECT_EQ(DrivePath("tmp/x"), std::nullopt);
}

// A command-line operand, under the default table (the whole tree is C:): drive form with its
// names as the host spells them, or a host path, absolute or relative, taken apart by name.
TEST(FolderPathTest, ArgumentsNameFilesInDriveFormOrAsHostPaths) {
  auto longPath = [](const std::string& argument) -> std::optional<std::string> {
    std::u16string wide;
    if (!DrivePathOfArgument(argument, &wide)) return std::nullopt;
    return WideToGbk(wide);
  };
  EXPECT_EQ(longPath("C:\\www\\a.php"), "\\\\?\\C:\\www\\a.php");
  EXPECT_EQ(longPath("c:\\www\\\\a.php"), "\\\\?\\C:\\www\\a.php");
  EXPECT_EQ(longPath("/srv/www/./x/../a.php"), "\\\\?\\C:\\srv\\www\\a.php");
  EXPECT_EQ(WideToGbk(GbkToWide(longPath(Utf8(u8"/srv/中文.php")).value_or(""))), "\\\\?\\C:\\srv\\中文.php");
  for (const char* refused : {"", "C:\\", "/", "D:\\www\\a.php", "C:\\www\\..\\a.php",
                              "C:\\.\\a.php", "C:\\www/a.php", "C:\\//",
                              "C:\\www/../../etc/shadow"}) {
    EXPECT_EQ(longPath(refused), std::nullopt) << refused;
  }
  TempDir tmp;
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(tmp.host());
  EXPECT_EQ(longPath("sub/a.php"), "\\\\?\\" + tmp.drive("sub\\a.php"));
  EXPECT_EQ(longPath("../a.php"), "\\\\?\\C:\\tmp\\a.php");
  std::filesystem::current_path(before);
}

// A host path typed into a list (GBK), under the default table: its drive form, names taken
// apart as the host spells them.
TEST(FolderPathTest, TypedHostPathsGetTheirDriveForm) {
  auto drive = [](const std::string& typed) -> std::optional<std::string> {
    std::string gbk;
    if (!DrivePathOfHostText(typed, &gbk)) return std::nullopt;
    return gbk;
  };
  EXPECT_EQ(drive("/srv/www"), "C:\\srv\\www");
  EXPECT_EQ(drive("/srv//www/"), "C:\\srv\\www");
  EXPECT_EQ(drive("/srv/www/../网站/./"), "C:\\srv\\网站");
  EXPECT_EQ(drive("/"), "C:\\");
  EXPECT_EQ(drive("/.."), "C:\\");
  for (const char* refused : {"", "srv/www", "C:\\srv"}) {
    EXPECT_EQ(drive(refused), std::nullopt) << refused;
  }
  // The folder browser opens at drive C:'s root wherever the first directory lies.
  EXPECT_EQ(FolderBrowserStart("C:\\srv\\www"), "/");
  EXPECT_EQ(FolderBrowserStart(""), "/");
}

}  // namespace
}  // namespace plat
