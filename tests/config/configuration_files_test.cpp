/*
 * Checks how the programs deal with configuration files that are not regular files. One function
 * looks for such a file and words the message naming it; the readers and writers, used without
 * that check, must fall back to defaults or fail without blocking. Each test builds its own
 * temporary program directory and puts FIFOs, sockets, directories or links where the files
 * belong. Links are followed, so what counts is the thing at their end.
 */
#include "config/configuration_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "common/integrity.h"
#include "config/list_files.h"
#include "config/monitor_configuration.h"
#include "config/settings_file.h"
#include "platform/code_page.h"
#include "platform/file_system.h"
#include "tests/support/special_files.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

// A FIFO without a writer blocks a plain open for reading for ever: a test that meets one the
// old way ends by this alarm instead of hanging.
class NoHang {
 public:
  // The 60 seconds cover everything done while the object lives. SIGALRM is not handled here, so
  // it ends the whole test process, not just the one test.
  NoHang() { alarm(60); }
  // Cancels the pending alarm; otherwise it would strike during a later test of the same process.
  ~NoHang() { alarm(0); }
};

// The file is given relative to the program directory, and the description is the exact phrase the
// message must contain. A link to a device is described as the character device it leads to, not
// as a link.
struct IrregularCase {
  const char* file;
  Special kind;
  const char* described;
};

TEST(ConfigurationFiles, EachIrregularFileIsNamedWithWhatItIs) {
  const IrregularCase cases[] = {
      {"qodFileRepHelper.ini", Special::kFifo, "一个命名管道（FIFO）"},
      {"qodFileRepHelper.ini", Special::kDirectory, "一个目录"},
      {"drives.ini", Special::kFifo, "一个命名管道（FIFO）"},
      {"Config/FmRepDir.txt", Special::kSocket, "一个套接字（socket）"},
      {"Config/FmRepScript.txt", Special::kDirectory, "一个目录"},
      {"Config/FmRepFileInfo.txt", Special::kDeviceLink, "一个字符设备"},
      {"Config/FMRepExDir.txt", Special::kFifo, "一个命名管道（FIFO）"},
  };
  for (const IrregularCase& c : cases) {
    // A new directory for each case leaves exactly one irregular file to be found, so the message
    // cannot come from an earlier case.
    TempDir dir;
    ASSERT_TRUE(MakeSpecial(dir.hostPath(c.file), c.kind)) << c.file;
    std::string message;
    ASSERT_TRUE(FindIrregularConfigurationFile(dir.drive() + "\\", &message)) << c.file;
    EXPECT_EQ(message, "配置文件“" + dir.drive(c.file) + "”是" + c.described +
                           "，不是普通文件，无法读取，程序退出！");
  }
}

TEST(ConfigurationFiles, RegularFilesLinksToThemAndMissingFilesPass) {
  TempDir dir;
  std::string message;
  EXPECT_FALSE(FindIrregularConfigurationFile(dir.drive() + "\\", &message)) << "none there";
  dir.write("Config/FmRepDir.txt", "C:\\www\r\n");
  dir.write("drives.ini", "[Drives]\r\nC=/\r\n");
  ASSERT_TRUE(MakeSpecial(dir.hostPath("qodFileRepHelper.ini"), Special::kFileLink, "[x]\r\n"));
  // A link whose target does not exist counts as a missing file, which is no error.
  ASSERT_TRUE(MakeSpecial(dir.hostPath("Config/FmRepScript.txt"), Special::kDanglingLink));
  EXPECT_FALSE(FindIrregularConfigurationFile(dir.drive() + "\\", &message)) << message;
}

// Whatever stands in a configuration file's place, the programs read defaults and fail their
// writes at once, and leave it as it was.
TEST(ConfigurationFiles, ReadsAndWritesNeverWaitOnWhatIsNoFile) {
  NoHang bound;
  for (Special kind : {Special::kFifo, Special::kSocket, Special::kDeviceLink, Special::kDirectory}) {
    TempDir dir;
    FakeClock clock;
    const std::string settings = dir.drive("qodFileRepHelper.ini");
    for (const char* file : {"qodFileRepHelper.ini", "Config/FmRepDir.txt",
                             "Config/FmRepScript.txt", "Config/FmRepFileInfo.txt"}) {
      ASSERT_TRUE(MakeSpecial(dir.hostPath(file), kind)) << file;
    }
    const int id = static_cast<int>(kind);
    EXPECT_EQ(ReadProfileInt(kSettingsSection, "chkfiletime", 3, settings), 3) << id;
    EXPECT_EQ(ReadProfileString(kSettingsSection, "HomePage", "d", settings), "d") << id;
    std::string value = "kept";
    EXPECT_EQ(ReadStoredIntegrityValue(settings, &value), 0) << id;
    EXPECT_FALSE(WriteProfileString(kSettingsSection, "Running", "0", settings)) << id;
    // The callback supplies new content and agrees to the write, so the failure asserted here
    // comes from what stands at the path and not from a declined update.
    EXPECT_NE(plat::UpdateFileAtomically(plat::GbkToWide(dir.drive("Config/FmRepDir.txt")),
                                         [](std::string* bytes) {
                                           *bytes = "C:\\www\r\n";
                                           return true;
                                         }),
              plat::FileError::kNone)
        << id;
    std::string text = "x";
    EXPECT_EQ(ReadTextFile(clock, dir.drive("Config/FmRepFileInfo.txt"), &text), 0) << id;
    std::vector<std::string> entries;
    EXPECT_EQ(ReadListFile(clock, dir.drive("Config/FmRepScript.txt"), 1, 32, true, &entries), 0);
    auto config = std::make_unique<MonitorConfiguration>();
    LoadMonitorConfiguration(clock, dir.drive() + "\\", settings, config.get());
    EXPECT_TRUE(config->directoryList.empty() && config->cleaningPatterns.empty()) << id;
    EXPECT_EQ(clock.slept, 0u) << "nothing here is another program's lock to wait for";

    struct stat st;
    // lstat looks at the entry itself and does not follow a link. Had a write put a new file in
    // its place by renaming, a regular file would show up here.
    ASSERT_EQ(lstat(dir.hostPath("qodFileRepHelper.ini").c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode)) << "left in its place: " << id;
    // A write that gives up must also remove what it prepared; such names would start with a dot
    // and the settings file's name. Only the top directory is searched, not Config.
    for (const auto& entry : fs::directory_iterator(dir.host())) {
      EXPECT_EQ(entry.path().filename().string().rfind(".qodFileRepHelper.ini.", 0),
                std::string::npos)
          << "no temporary file left behind";
    }
  }
}

TEST(ConfigurationFiles, LinkedSettingsFileIsReadAndWrittenThroughTheLink) {
  NoHang bound;
  TempDir dir;
  const std::string host = dir.hostPath("qodFileRepHelper.ini");
  const std::string settings = dir.drive("qodFileRepHelper.ini");
  // The link's target lies beside it under the same name with ".target" added, which is where the
  // written bytes are looked for below.
  ASSERT_TRUE(MakeSpecial(host, Special::kFileLink, "[qodFileRepHelper]\r\nchkfiletime=9\r\n"));
  EXPECT_EQ(ReadProfileInt(kSettingsSection, "chkfiletime", 3, settings), 9);
  EXPECT_TRUE(WriteProfileString(kSettingsSection, "Running", "1", settings));
  EXPECT_TRUE(fs::is_symlink(host)) << "the administrator's link stays";
  // The missing key is added at the end of its section, and the lines already there keep their
  // bytes.
  EXPECT_EQ(dir.read("qodFileRepHelper.ini.target"),
            "[qodFileRepHelper]\r\nchkfiletime=9\r\nRunning=1\r\n");

  // A link to nothing is written through neither, and the write ends.
  TempDir other;
  ASSERT_TRUE(MakeSpecial(other.hostPath("qodFileRepHelper.ini"), Special::kDanglingLink));
  EXPECT_FALSE(WriteProfileString(kSettingsSection, "Running", "1",
                                  other.drive("qodFileRepHelper.ini")));
  EXPECT_TRUE(fs::is_symlink(other.hostPath("qodFileRepHelper.ini")));
}

}  // namespace
