/*
 * Runs the panel driver with scripted actions and compares, byte for byte, what the dialog was
 * asked to show and what its edits hold at the end. Each Drive() is a new driver process on the
 * same install, so a later run meets an earlier one only through what it left outside the process.
 * The last two cases provoke failures by changing mounts, and so run only as process 1 of a
 * namespace of their own.
 */
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/panel/panel_install.h"
#include "tests/panel/panel_texts_expected.h"

namespace fs = std::filesystem;

namespace {

// The preset ends in two line breaks, and the exact comparison makes that blank last line part of
// what is expected.
const std::string kCommonScripts =
    ".htm\r\n.html\r\n.php\r\n.asp\r\n.asa\r\n.aspx\r\n.asax\r\n.js\r\n.css\r\n.stm\r\n.shtm\r\n"
    ".shtml\r\n\r\n";

}  // namespace

TEST(PanelCommands, FolderChooserAppendsALineAndPresetsReplaceTheScriptTypes) {
  PanelInstall install;
  const std::string longest = "C:\\" + std::string(256, 'f');  // 259 bytes: accepted
  // Each "folder:" sets what the next "choose" returns. Of the five choices three add a line: the
  // empty one adds nothing, and the longest path with "g" added has 260 bytes, one too many.
  DriverRun run = install.Drive(
      {{1000, "C:\\typed"}, {1002, ".ASP\r\n.cgi"}},
      {"init", "folder:C:\\x", "choose", "folder:C:\\x", "choose", "folder:", "choose",
       "folder:" + longest + "g", "choose", "folder:" + longest, "choose", "common"});
  std::string chooserAtC;
  // The chooser opens for all five, also for the two that add nothing, and at the same root, since
  // the first listed directory stays on C:.
  for (int i = 0; i < 5; ++i) chooserAtC += "chooser at " + install.driveC() + "\n";
  EXPECT_EQ(run.transcript, chooserAtC);
  EXPECT_EQ(run.edits[1000], "C:\\typed\r\nC:\\x\r\nC:\\x\r\n" + longest + "\r\n")
      << "typed text stays, each folder on its own line, a repeat stays until the next Start";
  EXPECT_EQ(run.edits[1002], kCommonScripts);

  // Without "init" the run starts from the typed ".php", which "all" replaces rather than extends.
  run = install.Drive({{1002, ".php"}}, {"all", "ok"});
  EXPECT_EQ(run.edits[1002], "*\r\n");
  EXPECT_EQ(run.transcript, "close\n");
  EXPECT_EQ(install.Drive({}, {"cancel"}).transcript, "close\n");
}

// The chooser opens at the root of the first listed directory's drive (typed in drive form or
// as a host path), else at drives.ini's first mapping; a folder no drive maps is not added, and
// the panel says why.
TEST(PanelCommands, FolderChooserOpensAtAMappedRootAndSaysWhyAFolderIsNotAdded) {
  PanelInstall install;
  const std::string driveD = install.root() + "/d";
  fs::create_directories(driveD + "/site");
  // D: is listed before C:, so falling back to the first mapping gives a different root from the
  // C: cases and cannot be mistaken for them.
  install.WriteDrivesIni("[Drives]\r\nD=" + driveD + "\r\nC=" + install.driveC() + "\r\n");

  const struct {
    std::string firstLines;
    std::string openedAt;
  } kStarts[] = {
      {"C:\\x\r\nD:\\site", install.driveC()},
      {"\r\n  c:\r\n", install.driveC()},
      {install.driveC() + "/x/", install.driveC()},
      // No drive of its own: D:, mapped first in drives.ini.
      {"Q:\\unmapped\r\nC:\\x", driveD},
      {"/unmapped/www", driveD},
      {"", driveD},
  };
  for (const auto& start : kStarts) {
    SCOPED_TRACE(start.firstLines);
    DriverRun run = install.Drive({{1000, start.firstLines}}, {"init", "folder:", "choose"});
    EXPECT_EQ(run.transcript, "chooser at " + start.openedAt + "\n");
  }

  DriverRun run = install.Drive({{1000, "D:\\site"}},
                                {"init", "folder:outside:/opt/站点", "choose"});
  EXPECT_EQ(run.transcript, "chooser at " + driveD + "\n" +
                                Message("warning", "ok", expected::FolderOutsideDrives("/opt/站点")));
  // Unchanged to the byte: a refused folder does not even bring the line break that an added one
  // would.
  EXPECT_EQ(run.edits[1000], "D:\\site");
}

TEST(PanelCommands, StopWithoutAMonitorSaysSo) {
  PanelInstall install;
  DriverRun run = install.Drive({}, {"init", "stop"});
  EXPECT_EQ(run.transcript, Message("question", "ok", expected::kMonitorNotRunning));
}

TEST(PanelCommands, HomePageOpensTheBrowserWithOneArgumentAndShowsNothing) {
  PanelInstall install;
  const std::string bin = install.root() + "/bin";
  const std::string record = install.root() + "/opened";
  // This xdg-open records its argument count and then each argument on a line. It writes a .tmp
  // file and renames it, so the polling below cannot read a half-written record.
  WriteHostFile(bin + "/xdg-open",
                "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > " + record + ".tmp && mv " + record +
                    ".tmp " + record + "\n");
  fs::permissions(bin + "/xdg-open", fs::perms::owner_all);

  // The fake launcher's directory comes first in PATH to win over an installed one; the system
  // directories stay because the script needs mv.
  DriverRun run = install.Drive({}, {"init", "home"}, bin + ":/usr/bin:/bin");
  EXPECT_EQ(run.transcript, "");
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(record); }, 20));
  EXPECT_EQ(ReadHostFile(record), "1\nhttps://www.example.com/?from=qodFileRepGui&Version=V100\n");

  // Removed so that a record found later can come only from the runs that follow.
  fs::remove(record);
  // The quote and the space in this value would end a quoted argument early and pass "-e" and "sh"
  // as further ones.
  install.WriteFile("qodFileRepHelper.ini", "[qodFileRepHelper]\r\nHomePage=http://x.test\" -e sh\r\n");
  EXPECT_EQ(install.Drive({}, {"init", "home"}, bin + ":/usr/bin:/bin").transcript, "");
  EXPECT_EQ(install.Drive({}, {"init", "home"}, "/nonexistent").transcript, "")
      << "no browser launcher: still nothing shown";
  // A launch can outlast the driver, so looking at once could miss one still on its way.
  usleep(300 * 1000);
  EXPECT_FALSE(fs::exists(record)) << "an address that is not plain http is never opened";
}

// An install on a read-only file system: the configuration directory cannot be made, which
// loading and Start each report (loading then leaves the edits empty, Start saves nothing).
TEST(PanelCommands, ConfigurationDirectoryThatCannotBeMade) {
  if (getpid() != 1) GTEST_SKIP() << "needs a mount namespace of its own";
  PanelInstall install;
  install.MakeSiteDirectory("site");
  const std::string app = install.appDir();
  // Binding the directory onto itself makes it a mount of its own, which the second call can then
  // turn read-only without touching the rest of the file system. It takes two calls because Linux
  // ignores the read-only flag while binding.
  ASSERT_EQ(mount(app.c_str(), app.c_str(), nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(mount(nullptr, app.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
  DriverRun run = install.Drive({{1000, "C:\\site"}, {1002, ".php"}, {1003, std::string(30, 'x')}},
                                {"init", "start"});
  umount2(app.c_str(), MNT_DETACH);
  const std::string message =
      "尝试建立目录“" + install.driveApp() + "\\Config”失败，请重试！";
  // The same text appears twice, told apart by its icon: "error" from loading, "question" from
  // Start.
  EXPECT_EQ(run.transcript, Message("error", "ok", message) + Message("question", "ok", message));
  EXPECT_FALSE(fs::exists(app + "/Config"));
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Without /proc neither the process list nor the program's own path can be read. (The
// sanitizers' runtimes need /proc themselves, so this runs in the plain build.)
TEST(PanelCommands, ProcessListThatCannotBeExamined) {
  if (getpid() != 1) GTEST_SKIP() << "needs a PID and mount namespace of its own";
  PanelInstall install;
  ASSERT_EQ(mount("none", "/proc", "tmpfs", 0, nullptr), 0);
  DriverRun run = install.Drive({}, {"init", "stop", "start"});
  // Taken away before the checks, because MonitorPids() and other helpers read /proc.
  umount2("/proc", MNT_DETACH);
  // One message for each action, in order: "init" and "start" fail on the program's path, "stop"
  // on the process list.
  EXPECT_EQ(run.transcript, Message("error", "ok", "获取EXE路径失败！") +
                                Message("question", "ok", expected::kProcessListFailed) +
                                Message("question", "ok", "获取EXE文件路劲失败，请重试！"));
}
#endif
