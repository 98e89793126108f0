#include "platform/process.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/code_page.h"
#include "win_test_files.h"

namespace {

constexpr char kProbeName[] = "child_probe.exe";

// A wchar_t is one UTF-16 unit on Windows, so copying unit by unit keeps surrogate pairs whole.
std::string Gbk(const std::wstring& wide) {
  return plat::WideToGbk(std::u16string(wide.begin(), wide.end()));
}

// The program path is quoted because its directory may contain spaces; the directory already ends
// in a backslash.
std::string ProbeCommand(const std::string& arguments) {
  return "\"" + Gbk(ProgramDirectory()) + kProbeName + "\" " + arguments;
}

std::vector<uint32_t> ProbeIds() {
  std::vector<plat::ProcessEntry> entries;
  std::vector<uint32_t> ids;
  if (!plat::SnapshotProcesses(&entries)) return ids;
  for (const auto& entry : entries) {
    // Compared without regard to case, as Windows treats file names; -1 marks both strings as
    // NUL-terminated.
    if (CompareStringOrdinal(std::wstring(entry.exeFileName.begin(), entry.exeFileName.end()).c_str(), -1,
                             L"child_probe.exe", -1, TRUE) == CSTR_EQUAL) {
      ids.push_back(entry.id);
    }
  }
  return ids;
}

// Polls until `count` probes run (or, with 0, none), for at most 10 s.
bool WaitForProbes(size_t count) {
  for (int i = 0; i < 1000; ++i) {
    if (ProbeIds().size() == count) return true;
    Sleep(10);
  }
  return false;
}

// Gives up after 1000 sleeps of 10 ms, about 10 s, so a child that hangs fails the test instead of
// blocking it.
bool WaitForEnd(plat::ChildProcess& child, int* status) {
  for (int i = 0; i < 1000; ++i) {
    if (child.HasEnded(status)) return true;
    Sleep(10);
  }
  return false;
}

TEST(Processes, SnapshotListsThisProcessUnderItsProgramName) {
  std::vector<plat::ProcessEntry> entries;
  ASSERT_TRUE(plat::SnapshotProcesses(&entries));
  wchar_t self[MAX_PATH];
  // The call that fills the buffer also supplies the length; arguments are evaluated before the
  // constructor copies, so the buffer is ready by then.
  const std::wstring path(self, GetModuleFileNameW(nullptr, self, MAX_PATH));
  const std::string name = Gbk(path.substr(path.find_last_of(L'\\') + 1));
  bool found = false;
  for (const auto& entry : entries) {
    if (entry.id == plat::CurrentProcessId()) {
      found = true;
      EXPECT_EQ(entry.exeFileName, name);
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(plat::CurrentProcessId(), GetCurrentProcessId());
}

TEST(Processes, RunsProgramComparesThePathCaseBlind) {
  wchar_t self[MAX_PATH];
  std::wstring path(self, GetModuleFileNameW(nullptr, self, MAX_PATH));
  const uint32_t id = plat::CurrentProcessId();
  EXPECT_TRUE(plat::ProcessRunsProgram(id, Gbk(path)));
  EXPECT_TRUE(plat::ProcessRunsProgram(id, "\\\\?\\" + Gbk(path)));
  // Upper-cases the path in place, so the next check passes only if case is ignored.
  CharUpperW(path.data());
  EXPECT_TRUE(plat::ProcessRunsProgram(id, Gbk(path)));
  EXPECT_FALSE(plat::ProcessRunsProgram(id, Gbk(ProgramDirectory()) + kProbeName));
}

TEST(Processes, StartedProgramIsOpenedAndTerminated) {
  EXPECT_FALSE(plat::CreateProcessFromCommandLine(""));
  // A leading space is refused, although the same command without it starts the probe below.
  EXPECT_FALSE(plat::CreateProcessFromCommandLine(" " + ProbeCommand("sleep")));
  // Shows that the refused calls started nothing, and makes the single probe found later the one
  // started here.
  ASSERT_TRUE(WaitForProbes(0));
  ASSERT_TRUE(plat::CreateProcessFromCommandLine(ProbeCommand("sleep")));
  ASSERT_TRUE(WaitForProbes(1));
  const uint32_t id = ProbeIds().front();
  plat::ProcessHandle handle;
  ASSERT_TRUE(plat::OpenProcess(id, &handle));
  EXPECT_TRUE(plat::TerminateProcess(handle, 9));
  EXPECT_TRUE(WaitForProbes(0));
  // Ended: there is nothing left to tell to end.
  EXPECT_FALSE(plat::TerminateProcess(handle, 9));
  handle.Close();
  EXPECT_FALSE(plat::TerminateProcess(handle, 9));
}

TEST(ChildProcess, ExitCodeIsSeen) {
  const struct {
    std::string command;
    int status;
  } cases[] = {
      {ProbeCommand("exit 3"), 3},
      {"cmd.exe /c exit 5", 5},
  };
  for (const auto& c : cases) {
    plat::ChildProcess child;
    std::string error;
    ASSERT_TRUE(child.Start(c.command, {}, u"\\\\?\\C:\\www\\a.php", &error)) << error;
    // No case expects -1, so a status that was never filled in cannot pass.
    int status = -1;
    ASSERT_TRUE(WaitForEnd(child, &status)) << c.command;
    EXPECT_EQ(status, c.status) << c.command;
    EXPECT_FALSE(child.IsRunning());
  }
}

TEST(ChildProcess, ArgumentsAndTheFileArriveAsTheyWere) {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 1 << 16));
  const HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  // The standard output is swapped only around Start, so the child writes into the pipe while the
  // test's own output goes back to its usual place.
  SetStdHandle(STD_OUTPUT_HANDLE, write);
  plat::ChildProcess child;
  std::string error;
  const bool started = child.Start(ProbeCommand("args \"own item\""),
                                   {"plain", "with space", "quote\"in", "trail\\", "", "清除"},
                                   u"\\\\?\\C:\\web site\\a.php", &error);
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  // With this end closed, the read below cannot wait for ever on a writer held by the test itself.
  CloseHandle(write);
  ASSERT_TRUE(started) << error;
  int status = -1;
  // The child is waited for before anything is read, so its output has to fit the 64 KiB pipe
  // buffer; more would block the child's write and the wait would time out.
  ASSERT_TRUE(WaitForEnd(child, &status));
  EXPECT_EQ(status, 0);
  std::string bytes(1 << 16, '\0');
  DWORD got = 0;
  ReadFile(read, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
  CloseHandle(read);
  std::u16string all(reinterpret_cast<const char16_t*>(bytes.data()), got / 2);
  std::vector<std::u16string> items;
  // Each item ends with a NUL, so two in a row yield an empty item: that is how the "" after
  // "trail\" is seen. The units are UTF-16, hence the byte count halved above.
  for (size_t start = 0, end; (end = all.find(u'\0', start)) != std::u16string::npos; start = end + 1) {
    items.push_back(all.substr(start, end - start));
  }
  // The order is the command's own arguments, then the list, then the file, which arrives without
  // its "\\?\" prefix.
  const std::vector<std::u16string> expected = {
      u"own item", u"plain", u"with space", u"quote\"in", u"trail\\", u"", u"清除",
      u"C:\\web site\\a.php"};
  EXPECT_EQ(items, expected);
}

TEST(ChildProcess, EndEndsItAndWhatItStarted) {
  ASSERT_TRUE(WaitForProbes(0));
  plat::ChildProcess child;
  std::string error;
  ASSERT_TRUE(child.Start(ProbeCommand("spawn"), {}, u"C:\\a.php", &error)) << error;
  // Two probes are the child and the one it started.
  ASSERT_TRUE(WaitForProbes(2));
  int status = -1;
  EXPECT_FALSE(child.HasEnded(&status));
  child.End();
  // The child itself must be gone as soon as End returns; the process it started is given time to
  // disappear.
  EXPECT_FALSE(child.IsRunning());
  EXPECT_TRUE(WaitForProbes(0));
}

TEST(ChildProcess, WhatItLeftRunningEndsWhenItEnds) {
  ASSERT_TRUE(WaitForProbes(0));
  plat::ChildProcess child;
  std::string error;
  ASSERT_TRUE(child.Start(ProbeCommand("leave"), {}, u"C:\\a.php", &error)) << error;
  int status = -1;
  ASSERT_TRUE(WaitForEnd(child, &status));
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(WaitForProbes(0));
}

// The first Ctrl+C reaches the handler on a thread of the system's; a second one ends the
// process at once with 130. Wine gives a console only to a program started from a terminal
// (win_stop_requests runs the probe so); without one the probe says so with 107.
TEST(StopRequests, FirstInterruptIsHandledAndTheSecondEndsTheProcess) {
  plat::ChildProcess child;
  std::string error;
  ASSERT_TRUE(child.Start(ProbeCommand("stop"), {}, u"C:\\a.php", &error)) << error;
  int status = -1;
  ASSERT_TRUE(WaitForEnd(child, &status));
  if (status == 107) GTEST_SKIP() << "no console to send Ctrl+C on";
  EXPECT_EQ(status, 130);
}

TEST(ChildProcess, ProgramThatCannotStartGivesAReason) {
  plat::ChildProcess child;
  std::string error;
  EXPECT_FALSE(child.Start("", {}, u"C:\\a.php", &error));
  EXPECT_EQ(error, "命令行为空");
  error.clear();
  EXPECT_FALSE(child.Start("C:\\no\\such\\program.exe", {}, u"C:\\a.php", &error));
  // The system's wording varies with its language, so only the presence of a reason is checked.
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(child.IsRunning());
}

}  // namespace
