/*
 * Checks a keyed MD5 value from its computation to its comparison with a stored one, and the file
 * reading underneath. The first tests work on strings alone. The fixture tests write real files
 * into a temporary directory made for each test, and hand the reader a drive path to them. The
 * functions return 1 for success and 0 for failure, and give their result through an output
 * argument, so many cases check both the return value and what became of the output.
 */
#include "common/integrity.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/file_access.h"
#include "platform/code_page.h"
#include "platform/file_system.h"

namespace {

using namespace std::string_literals;

// The text is hashed first; the 32 hex digits of that digest, not its 16 raw bytes, are then
// joined with a fixed string and the name and hashed again. A change in the text or in the name
// therefore changes the value.
TEST(ComputeIntegrityValueTest, MatchesAnIndependentComputation) {
  // Narrow literals are GBK bytes in this build.
  const std::string text = "eval(base64_decode(x));\r\n清除\r\n";
  std::string value;
  ASSERT_EQ(ComputeIntegrityValue(text, kContentIntegrityName, &value), 1);
  // python3 -c "import hashlib;m=lambda b:hashlib.md5(b).hexdigest().encode();print(m(m('eval(base64_decode(x));\r\n清除\r\n'.encode('gbk'))+b'FileRepIntegrity/2015!'+b'qodFileScan').decode())"
  EXPECT_EQ(value, "72ff3502bf8f7e1341b4bc17f83f0be3");

  std::string changedText = text;
  changedText[3] = 'L';
  std::string other;
  ASSERT_EQ(ComputeIntegrityValue(changedText, kContentIntegrityName, &other), 1);
  EXPECT_NE(other, value);
  // This name differs from the one in the computation above only in the case of one letter, so
  // names are hashed as they are, without folding.
  ASSERT_EQ(ComputeIntegrityValue(text, "qodFilescan", &other), 1);
  EXPECT_NE(other, value);
}

// Neither text nor name may be empty. A name may have up to 259 bytes, and a text of 104,857,600
// bytes is refused.
TEST(ComputeIntegrityValueTest, LengthLimits) {
  std::string value;
  EXPECT_EQ(ComputeIntegrityValue("", kContentIntegrityName, &value), 0);
  EXPECT_EQ(ComputeIntegrityValue("x", "", &value), 0);
  EXPECT_EQ(ComputeIntegrityValue("x", std::string(259, 'n'), &value), 1);
  EXPECT_EQ(value.size(), 32u);
  EXPECT_EQ(ComputeIntegrityValue("x", std::string(260, 'n'), &value), 0);
  EXPECT_EQ(ComputeIntegrityValue(std::string(104857600, 'x'), kContentIntegrityName, &value), 0);
}

// Letter case does not count, but both values must have exactly 32 digits: a shorter or longer
// stored value fails even when it agrees as far as it goes.
TEST(IntegrityValuesMatchTest, ComparisonRule) {
  const std::string computed = "72ff3502bf8f7e1341b4bc17f83f0be3";
  EXPECT_TRUE(IntegrityValuesMatch(computed, computed));
  EXPECT_TRUE(IntegrityValuesMatch("72FF3502BF8F7E1341B4BC17F83F0BE3", computed));
  EXPECT_FALSE(IntegrityValuesMatch(computed.substr(0, 31), computed));
  EXPECT_FALSE(IntegrityValuesMatch(computed + "0", computed));
  EXPECT_FALSE(IntegrityValuesMatch("", computed));
  EXPECT_FALSE(IntegrityValuesMatch("72ff3502bf8f7e1341b4bc17f83f0be4", computed));
  // Only a computed value of 32 digits can match, even a stored one equal to it.
  EXPECT_FALSE(IntegrityValuesMatch(computed.substr(0, 31), computed.substr(0, 31)));
  EXPECT_FALSE(IntegrityValuesMatch("", ""));
}

// A real directory under /tmp, reached through drive C:, which the default drive table lays
// over the Linux root.
class SettingsFileTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qod_integrity_XXXXXX";
    // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
    // array and not a pointer to a literal.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes the file and returns its drive path.
  std::string Write(const std::string& bytes, const std::string& name = "qodFileRepHelper.ini") {
    const std::string host = dir_ + "/" + name;
    std::ofstream(host, std::ios::binary) << bytes;
    return DrivePath(host);
  }
  // Turns "/tmp/a/b" into "C:\tmp\a\b"; the argument is taken by value, so the caller's host path
  // stays usable.
  std::string DrivePath(std::string host) const {
    for (char& c : host) {
      if (c == '/') c = '\\';
    }
    return "C:" + host;
  }
  // The output starts as "previous", so a case can tell a value that was cleared ("") from one
  // that was never touched. Each call overwrites the same settings file.
  std::string StoredValue(const std::string& settings, int* result) {
    std::string value = "previous";
    *result = ReadStoredIntegrityValue(Write(settings), &value);
    return value;
  }

  std::string dir_;
};

struct StoredCase {
  const char* what;
  std::string settings;
  int result;
  std::string value;
};

// The first line with the key decides, and an unusable value there ends the search: an empty,
// blank or 260-byte value gives 0 and clears the output, even with a good line below it. Only when
// no line has the key does the output keep its old content.
TEST_F(SettingsFileTest, FindsTheFirstRepFileChkValLine) {
  // 13 bytes of key, 8,173 spaces and the 6 bytes of "=short" make 8,192. The case that is one
  // byte too long puts one more space after the key; that line is passed over and the search goes
  // on to the next.
  const std::string longKeyLine = "RepFileChkVal" + std::string(8173, ' ') + "=short";  // 8,192
  const StoredCase cases[] = {
      {"plain", "[qodFileRepHelper]\r\nRunning=1\r\nRepFileChkVal=0123abcd\r\n", 1, "0123abcd"},
      {"section does not matter",
       "[Other]\r\nRepFileChkVal=inother\r\n[qodFileRepHelper]\r\nRepFileChkVal=mine\r\n", 1,
       "inother"},
      {"white space around key and value", " \t RepFileChkVal \t=  a b c \t\v\f\r\n", 1, "a b c"},
      {"key case, no final line end", "REPFILECHKVAL=upper", 1, "upper"},
      {"LF line ends", "x=1\nRepFileChkVal=lf\n", 1, "lf"},
      {"CR line ends", "x=1\rRepFileChkVal=cr\r", 1, "cr"},
      {"the word as a value is not the key", "Other=RepFileChkVal\r\nRepFileChkVal=good\r\n", 1,
       "good"},
      {"comment and section lines", ";RepFileChkVal=semi\r\n#RepFileChkVal=hash\r\n"
       "!RepFileChkVal=bang\r\n[RepFileChkVal=x]\r\nRepFileChkVal=good",
       1, "good"},
      {"other keys", "RepFileChkValue=no\r\nXRepFileChkVal=no\r\nRepFileChkVal\r\n"
       "RepFileChkVal=good", 1, "good"},
      {"first '=' splits", "RepFileChkVal==x=", 1, "=x="},
      {"value of 259 bytes", "RepFileChkVal=" + std::string(259, 'v'), 1, std::string(259, 'v')},
      {"line of 8,192 bytes", longKeyLine + "\r\nRepFileChkVal=good", 1, "short"},
      {"line of 8,193 bytes skipped",
       "RepFileChkVal " + longKeyLine.substr(13) + "\r\nRepFileChkVal=good", 1, "good"},
      {"first line's empty value wins", "RepFileChkVal=\r\nRepFileChkVal=good\r\n", 0, ""},
      {"blank value", "RepFileChkVal= \t \r\nRepFileChkVal=good\r\n", 0, ""},
      {"value of 260 bytes", "RepFileChkVal=" + std::string(260, 'v') + "\r\nRepFileChkVal=good",
       0, ""},
      {"no such key", "[qodFileRepHelper]\r\nOther=RepFileChkVal\r\n", 0, "previous"},
  };
  for (const StoredCase& c : cases) {
    int result = -1;
    EXPECT_EQ(StoredValue(c.settings, &result), c.value) << c.what;
    EXPECT_EQ(result, c.result) << c.what;
  }
}

TEST_F(SettingsFileTest, SettingsFileSizeLimit) {
  // The key comes first and the ";" turns the padding into a comment line, so only the file's
  // total size differs between the cases: 266,239 bytes are read, 266,240 are refused with the
  // output untouched.
  const std::string line = "RepFileChkVal=sized\r\n;";
  int result = -1;
  EXPECT_EQ(StoredValue(line + std::string(266239 - line.size(), 'p'), &result), "sized");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(StoredValue(line + std::string(266240 - line.size(), 'p'), &result), "previous");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(StoredValue("", &result), "previous");
  EXPECT_EQ(result, 0);
}

TEST_F(SettingsFileTest, MissingFileOrPath) {
  std::string value = "previous";
  EXPECT_EQ(ReadStoredIntegrityValue(DrivePath(dir_ + "/missing.ini"), &value), 0);
  EXPECT_EQ(ReadStoredIntegrityValue("", &value), 0);
  EXPECT_EQ(value, "previous");
  EXPECT_EQ(ReadStoredIntegrityValue(Write("RepFileChkVal=x1"), nullptr), 0);
}

TEST_F(SettingsFileTest, ReadSmallFileReportsSizeAndCount) {
  // The s suffix keeps the leading zero byte, which a plain literal would end at, so the file has
  // 5 bytes.
  const std::string path = Write("\0ab\r\n"s, "small.bin");
  std::vector<char> buffer(kSmallFileBufferSize);
  uint64_t size = 0;
  uint32_t count = 0;
  ASSERT_EQ(ReadSmallFile(path, buffer, &size, &count), 1);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(std::string(buffer.data(), count), "\0ab\r\n"s);

  // The buffer's size is what is checked here, not whether the content fits: 5 bytes would fit
  // easily, yet a buffer one byte short of the constant is refused.
  std::vector<char> tooSmall(kSmallFileBufferSize - 1);
  EXPECT_EQ(ReadSmallFile(path, tooSmall, &size, &count), 0);
}

// Other readers may share the file; a writer that shares nothing makes the read fail at once
// rather than wait for it.
TEST_F(SettingsFileTest, ReadSmallFileSharesOnlyWithReaders) {
  const std::string path = Write("RepFileChkVal=shared");
  std::vector<char> buffer(kSmallFileBufferSize);
  uint64_t size = 0;
  uint32_t count = 0;
  {
    // This reader lives in its own block so that it is closed before the writer below asks to
    // share with no one; while it was open, that request would conflict with it.
    plat::File reader;
    ASSERT_EQ(plat::OpenFile(plat::GbkToWide(path), plat::Access::kRead, plat::Share::kRead,
                             plat::Disposition::kOpenExisting, &reader),
              plat::FileError::kNone);
    EXPECT_EQ(ReadSmallFile(path, buffer, &size, &count), 1);
  }
  plat::File writer;
  ASSERT_EQ(plat::OpenFile(plat::GbkToWide(path), plat::Access::kWrite, plat::Share::kNone,
                           plat::Disposition::kOpenExisting, &writer),
            plat::FileError::kNone);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadSmallFile(path, buffer, &size, &count), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

}  // namespace
