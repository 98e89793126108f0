#include "monitor/services/service_console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each write the adapter hands on, kept apart: a text must reach the log in one write.
struct WritesConsole : plat::Console {
  std::vector<std::string> out, err;
  void Write(std::string_view gbk) override { out.emplace_back(gbk); }
  void WriteError(std::string_view gbk) override { err.emplace_back(gbk); }
  void WaitForKey() override { ADD_FAILURE() << "nobody is there to press a key"; }
  bool IsTerminal() override { return true; }
};

TEST(ServiceConsole, EveryTextBecomesWholeLinesEndingInLf) {
  const struct {
    const char* text;
    const char* lines;
  } cases[] = {
      // How the Monitor writes a line: its start, never its end.
      {"\r\n开始监控目录 C:\\www ...", "开始监控目录 C:\\www ...\n"},
      {"\r\n\r\n\r\n收到退出命令，监控程序开始退出……", "收到退出命令，监控程序开始退出……\n"},
      // The one-shot verbs end their lines instead.
      {"共扫描 2 个文件\r\n", "共扫描 2 个文件\n"},
      {"a\nb\n", "a\nb\n"},
      {"first\r\nsecond\r\nthird", "first\nsecond\nthird\n"},
      // A line redrawn in place keeps no CR.
      {"稍候  3 秒\r", "稍候  3 秒\n"},
      {"\r\x1b[K已扫描 3/9 个文件", "\x1b[K已扫描 3/9 个文件\n"},
      {"", ""},
      {"\r\n\r\n\r\n", ""},
      {"\r", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AsWholeLines(c.text), c.lines) << c.text;
  }
}

TEST(ServiceConsole, WritesEachTextOnceAndAtOnceAndNeverWaits) {
  WritesConsole inner;
  ServiceConsole console(inner);
  console.Write("\r\n扫描文件 1 - C:\\www\\a.php ... √，替换 2 处，用时 0 ms");
  console.Write("\r\n\r\n\r\n");
  console.Write("\r\none\r\ntwo");
  console.WriteError("未设置需要监控的目录，例如“d:\\home”，程序退出！\n");
  console.WaitForKey();
  EXPECT_EQ(inner.out, (std::vector<std::string>{
                           "扫描文件 1 - C:\\www\\a.php ... √，替换 2 处，用时 0 ms\n", "one\ntwo\n"}))
      << "a text of empty lines writes nothing";
  EXPECT_EQ(inner.err,
            std::vector<std::string>{"未设置需要监控的目录，例如“d:\\home”，程序退出！\n"});
  EXPECT_FALSE(console.IsTerminal()) << "nothing is redrawn in a log";
}

}  // namespace
