// /SetLists through the real binary: what it writes, every reason it refuses, and that a refused
// call leaves the install's files exactly as they were. (tests/panel/set_lists_parity_test.cpp
// holds its output against the Control panel's.)
#include <sys/stat.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base64.h"
#include "common/integrity.h"
#include "tests/e2e/monitor_install.h"
#include "tests/panel/panel_texts_expected.h"

namespace fs = std::filesystem;

namespace {

// The pattern is 46 bytes long: above the default minimum of 20 bytes for a content line and above
// the 40 that one refusal case sets, so a cut prefix of it can be made too short on purpose.
const std::string kPattern = "<script src=http://spam.example/x.js></script>";
// The old check value 0123 is a marker: a successful call has to replace it, and a refused call
// has to leave it standing.
const std::string kOldSettings = "[qodFileRepHelper]\r\nRepFileChkVal=0123\r\n";

// Builds `count` distinct lines of exactly `length` bytes plus LF by padding the index with zeros:
// Lines(2, ".", 4) gives ".000" and ".001". `length` must be at least the prefix plus the digits
// of the largest index, because the padding is an unsigned subtraction.
std::string Lines(int count, const std::string& prefix, size_t length) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    std::string number = std::to_string(i);
    text += prefix + std::string(length - prefix.size() - number.size(), '0') + number + "\n";
  }
  return text;
}

// The bytes of the three operand files, written to disk unchanged, so a case chooses its own
// encoding and line ends.
struct Inputs {
  std::string dirs, scripts, content;
};

class SetListsInstall : public MonitorInstall {
 public:
  // Seeds lists and settings that differ from anything the tests submit, so both an overwrite and
  // an untouched file can be told apart. C:\site is made here because a listed directory has to
  // exist to be accepted.
  SetListsInstall() {
    fs::create_directories(driveC() + "/site");
    WriteFile("Config/FmRepDir.txt", "C:\\old\r\n");
    WriteFile("Config/FmRepScript.txt", ".old\r\n");
    WriteFile("Config/FmRepFileInfo.txt", "b2xk\r\n");
    WriteFile("qodFileRepHelper.ini", kOldSettings);
    fs::create_directories(root() + "/inputs");
  }
  // An empty name gives the inputs directory itself with its trailing slash; the refusal test uses
  // that both as an operand and to fill in "@" in messages.
  std::string Input(const std::string& name) const { return root() + "/inputs/" + name; }
  // Writes the three inputs and runs /SetLists on them (or on `args` when given).
  MonitorRun SetLists(const Inputs& inputs, std::vector<std::string> args = {}) const {
    // The three files are written even when `args` is given, so a custom command line may name
    // some of them beside an operand of its own.
    WriteHostFile(Input("dirs.txt"), inputs.dirs);
    WriteHostFile(Input("scripts.txt"), inputs.scripts);
    WriteHostFile(Input("content.txt"), inputs.content);
    // Empty means "use the normal command line", so a run without arguments cannot be asked for
    // through this helper.
    if (args.empty()) {
      args = {"/SetLists", Input("dirs.txt"), Input("scripts.txt"), Input("content.txt")};
    }
    return Run({args});
  }
  // Joins names and contents into one string for comparing before and after. A missing file shows
  // as "-", an empty one as nothing, so creating or deleting a file is noticed as well as changing
  // it. The run log is left out because a refusal writes to it.
  std::string Files() const {
    std::string all;
    for (const char* file : {"Config/FmRepDir.txt", "Config/FmRepScript.txt",
                             "Config/FmRepFileInfo.txt", "qodFileRepHelper.ini"}) {
      all += std::string(file) + ":" + (Exists(file) ? ReadFile(file) : "-") + "|";
    }
    return all;
  }
};

}  // namespace

TEST(SetLists, WritesTheListsAndSaysHowManyEntries) {
  SetListsInstall install;
  fs::create_directories(install.driveC() + "/site/sub");
  // The constructor made Config; with it gone, the call has to create the directory as well as the
  // lists.
  fs::remove_all(install.appDir() + "/Config");
  // This is GBK text. The second line has 12 characters but 24 bytes, so it reaches the minimum of
  // 20 only when bytes are counted.
  const std::string content = kPattern + "\r\n" + "免费下载广告链接免费下载\r\n";
  // Relative operands name files from the current directory; UTF-8 with LF is converted.
  WriteHostFile(install.Input("dirs.txt"), "C:\\site\nc:\\site\\sub\n");
  WriteHostFile(install.Input("scripts.txt"), ".PHP\n.asp\n");
  WriteHostFile(install.Input("content.txt"), GbkToUtf8(content));
  // The paths are relative to the test's own working directory, so they hold only while the child
  // process starts in that same directory.
  auto relative = [&](const std::string& name) {
    return fs::relative(install.Input(name), fs::current_path()).string();
  };
  // The verb is in lower case here and mixed case elsewhere, which pins that its case does not
  // matter.
  MonitorRun run = install.Run(
      {{"/setlists", relative("dirs.txt"), relative("scripts.txt"), relative("content.txt")}});

  EXPECT_EQ(run.exitCode, 0) << run.console;
  EXPECT_EQ(run.console, "已写入：目录 2 个，脚本类型 2 个，清除内容 2 行\r\n");
  std::string encoded, value;
  Base64Encode(content, &encoded);
  // The check value is taken over the plain GBK content, not over the Base64 text that is stored
  // in the list file.
  ComputeIntegrityValue(content, kContentIntegrityName, &value);
  EXPECT_EQ(install.ReadFile("Config/FmRepDir.txt"), "C:\\site\r\nc:\\site\\sub\r\n");
  // Script types are lowered (.PHP becomes .php), while the directories above keep the case they
  // were typed in.
  EXPECT_EQ(install.ReadFile("Config/FmRepScript.txt"), ".php\r\n.asp\r\n");
  EXPECT_EQ(install.ReadFile("Config/FmRepFileInfo.txt"), encoded);
  // Comparing the whole file shows that 0123 was replaced in place and no second key was added.
  EXPECT_EQ(install.ReadFile("qodFileRepHelper.ini"),
            "[qodFileRepHelper]\r\nRepFileChkVal=" + value + "\r\n");
  EXPECT_FALSE(install.Exists("__qodFileRepHelper.log")) << "success leaves the run log alone";
  EXPECT_FALSE(install.Exists("Log"));

  // The Monitor then starts on what was written (it refuses a list that fails its integrity).
  install.SetRunFlag("0");
  install.Start({{"/FileRep"}});
  EXPECT_TRUE(install.WaitForConsole("开始监控目录 C:\\site ...")) << install.Console();
  install.Kill(SIGTERM);
  MonitorRun watch = install.Wait();
  EXPECT_EQ(watch.console.find("校验"), std::string::npos) << watch.console;
}

// Every refusal: its message on the console and in the run log, exit code 2, and the install's
// lists and settings left byte for byte as they were.
TEST(SetLists, RefusesWithTheReasonAndWritesNothing) {
  const Inputs good{"C:\\site\n", ".php\n", kPattern + "\n"};
  struct Case {
    const char* name;
    Inputs inputs;
    std::string message;  // GBK; "@" stands for the directory of the inputs
    std::function<std::vector<std::string>(const SetListsInstall&)> args = nullptr;
    std::string settings = kOldSettings;
  };
  auto with = [&](std::string Inputs::*field, const std::string& value) {
    Inputs inputs = good;
    inputs.*field = value;
    return inputs;
  };
  const std::vector<Case> cases = {
      {"no directory", with(&Inputs::dirs, " \n\r\n\t"), expected::kNoDirectory},
      {"empty directory file", with(&Inputs::dirs, ""), expected::kNoDirectory},
      {"directory missing", with(&Inputs::dirs, "C:\\site\nC:\\nowhere\n"),
       expected::DirectoryMissing("C:\\nowhere")},
      {"file named as a directory", with(&Inputs::dirs, "C:\\site\nC:\\site\\x.php\n"),
       expected::DirectoryMissing("C:\\site\\x.php"),
       [](const SetListsInstall& install) {
         WriteHostFile(install.driveC() + "/site/x.php", "x");
         return std::vector<std::string>{};
       }},
      {"directory text too long", with(&Inputs::dirs, Lines(196, "C:\\d", 40)),
       expected::kDirectoryTextTooLong},
      {"no script type", with(&Inputs::scripts, "\n\n"), expected::kNoScriptType},
      {"script text too long", with(&Inputs::scripts, Lines(32, ".", 256)),
       expected::kScriptTextTooLong},
      {"no content line of the default minimum", with(&Inputs::content, "short\n"),
       expected::NoContentLine(20)},
      {"no content line of the minimum set", with(&Inputs::content, kPattern.substr(0, 39)),
       expected::NoContentLine(40), nullptr,
       "[qodFileRepHelper]\r\nRepLineMinLen=40\r\nRepFileChkVal=0123\r\n"},
      {"character GBK lacks", with(&Inputs::content, kPattern + "\n\xF0\x9F\x98\x80 " + kPattern),
       "文件“@content.txt”第 2 行有 GBK 无法表示的字符 U+1F600，请改用 GBK 中有的字符，未写入任何列表！"},
      {"Thai character in a directory", with(&Inputs::dirs, "C:\\site\nC:\\\xE0\xB8\x81"),
       "文件“@dirs.txt”第 2 行有 GBK 无法表示的字符 U+0E01，请改用 GBK 中有的字符，未写入任何列表！"},
      {"missing input file", good, "无法读取文件“@none.txt”：文件不存在，未写入任何列表！",
       [](const SetListsInstall& install) {
         return std::vector<std::string>{"/SetLists", install.Input("dirs.txt"),
                                         install.Input("none.txt"), install.Input("content.txt")};
       }},
      {"directory as input file", good, "无法读取文件“@”：不是普通文件，未写入任何列表！",
       [](const SetListsInstall& install) {
         return std::vector<std::string>{"/SetLists", install.Input(""),
                                         install.Input("scripts.txt"), install.Input("content.txt")};
       }},
      {"FIFO as input file", good, "无法读取文件“@fifo”：不是普通文件，未写入任何列表！",
       [](const SetListsInstall& install) {
         mkfifo(install.Input("fifo").c_str(), 0600);
         return std::vector<std::string>{"/SetLists", install.Input("dirs.txt"),
                                         install.Input("scripts.txt"), install.Input("fifo")};
       }},
      {"two operands", good,
       "命令 /SetLists 的参数个数有错误，用法：/SetLists <目录> <脚本> <内容>",
       [](const SetListsInstall& install) {
         return std::vector<std::string>{"/SetLists", install.Input("dirs.txt"),
                                         install.Input("scripts.txt")};
       }},
      {"four operands", good,
       "命令 /SetLists 的参数个数有错误，用法：/SetLists <目录> <脚本> <内容>",
       [](const SetListsInstall& install) {
         return std::vector<std::string>{"/SetLists", install.Input("dirs.txt"),
                                         install.Input("scripts.txt"),
                                         install.Input("content.txt"), install.Input("x")};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetListsInstall install;
    install.WriteFile("qodFileRepHelper.ini", c.settings);
    const std::string before = install.Files();
    MonitorRun run =
        install.SetLists(c.inputs, c.args ? c.args(install) : std::vector<std::string>{});

    std::string message = c.message;
    if (size_t at = message.find('@'); at != std::string::npos) {
      message.replace(at, 1, install.Input(""));
    }
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.console, message + "\r\n");
    EXPECT_NE(install.ReadFile("__qodFileRepHelper.log").find(message), std::string::npos)
        << install.ReadFile("__qodFileRepHelper.log");
    EXPECT_EQ(install.Files(), before);
  }

  SetListsInstall install;
  fs::remove_all(install.appDir() + "/Config");
  EXPECT_EQ(install.SetLists(with(&Inputs::dirs, "C:\\nowhere")).exitCode, 2);
  EXPECT_FALSE(install.Exists("Config")) << "a refusal makes no directory either";
}

// A list that cannot be saved is named, the others are still written, and the call fails.
TEST(SetLists, ReportsEachFileItCouldNotWrite) {
  SetListsInstall install;
  fs::remove(install.appDir() + "/Config/FmRepScript.txt");
  // A directory in the file's place makes the save fail even for root, whom permission bits would
  // not stop. The seeded file has to be removed first, since a directory cannot be made over it.
  fs::create_directories(install.appDir() + "/Config/FmRepScript.txt");
  MonitorRun run = install.SetLists({"C:\\site\n", ".php\n", kPattern + "\n"});
  EXPECT_EQ(run.exitCode, 2);
  // Exact equality also shows that no other file is reported and no success line is printed.
  EXPECT_EQ(run.console, expected::SaveFailed("C:\\app\\Config\\FmRepScript.txt") + "\r\n");
  EXPECT_EQ(install.ReadFile("Config/FmRepDir.txt"), "C:\\site\r\n");
  // Together with the check above, this shows that lists on both sides of the failed one were
  // still saved.
  EXPECT_NE(install.ReadFile("Config/FmRepFileInfo.txt"), "b2xk\r\n");
}

// A save killed at any moment leaves the old set or the new one, which the next start takes
// whole, and the next save leaves none of the killed one's files behind. Each set has its own
// directory, script type and pattern, so a scan shows which list came from which set.
TEST(SetLists, AKilledSaveLeavesTheOldSetOrTheNewOneAndTheNextSaveTidiesUp) {
  SetListsInstall install;
  install.WriteFile("qodFileRepHelper.ini", "[qodFileRepHelper]\r\nReportOnly=1\r\n");
  const std::string patternA = "<script src=http://a.example/a.js></script>";
  const std::string patternB = "<script src=http://b.example/b.js></script>";
  for (const char* dir : {"sa", "sb"}) {
    for (const char* ext : {"a", "b"}) {
      WriteHostFile(install.driveC() + "/" + dir + "/f." + ext, patternA + "|" + patternB);
    }
  }
  // Many lines of content make the save last long enough for kills to land inside it.
  const Inputs setA{"C:\\sa\n", ".a\n", patternA + "\n"};
  const Inputs setB{"C:\\sb\n", ".b\n", patternB + "\n" + Lines(20000, "filler-", 40)};
  ASSERT_EQ(install.SetLists(setA).exitCode, 0);
  const std::string oldFinding = "发现 C:\\sa\\f.a：1 处";
  const std::string newFinding = "发现 C:\\sb\\f.b：1 处";

  WriteHostFile(install.Input("b-dirs.txt"), setB.dirs);
  WriteHostFile(install.Input("b-scripts.txt"), setB.scripts);
  WriteHostFile(install.Input("b-content.txt"), setB.content);
  const MonitorInstall::Options save{
      {"/SetLists", install.Input("b-dirs.txt"), install.Input("b-scripts.txt"),
       install.Input("b-content.txt")}};
  // The save's own steps tell where to kill it: each file event in the install is one moment.
  const int events = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(events, 0);
  for (const std::string& directory : {install.appDir(), install.appDir() + "/Config"}) {
    inotify_add_watch(events, directory.c_str(),
                      IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE | IN_DELETE);
  }
  // Waits for the save's `count`-th event (0: none); false when it ended before.
  auto awaitEvents = [&](int count) {
    alignas(struct inotify_event) char buffer[65536];
    for (int seen = 0; seen < count;) {
      pollfd ready{events, POLLIN, 0};
      if (poll(&ready, 1, 2000) <= 0) return false;
      const ssize_t n = read(events, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n; ++seen) {
        at += sizeof(struct inotify_event) +
              reinterpret_cast<const struct inotify_event*>(buffer + at)->len;
      }
    }
    return true;
  };
  auto drain = [&] {
    char buffer[65536];
    while (read(events, buffer, sizeof buffer) > 0) {
    }
  };
  install.Start(save);
  install.Wait();
  int moments = 0;
  for (char buffer[65536]; ;) {
    const ssize_t n = read(events, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n; ++moments) {
      at += sizeof(struct inotify_event) +
            reinterpret_cast<const struct inotify_event*>(buffer + at)->len;
    }
  }
  ASSERT_GT(moments, 4);

  int oldSets = 0, newSets = 0;
  for (int round = 0; round < 2 * moments; ++round) {
    SCOPED_TRACE("killed after event " + std::to_string(round / 2));
    drain();  // the scan and the save before leave events of their own
    install.Start(save);
    // Every other round a moment later: the kill lands while that step goes on.
    awaitEvents(round / 2);
    if (round % 2 == 1) std::this_thread::sleep_for(std::chrono::microseconds(300));
    install.Kill(SIGKILL);
    install.Wait();

    const MonitorRun scan = install.Run({{"/Scan"}});
    const bool oldSet = scan.console.find(oldFinding) != std::string::npos;
    const bool newSet = scan.console.find(newFinding) != std::string::npos;
    EXPECT_EQ(scan.exitCode, 1) << scan.console;
    EXPECT_EQ(Count(scan.console, "发现 C:\\"), 1u) << scan.console;
    EXPECT_TRUE(oldSet || newSet) << scan.console;
    oldSets += oldSet;
    newSets += newSet;

    ASSERT_EQ(install.SetLists(setA).exitCode, 0);
    for (const std::string& directory : {install.appDir(), install.appDir() + "/Config"}) {
      for (const auto& entry : fs::directory_iterator(directory)) {
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
      }
    }
    if (HasFailure()) break;
  }
  close(events);
  EXPECT_GT(oldSets, 0);
  EXPECT_GT(newSets, 0);
}
