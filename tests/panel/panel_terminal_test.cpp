// The Monitor the panel starts shares the panel's terminal: Start, Stop (the Monitor then waits
// at its closing prompt with echo and line mode off) and Start again (which ends that Monitor)
// leave the terminal as it was.
#include <signal.h>
#include <termios.h>

#include <gtest/gtest.h>

#include "tests/panel/panel_install.h"
#include "tests/panel/panel_texts_expected.h"
#include "tests/support/pseudo_terminal.h"

TEST(PanelTerminal, StartStopStartLeavesTheTerminalsModesAsTheyWere) {
  PanelInstall install;
  install.MakeSiteDirectory("site");
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.IsOpen());
  install.UseTerminal(terminal.slave());
  const struct termios before = terminal.Modes();
  auto runFlagIs = [&](char value) {
    return install.ReadFile("qodFileRepHelper.ini").find(std::string("Running=") + value) !=
           std::string::npos;
  };

  const std::string pattern = "<script src=http://spam.example/x.js></script>";
  DriverRun run = install.Drive({{1000, "C:\\site"}, {1002, ".PHP"}, {1003, pattern}},
                                {"init", "answer:yes", "start"});
  ASSERT_EQ(run.transcript, Message("question", "yesno", expected::kConfirmStart));
  ASSERT_TRUE(WaitUntil([&] { return runFlagIs('1'); }, 60)) << terminal.Seen();
  std::vector<pid_t> first = MonitorPids();
  ASSERT_EQ(first.size(), 1u);

  run = install.Drive({}, {"init", "answer:yes", "stop"});
  ASSERT_EQ(run.transcript, Message("question", "yesno", expected::kConfirmStop));
  ASSERT_TRUE(WaitUntil([&] { return !terminal.Echoes(); }, 60))
      << "the stopped Monitor waits for its key without echo\n" << terminal.Seen();

  run = install.Drive({}, {"init", "answer:yes", "start"});
  EXPECT_EQ(run.transcript, Message("question", "yesno", expected::kConfirmStart));
  std::vector<pid_t> second = MonitorPids();
  ASSERT_EQ(second.size(), 1u) << "the first one has ended before the next starts";
  EXPECT_NE(second[0], first[0]);
  EXPECT_TRUE(SameModes(terminal.Modes(), before));
  EXPECT_TRUE(terminal.Echoes());

  // The new one, asked to stop while it watches, ends in order without a prompt.
  ASSERT_TRUE(WaitUntil([&] { return runFlagIs('1'); }, 60)) << terminal.Seen();
  kill(second[0], SIGTERM);
  EXPECT_TRUE(WaitUntil([] { return MonitorPids().empty(); }, 60)) << terminal.Seen();
  EXPECT_TRUE(SameModes(terminal.Modes(), before));
}
