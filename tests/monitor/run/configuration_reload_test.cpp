#include "monitor/run/configuration_reload.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/integrity.h"
#include "config/settings_file.h"
#include "monitor/intake/notify_records.h"
#include "monitor/run/watched_directory.h"
#include "platform/code_page.h"
#include "tests/monitor/cleaning/cleaning_state.h"
#include "tests/support/test_labels.h"
#include "tests/support/test_support.h"

namespace {

const std::string kOld = "<script src=http://old.example/x.js></script>";
const std::string kNew = "<iframe src=http://new.example/ad.html></iframe>";

// A watching Monitor's state in an install of the test's own, with real watches on a real port
// and the test standing in for the threads: it takes the packets the reader would, and is told
// when the reload pauses and resumes them.
class ConfigurationReload : public ::testing::Test {
 protected:
  TempDir dir;
  FakeClock clock;
  RecordingConsole console;
  RecordingLog log;
  MonitorServices services{clock, console, log, 1000, nullptr};
  // Static storage in the Monitor; on the heap here, never value-initialised.
  std::unique_ptr<MonitorProgram> program{new MonitorProgram(clock)};
  std::unique_ptr<plat::ChangePort> port = plat::CreateChangePort();
  WatchingSetup setup;
  int pauses = 0, resumes = 0;
  WatchingPause threads{[this] { ++pauses; }, [this] { ++resumes; }};

  void SetUp() override {
    ASSERT_TRUE(port);
    for (const char* site : {"keep", "drop", "add"}) std::filesystem::create_directories(dir.hostPath(site));
    program->executableDirectory = dir.drive("app") + "\\";
    program->settingsPath = SettingsFilePath(program->executableDirectory);
    WriteLists({"keep", "drop"}, {kOld});
    LoadMonitorConfiguration(clock, program->executableDirectory, program->settingsPath,
                             &program->config);
    for (size_t i = 0; program->config.watchedDirectories[i].inUse == 1; ++i) {
      ASSERT_TRUE(OpenWatchedDirectory(services, program->executableDirectory,
                                       program->config.watchedDirectories[i],
                                       [this] { return port.get(); },
                                       program->watches.Record(program->watches.count)));
      WatchRecord& record = program->watches.Record(program->watches.count++);
      ASSERT_TRUE(port->ReadChanges(*record.handle, record.buffer, plat::kNotifyBufferBytes));
    }
    setup.patterns =
        std::make_unique<const CleaningPatterns>(std::move(program->config.cleaningPatterns));
    setup.commands = std::make_unique<CleanCommandRunner>(services, program->executableDirectory, "");
    console.text.clear();
  }
  void TearDown() override {
    for (uint32_t i = 0; i < program->watches.count; ++i) program->watches.Record(i).handle.reset();
  }

  // The three lists and their integrity value, as a save writes them.
  void WriteLists(const std::vector<std::string>& sites, const std::vector<std::string>& patterns,
                  const std::string& settings = "") {
    std::string dirs, content, encoded, value;
    for (const std::string& site : sites) dirs += dir.drive(site) + "\r\n";
    for (const std::string& pattern : patterns) content += pattern + "\r\n";
    Base64Encode(content, &encoded);
    ComputeIntegrityValue(content, kContentIntegrityName, &value);
    dir.write("app/Config/FmRepDir.txt", dirs);
    dir.write("app/Config/FmRepScript.txt", ".php\r\n");
    dir.write("app/Config/FmRepFileInfo.txt", encoded);
    dir.write("app/qodFileRepHelper.ini",
              "[qodFileRepHelper]\r\nRepFileChkVal=" + value + "\r\n" + settings);
  }
  bool Reload() { return ReloadConfiguration(services, *program, *port, setup, threads); }
  // The packets the port holds now, as the reader would take them.
  std::vector<plat::Completion> Packets() {
    port->PostQueuedCompletion(0, nullptr);
    std::vector<plat::Completion> packets;
    for (plat::Completion packet = port->GetQueuedCompletion(); packet.key != nullptr;
         packet = port->GetQueuedCompletion()) {
      packets.push_back(packet);
    }
    return packets;
  }
  // Waits for the packet of `record`'s read, taking the others along.
  plat::Completion PacketOf(const WatchRecord& record, std::vector<plat::Completion>* others) {
    for (;;) {
      const plat::Completion packet = port->GetQueuedCompletion();
      if (packet.key == &record) return packet;
      others->push_back(packet);
    }
  }
  // The names of a packet's changes, each once.
  static std::set<std::u16string> Names(const WatchRecord& record, uint32_t bytes) {
    std::set<std::u16string> names;
    WalkNotifyRecords(record.buffer, bytes, [&](uint32_t, std::u16string_view name) {
      names.emplace(name);
    });
    return names;
  }
  std::u16string WatchPath(const std::string& site) {
    return plat::GbkToWide("\\\\?\\" + dir.drive(site));
  }
};

QOD_LABELS(ConfigurationReload, "threads");  // the port's own thread

// Each watch's packet still queued when the reader stopped: the kept directory's comes to the
// reader after the reload, the removed one's never names its freed record, and the added
// directory reports from the moment it is armed.
TEST_F(ConfigurationReload, KeepsUnchangedWatchesClosesRemovedOnesAndOpensAddedOnes) {
  WatchRecord& keep = program->watches.Record(0);
  WatchRecord& drop = program->watches.Record(1);
  dir.write("keep/k.php", "x");
  dir.write("drop/d.php", "x");
  std::vector<plat::Completion> others;
  const plat::Completion kept = PacketOf(keep, &others);
  const plat::Completion dropped = PacketOf(drop, &others);
  ASSERT_TRUE(others.empty());
  // Queued again: the packets a stopped reader leaves behind.
  port->PostQueuedCompletion(kept.bytes, kept.key);
  port->PostQueuedCompletion(dropped.bytes, dropped.key);

  WriteLists({"keep", "add"}, {kNew}, "BackupKeepDays=3\r\nautodelfmlog=30\r\n");
  program->backupsPrunedDay = 20000;
  // A replacement log 31 days old by the clock, as a start would delete it.
  dir.write("app/Log/RepLog_2025-01-01_00.txt", "1\t...\r\n");
  clock.now = std::time(nullptr) + 31 * 86400;
  ASSERT_TRUE(Reload()) << console.text;
  EXPECT_EQ(pauses, 1);
  EXPECT_EQ(resumes, 1);

  ASSERT_EQ(program->watches.count, 2u);
  EXPECT_EQ(&program->watches.Record(0), &keep) << "the unchanged entry's record, in place";
  EXPECT_EQ(std::u16string(program->watches.Record(0).path), WatchPath("keep"));
  const WatchRecord& add = program->watches.Record(1);
  EXPECT_EQ(std::u16string(add.path), WatchPath("add"));
  const std::vector<plat::Completion> left = Packets();
  ASSERT_EQ(left.size(), 1u) << "only the kept watch's packet";
  EXPECT_EQ(left[0].key, &keep);
  EXPECT_EQ(Names(keep, left[0].bytes), std::set<std::u16string>{u"k.php"});

  dir.write("add/a.php", "x");
  const plat::Completion added = PacketOf(add, &others);
  EXPECT_EQ(Names(add, added.bytes), std::set<std::u16string>{u"a.php"});
  EXPECT_TRUE(others.empty());

  // The new configuration in force, the old patterns gone.
  EXPECT_EQ(program->config.directoryList,
            (std::vector<std::string>{dir.drive("keep"), dir.drive("add")}));
  EXPECT_EQ(program->config.watchedDirectories[2].inUse, 0);
  EXPECT_EQ(program->config.backupKeepDays, 3u);
  EXPECT_EQ(program->backupsPrunedDay, -1) << "the backups are looked at again";
  EXPECT_FALSE(std::filesystem::exists(dir.hostPath("app/Log/RepLog_2025-01-01_00.txt")));
  ASSERT_EQ(setup.patterns->size(), 1u);
  std::string page = "<?php " + kNew + kOld;
  EXPECT_EQ(setup.patterns->Clean(&page), 1);
  EXPECT_EQ(page, "<?php " + kOld);
  // A catch-up over the trees, from a little before the reload.
  int64_t since = 0;
  ASSERT_TRUE(program->recovery.TakeDuePass(&since));
  EXPECT_EQ(since, clock.now - OverflowRecovery::kMarginSeconds);

  const std::string added_dir = "开始监控目录 " + dir.drive("add") + " ...";
  EXPECT_NE(console.text.find(added_dir), std::string::npos) << console.text;
  EXPECT_EQ(console.text.find("开始监控目录 " + dir.drive("keep")), std::string::npos);
  EXPECT_NE(console.text.find("停止监控目录 " + dir.drive("drop") + " ..."), std::string::npos);
  EXPECT_NE(console.text.find("重新读取配置完成，现在监控 2 个目录，清除内容 1 条。"),
            std::string::npos)
      << console.text;
  ASSERT_EQ(log.records.size(), 1u);
  EXPECT_EQ(log.records[0].event, "reloaded");
  EXPECT_EQ(log.records[0].priority, plat::JournalPriority::kNotice);
}

// The same list read again: every watch stays as it was, none is opened and no catch-up runs.
TEST_F(ConfigurationReload, AnUnchangedListKeepsEveryWatchAndAsksForNoCatchUp) {
  const WatchRecord* first = &program->watches.Record(0);
  const WatchRecord* second = &program->watches.Record(1);
  ASSERT_TRUE(Reload()) << console.text;
  ASSERT_EQ(program->watches.count, 2u);
  EXPECT_EQ(&program->watches.Record(0), first);
  EXPECT_EQ(&program->watches.Record(1), second);
  EXPECT_EQ(console.text.find("开始监控目录"), std::string::npos) << console.text;
  EXPECT_EQ(console.text.find("停止监控目录"), std::string::npos) << console.text;
  int64_t since = 0;
  EXPECT_FALSE(program->recovery.TakeDuePass(&since));
}

// What the start-up refuses a reload refuses, in its words: the threads are never paused and
// the configuration in force stays, watches and all.
TEST_F(ConfigurationReload, RefusesWhatTheStartUpRefusesAndKeepsTheOldConfiguration) {
  struct Case {
    const char* name;
    std::function<void()> write;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"no directory", [&] { WriteLists({}, {kNew}); }, "未设置需要监控的目录，例如“d:\\home”"},
      {"no script type",
       [&] {
         WriteLists({"add"}, {kNew});
         dir.write("app/Config/FmRepScript.txt", "");
       },
       "未设置需要监控的文件类型，例如 .asp / .php / .aspx ..."},
      {"no action",
       [&] { WriteLists({"add"}, {kNew}, "chkfileadd=0\r\nchkfilemodify=0\r\nchkfilerennamenew=0\r\n"); },
       "未设置需要监控的行为动作，例如，新建文件行为、文件改名行为、文件写入行为等"},
      {"wrong integrity value",
       [&] {
         WriteLists({"add"}, {kNew});
         std::string other;
         Base64Encode(kOld + "\r\n", &other);
         dir.write("app/Config/FmRepFileInfo.txt", other);
       },
       "未设置文件中需要清除的内容"},
      {"control byte in the command",
       [&] { WriteLists({"add"}, {kNew}, "OnCleanCommand=mail\x01x\r\n"); },
       "设置 OnCleanCommand 的第 5 个字节是控制字符 0x01，命令行中不能有控制字符（NUL、换行、制表符等）"},
      {"no directory can be watched", [&] { WriteLists({"missing"}, {kNew}); },
       "成功监控的目录数量为 0 个，填写的监控目录存在错误，或不能成功监控此目录"},
      {"a list that is a directory",
       [&] {
         WriteLists({"add"}, {kNew});
         std::filesystem::remove(dir.hostPath("app/Config/FmRepDir.txt"));
         std::filesystem::create_directories(dir.hostPath("app/Config/FmRepDir.txt"));
       },
       "配置文件“" + dir.drive("app\\Config\\FmRepDir.txt") + "”是一个目录，不是普通文件，无法读取"},
  };
  const WatchRecord* first = &program->watches.Record(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir.hostPath("app/Config"));
    c.write();
    console.text.clear();
    log.records.clear();
    EXPECT_FALSE(Reload());
    const std::string text = "重新读取配置失败：" + c.reason + "，继续使用原来的配置。";
    EXPECT_NE(console.text.find("\r\n" + text), std::string::npos) << console.text;
    EXPECT_NE(dir.read("app/__qodFileRepHelper.log").find(" - " + text + "\r\n"), std::string::npos);
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].event, "reload_refused");
    EXPECT_EQ(log.records[0].priority, plat::JournalPriority::kWarning);
    EXPECT_EQ(log.records[0].message, text);
    EXPECT_EQ(pauses, 0);
    EXPECT_EQ(program->watches.count, 2u);
    EXPECT_EQ(&program->watches.Record(0), first);
    EXPECT_EQ(program->config.directoryList,
              (std::vector<std::string>{dir.drive("keep"), dir.drive("drop")}));
    EXPECT_EQ(setup.patterns->size(), 1u);
  }
}

// Packets of records about to be freed are taken out; every other one is queued again in its
// order, those the port queues meanwhile after them.
TEST_F(ConfigurationReload, DroppingPacketsKeepsTheOthersInOrder) {
  std::vector<std::unique_ptr<WatchRecord>> closed;
  closed.emplace_back(new WatchRecord);
  closed.emplace_back(nullptr);  // a place that was released
  plat::CompletionKey a, b;
  port->PostQueuedCompletion(1, &a);
  port->PostQueuedCompletion(2, closed[0].get());
  port->PostQueuedCompletion(3, &b);
  port->PostQueuedCompletion(4, closed[0].get());
  port->PostQueuedCompletion(5, &a);
  DropPacketsOf(*port, closed);
  const std::vector<plat::Completion> left = Packets();
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[0].bytes, 1u);
  EXPECT_EQ(left[0].key, &a);
  EXPECT_EQ(left[1].bytes, 3u);
  EXPECT_EQ(left[1].key, &b);
  EXPECT_EQ(left[2].bytes, 5u);
}

}  // namespace
