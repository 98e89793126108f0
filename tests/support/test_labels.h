#pragma once
// CTest labels written beside the tests they label and read from the binary when its tests are
// discovered (tests/support/discover_tests.cmake), so a test takes its labels wherever it goes:
//
//   QOD_LABELS(Suite, "threads");          every test of a suite (of a TEST_P: every instantiation)
//   QOD_TEST_LABELS(Suite, Name, "slow");  one test (of a TEST_P: every parameter)
//   QOD_EVERY_TEST_LABELS("threads");      every test of each binary the file is linked into
//
// "threads": the test starts threads, in its own process or in a program of ours that it runs; it
// runs under ThreadSanitizer too. "slow": it takes long whatever QOD_SOAK_ROUNDS says, or must
// run alone; plain build only, one at a time. "bulk": it streams gigabytes through the Monitor,
// which ThreadSanitizer's instrumentation makes too slow to finish; that stage leaves it out.
// Labels are separated by spaces. A test that starts
// a thread in its own process without "threads" fails (checked on glibc, in every build but
// ThreadSanitizer's); an entry that names no test, or an unknown label, fails the discovery and
// so the build.
#include <string>

namespace qod_test {

bool RegisterLabels(const char* suite, const char* test, const char* labels);

// The labels of the test running now, sorted and separated by spaces.
std::string CurrentTestLabels();

// True while this process has never started a thread.
bool SingleThreaded();

// Fails the running test when the process has started a thread since it was `singleThreaded`
// and the test is not labelled "threads". RunInChild() calls it in its child before the child
// ends; the test main after each test.
void CheckThreadsLabel(bool singleThreaded);

}  // namespace qod_test

#define QOD_LABELS_JOIN2(a, b) a##b
#define QOD_LABELS_JOIN(a, b) QOD_LABELS_JOIN2(a, b)
#define QOD_LABELS(suite, labels)                                     \
  [[maybe_unused]] static const bool QOD_LABELS_JOIN(qodLabels, __LINE__) = \
      ::qod_test::RegisterLabels(#suite, nullptr, labels)
#define QOD_TEST_LABELS(suite, name, labels)                          \
  [[maybe_unused]] static const bool QOD_LABELS_JOIN(qodLabels, __LINE__) = \
      ::qod_test::RegisterLabels(#suite, #name, labels)
#define QOD_EVERY_TEST_LABELS(labels)                                 \
  [[maybe_unused]] static const bool QOD_LABELS_JOIN(qodLabels, __LINE__) = \
      ::qod_test::RegisterLabels(nullptr, nullptr, labels)
