// The main of every test binary discovered by qod_discover: Google Test's, plus the labels of
// tests/support/test_labels.h. `--qod_list_labels` prints each test's full name and labels
// instead of running anything, after checking every label entry against the tests there are.
#include "tests/support/test_labels.h"

#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define QOD_HAS_SINGLE_THREADED 1
#endif

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qod_test {
namespace {

struct Entry {
  const char* suite;  // null: every test of the binary
  const char* test;   // null: every test of the suite
  std::vector<std::string> labels;
};

std::vector<Entry>& Entries() {
  static std::vector<Entry> entries;
  return entries;
}

const std::set<std::string> kKnownLabels = {"bulk", "slow", "threads"};

// A suite named in TEST(), TEST_F() or TEST_P() is one part of Google Test's name for it:
// "Prefix/Suite" for an instantiation, "Suite/0" for a typed test.
bool SuiteMatches(const char* entry, const std::string& suite) {
  std::stringstream parts(suite);
  for (std::string part; std::getline(parts, part, '/');) {
    if (part == entry) return true;
  }
  return false;
}

bool TestMatches(const char* entry, const std::string& name) {
  const size_t length = std::strlen(entry);
  return name.compare(0, length, entry) == 0 && (name.size() == length || name[length] == '/');
}

bool Matches(const Entry& entry, const testing::TestInfo& info) {
  return (entry.suite == nullptr || SuiteMatches(entry.suite, info.test_suite_name())) &&
         (entry.test == nullptr || TestMatches(entry.test, info.name()));
}

std::string LabelsOf(const testing::TestInfo& info) {
  std::set<std::string> labels;
  for (const Entry& entry : Entries()) {
    if (Matches(entry, info)) labels.insert(entry.labels.begin(), entry.labels.end());
  }
  std::string text;
  for (const std::string& label : labels) text += (text.empty() ? "" : " ") + label;
  return text;
}

template <typename Visit>
void ForEachTest(Visit visit) {
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const testing::TestSuite& suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) visit(*suite.GetTestInfo(t));
  }
}

// One line a test: its full name, a tab, its labels. Fails (2) on an entry that labels no test
// (a suite renamed and its labels left behind) or on a label no stage knows.
int ListLabels() {
  int result = 0;
  for (const Entry& entry : Entries()) {
    bool used = false;
    ForEachTest([&](const testing::TestInfo& info) { used = used || Matches(entry, info); });
    const std::string name = std::string(entry.suite ? entry.suite : "*") + "." +
                             (entry.test ? entry.test : "*");
    if (!used) {
      std::fprintf(stderr, "labels for %s, which names no test\n", name.c_str());
      result = 2;
    }
    for (const std::string& label : entry.labels) {
      if (kKnownLabels.count(label) == 0) {
        std::fprintf(stderr, "unknown label \"%s\" for %s\n", label.c_str(), name.c_str());
        result = 2;
      }
    }
  }
  if (result != 0) return result;
  ForEachTest([](const testing::TestInfo& info) {
    std::printf("%s.%s\t%s\n", info.test_suite_name(), info.name(), LabelsOf(info).c_str());
  });
  return 0;
}

class ThreadsLabelCheck : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override { singleThreaded_ = SingleThreaded(); }
  // Called while the test is still the current one, so a failure here is the test's own.
  void OnTestEnd(const testing::TestInfo&) override { CheckThreadsLabel(singleThreaded_); }

 private:
  bool singleThreaded_ = false;
};

}  // namespace

bool RegisterLabels(const char* suite, const char* test, const char* labels) {
  Entry entry{suite, test, {}};
  std::stringstream words(labels);
  for (std::string word; words >> word;) entry.labels.push_back(word);
  Entries().push_back(std::move(entry));
  return true;
}

std::string CurrentTestLabels() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  return info ? LabelsOf(*info) : "";
}

bool SingleThreaded() {
#if defined(__SANITIZE_THREAD__) || !defined(QOD_HAS_SINGLE_THREADED)
  // ThreadSanitizer's own threads and fork handling leave the flag false, and the Windows build
  // has none; the plain and the AddressSanitizer stages check every test.
  return false;
#else
  // glibc clears it when the process first starts a thread and never sets it again.
  return __libc_single_threaded != 0;
#endif
}

void CheckThreadsLabel(bool singleThreaded) {
  if (!singleThreaded || SingleThreaded()) return;
  std::stringstream labels(CurrentTestLabels());
  for (std::string label; labels >> label;) {
    if (label == "threads") return;
  }
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  ADD_FAILURE() << "this test starts a thread but is not labelled \"threads\", so "
                   "ThreadSanitizer never runs it: put QOD_LABELS("
                << (info ? info->test_suite_name() : "Suite")
                << ", \"threads\") beside it (tests/support/test_labels.h)";
}

}  // namespace qod_test

int main(int argc, char** argv) {
#ifndef _WIN32
  // A run under a service (a CI job in a systemd unit) would hand these down to every Monitor a
  // test starts, which would then take itself for that service; a test that wants a manager
  // gives the Monitor its own. The Windows build never looks for one.
  unsetenv("NOTIFY_SOCKET");
  unsetenv("JOURNAL_STREAM");
#endif
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--qod_list_labels") == 0) return qod_test::ListLabels();
  }
  testing::UnitTest::GetInstance()->listeners().Append(new qod_test::ThreadsLabelCheck);
  return RUN_ALL_TESTS();
}
