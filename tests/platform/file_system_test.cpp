/*
 * Exercises opening files with sharing rules, asking what kind of thing a path names, searching
 * with wildcards and testing whether a path exists, all on real files in a temporary tree. Paths
 * are made in drive form and widened from GBK for the platform calls, while PathExists takes the
 * narrow text itself. FIFOs, sockets and links are made on disk, because a wrong open of some of
 * them would block rather than fail.
 */
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "common/file_access.h"
#include "platform/code_page.h"
#include "tests/support/special_files.h"
#include "tests/support/test_support.h"

namespace {

using plat::Access;
using plat::Disposition;
using plat::FileError;
using plat::Share;

struct Opener {
  Access access;
  Share share;
};

// Two opens of the same file, made in this order. `conflict` is the outcome of the second while
// the first is still held; on its own, the second must succeed in each case.
struct SharingCase {
  const char* name;
  Opener first;
  Opener second;
  bool conflict;
};

// Two separate opens conflict exactly as the sharing rules say; each open is its own open file
// description, so the locks meet even inside one process.
TEST(FileSharing, SecondOpenMeetsTheFirstOnesRules) {
  // An open that shares nothing conflicts with any other, whichever came first. A second reader
  // offering kReadWrite gains nothing by it, as the holder's kNone decides; two readers go
  // together whatever they share.
  const SharingCase cases[] = {
      {"reader/reader", {Access::kRead, Share::kRead}, {Access::kRead, Share::kRead}, false},
      {"exclusive/reader", {Access::kWrite, Share::kNone}, {Access::kRead, Share::kRead}, true},
      {"reader/exclusive", {Access::kRead, Share::kRead}, {Access::kWrite, Share::kNone}, true},
      {"exclusive/exclusive", {Access::kWrite, Share::kNone}, {Access::kWrite, Share::kNone}, true},
      {"exclusive/open reader", {Access::kWrite, Share::kNone}, {Access::kRead, Share::kReadWrite}, true},
      {"open reader/reader", {Access::kRead, Share::kReadWrite}, {Access::kRead, Share::kRead}, false},
  };
  TempDir dir;
  dir.write("f.txt", "data");
  std::u16string path = plat::GbkToWide(dir.drive("f.txt"));
  for (const SharingCase& c : cases) {
    // Both files live for one case only: the next case's first open counts on their handles being
    // gone by then.
    plat::File a, b;
    ASSERT_EQ(plat::OpenFile(path, c.first.access, c.first.share, Disposition::kOpenExisting, &a),
              FileError::kNone)
        << c.name;
    FileError second =
        plat::OpenFile(path, c.second.access, c.second.share, Disposition::kOpenExisting, &b);
    EXPECT_EQ(second, c.conflict ? FileError::kSharingViolation : FileError::kNone) << c.name;
    a.Close();
    // After a conflict, this shows that Close gives up the lock and that the refused attempt left
    // none behind.
    EXPECT_EQ(plat::OpenFile(path, c.second.access, c.second.share, Disposition::kOpenExisting, &b),
              FileError::kNone)
        << c.name << ": free again once the first handle closed";
  }
}

// kCreateAlways empties an existing file, so the sharing check has to come before the truncation.
// Opening with O_TRUNC would already have lost the content by the time the conflict was found.
TEST(FileSharing, RefusedTruncatingOpenLeavesTheContent) {
  TempDir dir;
  dir.write("f.txt", "keep me");
  std::u16string path = plat::GbkToWide(dir.drive("f.txt"));
  plat::File reader, writer;
  ASSERT_EQ(plat::OpenFile(path, Access::kRead, Share::kRead, Disposition::kOpenExisting, &reader),
            FileError::kNone);
  EXPECT_EQ(plat::OpenFile(path, Access::kWrite, Share::kNone, Disposition::kCreateAlways, &writer),
            FileError::kSharingViolation);
  EXPECT_EQ(dir.read("f.txt"), "keep me");
}

// A drive letter without a mapping gives the same error as a missing file, while a directory
// exists and is therefore refused as access denied.
TEST(FileOpen, FailuresHaveTheirCauses) {
  TempDir dir;
  std::filesystem::create_directories(dir.hostPath("sub"));
  plat::File f;
  EXPECT_EQ(plat::OpenFile(plat::GbkToWide(dir.drive("missing")), Access::kRead, Share::kRead,
                           Disposition::kOpenExisting, &f),
            FileError::kNotFound);
  EXPECT_EQ(plat::OpenFile(plat::GbkToWide(dir.drive("sub")), Access::kRead, Share::kRead,
                           Disposition::kOpenExisting, &f),
            FileError::kAccessDenied)
      << "a directory is not a file";
  EXPECT_EQ(plat::OpenFile(u"Q:\\unmapped\\x", Access::kRead, Share::kRead,
                           Disposition::kOpenExisting, &f),
            FileError::kNotFound);
}

// Only regular files are opened, and opening never waits: a FIFO without a writer would block a
// reader, one without a reader a writer.
TEST(FileOpen, WhatIsNoFileIsRefusedAtOnce) {
  // Ends the process by SIGALRM if an open blocks after all, so a fault cannot hang the whole run.
  alarm(60);
  TempDir dir;
  for (Special kind : {Special::kFifo, Special::kSocket, Special::kDeviceLink}) {
    const std::string name = "thing" + std::to_string(static_cast<int>(kind));
    ASSERT_TRUE(MakeSpecial(dir.hostPath(name), kind));
    const std::u16string path = plat::GbkToWide(dir.drive(name));
    // Both directions are tried since each side of a FIFO waits for the other. kOpenAlways may
    // create a missing file, but here the name is taken, so the existing thing must be refused and
    // not replaced.
    for (Access access : {Access::kRead, Access::kWrite}) {
      plat::File f;
      EXPECT_EQ(plat::OpenFile(path, access, Share::kRead, Disposition::kOpenAlways, &f),
                FileError::kAccessDenied)
          << name;
    }
  }
  ASSERT_TRUE(MakeSpecial(dir.hostPath("link"), Special::kFileLink, "data"));
  plat::File f;
  ASSERT_EQ(plat::OpenFile(plat::GbkToWide(dir.drive("link")), Access::kRead, Share::kRead,
                           Disposition::kOpenExisting, &f),
            FileError::kNone)
      << "a link to a file is the file";
  char buffer[8];
  size_t got = 0;
  // The buffer holds 8 bytes and the file 4, so `got` must say 4: a short read at the end of the
  // file is a success.
  EXPECT_TRUE(f.Read(buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(buffer, got), "data");
  alarm(0);
}

// Links are judged by their target, so a link to nothing is missing although the link itself
// exists.
TEST(FileKind, SaysWhatAPathNamesFollowingLinks) {
  TempDir dir;
  const struct {
    Special kind;
    plat::FileKind expected;
  } cases[] = {{Special::kFifo, plat::FileKind::kFifo},
               {Special::kDirectory, plat::FileKind::kDirectory},
               {Special::kSocket, plat::FileKind::kSocket},
               {Special::kDeviceLink, plat::FileKind::kCharacterDevice},
               {Special::kFileLink, plat::FileKind::kRegular},
               {Special::kDanglingLink, plat::FileKind::kMissing}};
  for (const auto& c : cases) {
    const std::string name = "thing" + std::to_string(static_cast<int>(c.kind));
    ASSERT_TRUE(MakeSpecial(dir.hostPath(name), c.kind));
    EXPECT_EQ(plat::QueryFileKind(plat::GbkToWide(dir.drive(name))), c.expected) << name;
  }
  EXPECT_EQ(plat::QueryFileKind(plat::GbkToWide(dir.drive("none"))), plat::FileKind::kMissing);
  // A missing parent directory counts as missing too, not as a separate error.
  EXPECT_EQ(plat::QueryFileKind(plat::GbkToWide(dir.drive("none/deeper"))), plat::FileKind::kMissing);
}

TEST(FindEntries, WildcardsInTheLastComponent) {
  TempDir dir;
  dir.write("RepLog_2026-01-01_01.txt", "");
  dir.write("RepLog_2026-01-01_02.txt", "");
  dir.write("RepLog_1999.txt", "");
  dir.write("a*b.txt", "");  // a Linux name holding a wildcard character is no wildcard
  std::set<std::u16string> names;
  EXPECT_TRUE(plat::FindEntries(plat::GbkToWide(dir.drive("RepLog_20*.txt")),
                                [&](const plat::DirectoryEntry& e) {
                                  names.insert(e.name);
                                  // Returning true asks for the next match; both log names must
                                  // arrive this way.
                                  return true;
                                }));
  EXPECT_EQ(names, (std::set<std::u16string>{u"RepLog_2026-01-01_01.txt", u"RepLog_2026-01-01_02.txt"}));

  names.clear();
  // Here the question mark is a real wildcard and matches the one character standing for the star
  // on disk. The name comes back with U+F02A in that place, so it can be used in a path again
  // without acting as a pattern.
  EXPECT_TRUE(plat::FindEntries(plat::GbkToWide(dir.drive("a?b.txt")),
                                [&](const plat::DirectoryEntry& e) {
                                  names.insert(e.name);
                                  return true;
                                }));
  EXPECT_EQ(names, (std::set<std::u16string>{u"a\uF02Ab.txt"}));
  // A search that matches nothing reports false, so callers can tell it from one that found
  // entries.
  EXPECT_FALSE(plat::FindEntries(plat::GbkToWide(dir.drive("none*")),
                                 [](const plat::DirectoryEntry&) { return true; }));
}

// Existence is decided as a search for the last component would decide it. Patterns therefore
// count as existing when something matches, and a drive root, which has no last component to look
// for, does not exist by this rule.
TEST(PathExists, FollowsTheSearchRules) {
  TempDir dir;
  dir.write("sub/file.php", "x");
  EXPECT_TRUE(PathExists(dir.drive("sub")));
  EXPECT_TRUE(PathExists(dir.drive("sub/file.php")));
  EXPECT_TRUE(PathExists(dir.drive("sub/*.php")));
  EXPECT_TRUE(PathExists(dir.drive("sub/fil?.php")));
  EXPECT_FALSE(PathExists(dir.drive("sub") + "\\")) << "a trailing backslash finds nothing";
  EXPECT_FALSE(PathExists(dir.drive("sub/*.asp")));
  EXPECT_FALSE(PathExists("C:\\"));
  EXPECT_FALSE(PathExists("C:"));
  // The 300 letters exceed the 255 bytes a Linux file name may have; the answer must be a plain
  // false.
  EXPECT_FALSE(PathExists("C:\\" + std::string(300, 'a')));
  EXPECT_FALSE(PathExists("Q:\\unmapped"));
}

}  // namespace
