// qod_settings_doc on real files: what --check says about a block that is right, wrong or
// badly marked, and what --update leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

// These repeat the marker literals of settings_block.cpp, which are matched as whole lines; a
// marker changed there must be changed here too.
constexpr char kMarkdownBegin[] =
    "<!-- settings table begin: generated from config/settings_keys.cpp; "
    "build/bin/qod_settings_doc --update docs/admin.md rewrites it -->";
constexpr char kMarkdownEnd[] = "<!-- settings table end -->";
constexpr char kRoffBegin[] = ".\\\" settings table begin: generated from config/settings_keys.cpp";
constexpr char kRoffEnd[] = ".\\\" settings table end";
constexpr char kIniBegin[] = "; settings begin: generated from config/settings_keys.cpp";
constexpr char kIniEnd[] = "; settings end";

// The exit code stays -1 when the tool could not be started or was ended by a signal.
struct ToolRun {
  int exitCode = -1;
  std::string errors;
};

// Runs the built tool as a separate process and waits for it, with its standard error sent to a
// file in the test's directory. The wait comes before the read, so the messages are complete.
ToolRun RunTool(const TempDir& dir, const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {QOD_SETTINGS_DOC};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // Taken once the list of words is complete, since adding a word later could move the strings and
  // leave these pointers dangling.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // This lies beside the documents, so a document must not be named tool.err. It is truncated at
  // the start of a run, so messages of an earlier run do not show up in a later one.
  const std::string errors = dir.hostPath("tool.err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  ToolRun run;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  run.errors = dir.read("tool.err");
  return run;
}

// A document with text around a block that --update has filled.
std::string Filled(const TempDir& dir, const std::string& name, const std::string& begin,
                   const std::string& end, const std::string& lineEnd) {
  // The "stale" row is not part of a rendering, so the block differs and --update has to write the
  // file.
  dir.write(name, "before" + lineEnd + begin + lineEnd + "stale" + lineEnd + end + lineEnd +
                      "after" + lineEnd);
  EXPECT_EQ(RunTool(dir, {"--update", dir.hostPath(name)}).exitCode, 0);
  return dir.read(name);
}

TEST(SettingsDoc, UpdateThenCheckAgreesForEachKindAndKeepsTheRest) {
  struct Case {
    const char* name;
    const char* begin;
    const char* end;
    const char* lineEnd;
    const char* firstLine;  // the rendering's first line
  };
  // The ini case uses CRLF to show that the rendered rows take the line end of the begin marker.
  // The last column is compared as a prefix, so "; 1: " need not be the whole line.
  const Case cases[] = {
      {"admin.md", kMarkdownBegin, kMarkdownEnd, "\n", "| Key | Default | Accepted | Meaning |"},
      {"page.8", kRoffBegin, kRoffEnd, "\n", ".TP"},
      {"example.ini", kIniBegin, kIniEnd, "\r\n", "; 1: "},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string text = Filled(dir, c.name, c.begin, c.end, c.lineEnd);
    const std::string head = std::string("before") + c.lineEnd + c.begin + c.lineEnd + c.firstLine;
    // A search backwards from position 0 can match at the start only, so this asks whether the
    // text begins with the head.
    EXPECT_EQ(text.rfind(head, 0), 0u) << c.name << "\n" << text;
    EXPECT_TRUE(text.ends_with(std::string(c.lineEnd) + c.end + c.lineEnd + "after" + c.lineEnd))
        << c.name;
    EXPECT_EQ(text.find("stale"), std::string::npos) << c.name;
    // Every line keeps the document's line end.
    EXPECT_EQ(text.find(std::string(c.lineEnd) == "\n" ? "\r" : "\n\n"), std::string::npos)
        << c.name;
    // Checking what --update just wrote must find no difference and print nothing.
    ToolRun run = RunTool(dir, {"--check", dir.hostPath(c.name)});
    EXPECT_EQ(run.exitCode, 0) << c.name << run.errors;
    EXPECT_EQ(run.errors, "") << c.name;
  }
}

TEST(SettingsDoc, CheckNamesTheFileAndTheFirstLineThatDiffers) {
  TempDir dir;
  const std::string good = Filled(dir, "admin.md", kMarkdownBegin, kMarkdownEnd, "\n");
  const std::string path = dir.hostPath("admin.md");
  // Also fixes the key's default at 3: if the table's default changes, this search fails before
  // the cases run.
  const size_t row = good.find("| `chkfiletime` | 3 |");
  ASSERT_NE(row, std::string::npos) << good;
  // "before", the marker, the header, its rule, then a line a key: chkfiletime is the seventh.
  const std::string at = path + ":11: ";

  struct Case {
    const char* what;
    std::string text;
    std::string expected;  // in the message, after the position
  };
  std::string changed = good;
  changed.replace(row, 20, "| `chkfiletime` | 4 |");
  std::string crlf = good;
  // The carriage return goes in just before the row's newline, so its text still agrees and the
  // line end alone differs.
  crlf.insert(good.find('\n', row), "\r");
  std::string cut = good.substr(0, row) + kMarkdownEnd + "\nafter\n";
  const Case cases[] = {
      {"a changed default", changed, "- | `chkfiletime` | 4 |"},
      {"a changed line end", crlf, "(line end)"},
      {"rows missing", cut, "- (end of the table)"},
  };
  for (const Case& c : cases) {
    dir.write("admin.md", c.text);
    ToolRun run = RunTool(dir, {"--check", path});
    EXPECT_EQ(run.exitCode, 1) << c.what;
    // The message must begin with this position, which also shows that the first difference is the
    // one reported.
    EXPECT_EQ(run.errors.rfind(at, 0), 0u) << c.what << "\n" << run.errors;
    EXPECT_NE(run.errors.find(c.expected), std::string::npos) << c.what << "\n" << run.errors;
    EXPECT_NE(run.errors.find("--update " + path), std::string::npos) << c.what;
    EXPECT_EQ(dir.read("admin.md"), c.text) << c.what << ": --check writes nothing";
  }
}

TEST(SettingsDoc, MarkersThatDoNotMakeOneBlockAreErrorsAndNothingIsWritten) {
  struct Case {
    const char* what;
    std::string text;
    const char* expected;
  };
  const std::string md = std::string(kMarkdownBegin) + "\n";
  const Case cases[] = {
      {"no marker", "## Settings\n\nNo table.\n", "no settings table marker"},
      {"a marker that is not the whole line", " " + md + kMarkdownEnd + "\n",
       "no settings table marker"},
      {"no end marker", "x\n" + md + "| a |\n",
       ":2: the Markdown settings table begun here has no end"},
      {"an end marker of another kind", md + kRoffEnd + "\n", "has no end marker"},
      {"two tables", md + kMarkdownEnd + "\n" + kRoffBegin + "\n" + kRoffEnd + "\n",
       ":3: a second settings table begins here (the first at line 1)"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("doc", c.text);
    // A marker error gives the same exit code and message in both modes, and --update must leave
    // the file as it was.
    for (const char* mode : {"--check", "--update"}) {
      ToolRun run = RunTool(dir, {mode, dir.hostPath("doc")});
      EXPECT_EQ(run.exitCode, 2) << c.what << " " << mode;
      EXPECT_EQ(run.errors.rfind(dir.hostPath("doc"), 0), 0u) << c.what << "\n" << run.errors;
      EXPECT_NE(run.errors.find(c.expected), std::string::npos) << c.what << "\n" << run.errors;
      EXPECT_EQ(dir.read("doc"), c.text) << c.what << " " << mode;
    }
  }
}

TEST(SettingsDoc, ChecksEveryFileAndFailsWithTheWorst) {
  TempDir dir;
  Filled(dir, "good.md", kMarkdownBegin, kMarkdownEnd, "\n");
  dir.write("bad.8", std::string(kRoffBegin) + "\n.TP\n" + kRoffEnd + "\n");
  // The differing file comes first, so the good one after it must not bring the exit code back to
  // 0.
  ToolRun run = RunTool(dir, {"--check", dir.hostPath("bad.8"), dir.hostPath("good.md")});
  EXPECT_EQ(run.exitCode, 1) << run.errors;
  EXPECT_NE(run.errors.find(dir.hostPath("bad.8") + ":3: "), std::string::npos) << run.errors;
  EXPECT_EQ(run.errors.find("good.md"), std::string::npos) << run.errors;
  // Here the good file comes first, and the unreadable one after it raises the result to 2.
  run = RunTool(dir, {"--check", dir.hostPath("good.md"), dir.hostPath("missing.md")});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.errors.find("missing.md: cannot be read"), std::string::npos) << run.errors;
  // An unknown mode, and below it a mode without a file, are usage errors, found before a document
  // is opened.
  EXPECT_EQ(RunTool(dir, {"--fix", dir.hostPath("good.md")}).exitCode, 2);
  EXPECT_EQ(RunTool(dir, {"--check"}).exitCode, 2);
}

}  // namespace
