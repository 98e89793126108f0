#include <signal.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/panel/panel_install.h"
#include "tests/panel/panel_texts_expected.h"

namespace {

const std::string kPattern = "<script src=http://spam.example/x.js></script>";

bool RunFlagIs(const PanelInstall& install, char value) {
  return install.ReadFile("qodFileRepHelper.ini").find(std::string("Running=") + value + "\r\n") !=
         std::string::npos;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// From the real dialog's buttons to a cleaned file and back: the saved lists and integrity value
// are what the real Monitor accepts, it gets exactly one argument although its path holds a
// space, and Stop ends its watching through the run flag.
TEST(PanelEndToEnd, StartCleansFilesAndStopEndsTheWatching) {
  PanelInstall install("my app");
  install.UseRealDialog();
  install.MakeSiteDirectory("site");
  DriverRun run = install.Drive({{1000, "C:\\site"}, {1002, ".PHP"}, {1003, kPattern}},
                                {"init", "answer:yes", "start"});
  EXPECT_EQ(run.transcript, Message("question", "yesno", expected::kConfirmStart));
  ASSERT_TRUE(WaitUntil([&] { return RunFlagIs(install, '1'); }, 60)) << install.Console();
  std::vector<pid_t> pids = MonitorPids();
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_EQ(ProcessArguments(pids[0]),
            (std::vector<std::string>{install.programPath(), "/FileRep"}));

  const std::string page = install.driveC() + "/site/page.php";
  WriteHostFile(page, "<?php ok(); ?>" + kPattern + "\r\n");
  EXPECT_TRUE(WaitUntil([&] { return ReadHostFile(page) == "<?php ok(); ?>\r\n"; }, 60))
      << install.Console();

  run = install.Drive({}, {"init", "answer:no", "stop"});
  EXPECT_EQ(run.transcript, Message("question", "yesno", expected::kConfirmStop));
  EXPECT_TRUE(RunFlagIs(install, '1')) << "No leaves the Monitor watching";

  const auto stopAt = std::chrono::steady_clock::now();
  run = install.Drive({}, {"init", "answer:yes", "stop"});
  EXPECT_EQ(run.transcript, Message("question", "yesno", expected::kConfirmStop));
  EXPECT_TRUE(WaitUntil([] { return MonitorPids().empty(); }, 60)) << install.Console();
  std::printf("the Monitor ended %.1f s after Stop\n", SecondsSince(stopAt));
  EXPECT_TRUE(RunFlagIs(install, '0'));
}

// Absent, present but not watching, and watching: what Start does in each state.
TEST(PanelEndToEnd, StartDealsWithEachMonitorState) {
  PanelInstall install;
  install.MakeSiteDirectory("site");
  install.MakeSiteDirectory("other");
  install.Configure({"C:\\site"}, {".php"}, {kPattern});
  const std::map<int, std::string> edits = {{1000, "C:\\site"}, {1002, ".php"}, {1003, kPattern}};
  // A Monitor refused for its missing argument counts down before it ends: present, not
  // watching.
  MonitorInstall::Options refused;
  refused.countdownSecondMs = 1000;

  install.Start(refused);
  ASSERT_TRUE(WaitUntil([] { return MonitorPids().size() == 1; }, 20));
  // Refused, so past the point where it listens for a request to stop.
  ASSERT_TRUE(install.WaitForConsole("未输入启动参数"));
  DriverRun run = install.Drive(edits, {"init", "answer:no", "start"});
  EXPECT_EQ(run.transcript, Message("question", "yesno", expected::kConfirmStart));
  EXPECT_EQ(install.Wait().exitCode, 2) << "asked to stop, it ends by itself, with its refusal's code";
  EXPECT_TRUE(MonitorPids().empty()) << "No after the termination leaves none running";

  install.Start(refused);
  ASSERT_TRUE(WaitUntil([] { return MonitorPids().size() == 1; }, 20));
  // Refused, so past the point where it listens for a request to stop.
  ASSERT_TRUE(install.WaitForConsole("未输入启动参数"));
  const pid_t refusedPid = MonitorPids()[0];
  run = install.Drive(edits, {"init", "answer:yes", "start"});
  EXPECT_EQ(run.transcript, Message("question", "yesno", expected::kConfirmStart));
  EXPECT_EQ(install.Wait().exitCode, 2);
  ASSERT_TRUE(WaitUntil([&] { return RunFlagIs(install, '1'); }, 60)) << install.Console();
  std::vector<pid_t> watching = MonitorPids();
  ASSERT_EQ(watching.size(), 1u);
  EXPECT_NE(watching[0], refusedPid);

  // Watching: Yes and Cancel save the lists and leave it alone.
  for (const char* answer : {"answer:yes", "answer:cancel"}) {
    run = install.Drive({{1000, "C:\\other"}, {1002, ".php"}, {1003, kPattern}},
                        {"init", answer, "start"});
    EXPECT_EQ(run.transcript, Message("question", "yesnocancel", expected::kMonitorBusy)) << answer;
    EXPECT_EQ(install.ReadFile("Config/FmRepDir.txt"), "C:\\other\r\n");
    EXPECT_EQ(MonitorPids(), watching) << answer;
  }

  // No stops it, in order, before the message.
  run = install.Drive(edits, {"init", "answer:no", "start"});
  EXPECT_EQ(run.transcript, Message("question", "yesnocancel", expected::kMonitorBusy) +
                                Message("information", "ok", expected::kMonitorStopped));
  EXPECT_TRUE(MonitorPids().empty());
  EXPECT_TRUE(RunFlagIs(install, '0'));
}

// Start and Stop reach only the Monitor of the panel's own install: another install's (a second
// site, or one a service manager runs) goes on as it was.
TEST(PanelEndToEnd, AnotherInstallsMonitorIsLeftAlone) {
  PanelInstall install;
  install.MakeSiteDirectory("site");
  install.Configure({"C:\\site"}, {".php"}, {kPattern});
  MonitorInstall other;
  MonitorInstall::Options refused;  // no argument: present for its 30-second countdown
  refused.countdownSecondMs = 1000;
  other.Start(refused);
  ASSERT_TRUE(WaitUntil([] { return MonitorPids().size() == 1; }, 20));
  const pid_t otherPid = MonitorPids()[0];

  DriverRun run = install.Drive({}, {"init", "stop"});
  EXPECT_EQ(run.transcript, Message("question", "ok", expected::kMonitorNotRunning));

  run = install.Drive({{1000, "C:\\site"}, {1002, ".php"}, {1003, kPattern}},
                      {"init", "answer:yes", "start"});
  EXPECT_EQ(run.transcript, Message("question", "yesno", expected::kConfirmStart));
  ASSERT_TRUE(WaitUntil([&] { return RunFlagIs(install, '1'); }, 60)) << install.Console();
  EXPECT_EQ(MonitorPids().size(), 2u);
  EXPECT_EQ(kill(otherPid, 0), 0) << "the other install's Monitor still runs";

  run = install.Drive({}, {"init", "answer:no", "start"});  // No: stop ours
  EXPECT_TRUE(WaitUntil([&] { return MonitorPids().size() == 1; }, 20));
  EXPECT_EQ(MonitorPids(), std::vector<pid_t>{otherPid});
  other.Kill(SIGKILL);
  other.Wait();
}
