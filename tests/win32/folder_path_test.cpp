#include "platform/folder_path.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace plat {
namespace {

// A drive letter the system does not have.
char MissingDrive() {
  // Bit 0 stands for A: and bit 25 for Z:. With only C: and D: present the mask is 0xC, bit 25 is
  // clear and 'Z' is returned; 0 means all 26 letters are taken.
  const DWORD drives = GetLogicalDrives();
  for (int letter = 25; letter >= 0; --letter) {
    if (!(drives & (1u << letter))) return static_cast<char>('A' + letter);
  }
  return 0;
}

TEST(WinFolderPath, ArgumentsInDriveFormOrRelative) {
  struct Case {
    std::string argument;
    std::u16string expected;  // empty: refused
  };
  const std::string missing = std::string(1, MissingDrive()) + ":\\web\\a.php";
  const Case cases[] = {
      {"C:\\web\\a.php", u"\\\\?\\C:\\web\\a.php"},
      {"c:\\web\\\\news\\a.php", u"\\\\?\\C:\\web\\news\\a.php"},
      {"C:\\web\\..\\a.php", u""},
      {"C:\\web\\.\\a.php", u""},
      {"C:\\web/../a.php", u""},
      {"C:\\//", u""},
      {"C:\\", u""},
      {"\\\\server\\share\\a.php", u""},
      {"", u""},
      {missing, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    std::u16string path;
    EXPECT_EQ(DrivePathOfArgument(c.argument, &path), !c.expected.empty());
    if (!c.expected.empty()) {
      EXPECT_EQ(path, c.expected);
    }
  }

  // Relative to the working directory, "." and ".." taken away by name.
  wchar_t cwd[MAX_PATH];
  const DWORD n = GetCurrentDirectoryW(MAX_PATH, cwd);
  std::u16string base(cwd, cwd + n);
  if (base.back() != u'\\') base.push_back(u'\\');
  std::u16string path;
  ASSERT_TRUE(DrivePathOfArgument("web\\..\\.\\a.php", &path));
  EXPECT_EQ(path, u"\\\\?\\" + base + u"a.php");
}

TEST(WinFolderPath, FoldersAndTypedPathsAreDrivePaths) {
  struct Case {
    std::string folder;
    std::string expected;  // empty: refused
  };
  const Case cases[] = {
      {"C:\\web", "C:\\web"},
      {"d:\\web\\news\\", "D:\\web\\news"},
      {"C:\\web\\..\\www", "C:\\www"},
      {"C:\\", "C:\\"},
      {"C:/web/news", "C:\\web\\news"},
      {"/srv/www", ""},
      {"\\\\server\\share", ""},
      {"web", ""},
      {"C:\\\xd6\xd0\xce\xc4", "C:\\\xd6\xd0\xce\xc4"},  // GBK names pass as they are
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    std::string gbk;
    EXPECT_EQ(DrivePathOfFolder(c.folder, &gbk), !c.expected.empty());
    if (!c.expected.empty()) {
      EXPECT_EQ(gbk, c.expected);
    }
    // A typed text must give the same answer as a folder on each row, so one table serves both
    // functions.
    std::string typed;
    EXPECT_EQ(DrivePathOfHostText(c.folder, &typed), !c.expected.empty());
    if (!c.expected.empty()) {
      EXPECT_EQ(typed, c.expected);
    }
  }
}

TEST(WinFolderPath, BrowserStartsAtTheDriveRoot) {
  EXPECT_EQ(FolderBrowserStart("c:\\web\\news"), "C:\\");
  const std::string missing = std::string(1, MissingDrive()) + ":\\web";
  const std::string first = FolderBrowserStart(missing);
  // Which drive is the fallback depends on the machine, so only its "X:\" shape is checked, and
  // that an empty start gives the same one.
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first.substr(1), ":\\");
  EXPECT_EQ(FolderBrowserStart(""), first);
}

}  // namespace
}  // namespace plat
