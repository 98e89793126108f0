#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/console.h"

namespace {

TEST(SystemClock, TickAdvancesWithSleepAndEventsWake) {
  plat::Clock& clock = plat::SystemClock();
  const uint32_t before = clock.TickCount();
  clock.SleepMs(50);
  // GetTickCount moves in steps of the system timer (up to 16 ms).
  EXPECT_GE(static_cast<uint32_t>(clock.TickCount() - before), 30u);

  std::tm local{};
  ASSERT_TRUE(clock.LocalTime(clock.Now(), &local));
  EXPECT_GE(local.tm_year, 120);

  plat::WakeEvent event;
  EXPECT_FALSE(clock.WaitForEvent(event, 10));
  std::thread setter([&event] { event.Set(); });
  EXPECT_TRUE(clock.WaitForEvent(event, 10000));
  setter.join();
}

// Standard output or input swapped for a pipe while a test runs.
class PipedStandardHandle {
 public:
  explicit PipedStandardHandle(DWORD which) : which_(which), saved_(GetStdHandle(which)) {
    CreatePipe(&read_, &write_, nullptr, 1 << 16);
    SetStdHandle(which_, which_ == STD_INPUT_HANDLE ? read_ : write_);
  }
  ~PipedStandardHandle() {
    SetStdHandle(which_, saved_);
    if (read_ != nullptr) CloseHandle(read_);
    if (write_ != nullptr) CloseHandle(write_);
  }
  void CloseWriteEnd() {
    CloseHandle(write_);
    write_ = nullptr;
  }
  std::string ReadAvailable() {
    DWORD available = 0;
    PeekNamedPipe(read_, nullptr, 0, nullptr, &available, nullptr);
    std::string bytes(available, '\0');
    DWORD got = 0;
    if (available > 0) ReadFile(read_, bytes.data(), available, &got, nullptr);
    bytes.resize(got);
    return bytes;
  }

 private:
  DWORD which_;
  HANDLE saved_;
  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
};

TEST(StandardConsole, WritesGbkBytesUnchangedToAPipe) {
  PipedStandardHandle out(STD_OUTPUT_HANDLE);
  // The literal is GBK already (the sources are compiled to that character set).
  const std::string text = "\r\n扫描文件 1 - C:\\www\\a.php ... √，替换 2 处";
  plat::StandardConsole().Write(text);
  EXPECT_EQ(out.ReadAvailable(), text);
  EXPECT_FALSE(plat::StandardConsole().IsTerminal());
}

TEST(StandardConsole, EndOfInputCountsAsTheKey) {
  PipedStandardHandle in(STD_INPUT_HANDLE);
  in.CloseWriteEnd();
  plat::StandardConsole().WaitForKey();  // returns instead of waiting for ever
  plat::RestoreTerminalModes();
}

}  // namespace
