#include "common/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

std::string Decoded(std::string_view text, int* result) {
  std::string bytes = "left over";
  *result = Base64Decode(text, &bytes);
  return bytes;
}

// Bytes of every value in an order that does not repeat with the 3-byte grouping.
std::string MixedBytes(size_t n) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
  return bytes;
}

TEST(Base64Test, VectorsOfTheStandard) {
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [bytes, text] : vectors) {
    std::string encoded;
    EXPECT_EQ(Base64Encode(bytes, &encoded), 1);
    EXPECT_EQ(encoded, text);
    int result = 0;
    EXPECT_EQ(Decoded(text, &result), bytes);
    EXPECT_EQ(result, 1);
  }
}

// A text decoded in pieces gives what the whole text gives, wherever it is cut: within a group,
// at a stop character, before the last partial group.
TEST(Base64Test, DecodedInPiecesAsWhole) {
  std::string long_text;
  Base64Encode(MixedBytes(20000), &long_text);
  const std::vector<std::string> texts = {
      "Zm9vYmFy", "Zm9vYg==", "Zm9vYmE", "Zm9v!YmFy", "Zg", "Z", "=", "Zm9vYm\nFy",
      long_text,  long_text + "Zm", long_text.substr(0, 12001) + "*" + long_text};
  for (const std::string& text : texts) {
    int wholeResult = 0;
    const std::string whole = Decoded(text, &wholeResult);
    const size_t step = text.size() > 100 ? 997 : 1;
    for (size_t cut = 0; cut <= text.size(); cut += step) {
      for (size_t second = cut; second <= text.size(); second += step) {
        std::string bytes = "left over";
        Base64Decoder decoder(&bytes);
        decoder.Reserve(text.size());
        decoder.Append(std::string_view(text).substr(0, cut));
        decoder.Append(std::string_view(text).substr(cut, second - cut));
        decoder.Append(std::string_view(text).substr(second));
        ASSERT_EQ(decoder.Finish(), wholeResult) << text.substr(0, 20) << " cut " << cut << ", " << second;
        ASSERT_EQ(bytes, whole) << text.substr(0, 20) << " cut " << cut << ", " << second;
      }
    }
  }
}

TEST(Base64Test, HighAndZeroBytesBothWays) {
  const std::string bytes = "\xff\xfe\xfd\x80\x00\x7f\xfb\xef"s;
  std::string encoded;
  ASSERT_EQ(Base64Encode(bytes, &encoded), 1);
  EXPECT_EQ(encoded, "//79gAB/++8=");
  int result = 0;
  const std::string decoded = Decoded(encoded, &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(decoded.size(), 8u);
  EXPECT_EQ(decoded, bytes);
}

TEST(Base64Test, EncodingEmptyInputFails) {
  std::string encoded = "left over";
  EXPECT_EQ(Base64Encode("", &encoded), 0);
  EXPECT_EQ(encoded, "");
}

// Lengths of every remainder, and lengths whose text ends right around the points where the
// decoder hands its work on in pieces; a stop marker follows so the rest is never read.
TEST(Base64Test, RoundTripsAcrossLengths) {
  std::vector<size_t> lengths;
  for (size_t n = 1; n <= 70; ++n) lengths.push_back(n);
  for (size_t around : {12288u, 24576u, 3u * 40000u}) {
    for (size_t n = around - 4; n <= around + 4; ++n) lengths.push_back(n);
  }
  for (size_t n : lengths) {
    const std::string bytes = MixedBytes(n);
    std::string encoded;
    ASSERT_EQ(Base64Encode(bytes, &encoded), 1) << n;
    EXPECT_EQ(encoded.size(), 4 * ((n + 2) / 3)) << n;
    int result = 0;
    EXPECT_EQ(Decoded(encoded + "\r\nQUJD", &result), bytes) << n;
    EXPECT_EQ(result, 1) << n;
  }
}

TEST(Base64Test, DecodingEndsAtTheFirstCharacterOutsideTheAlphabet) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Zm9vYg", "foob"},                  // padding is optional
      {"Zm9vYmFy\r\nZm9v", "foobar"},      // a line break ends the text
      {"Zm9vYmE=Zm9v", "fooba"},           // so does padding, whatever follows it
      {"Zm9v-_Zm9v", "foo"},               // the URL-safe characters are not in the alphabet
      {"Zm9v Zm9v", "foo"},                // nor is a space
      {"Zm9v\xb0\xa1Zm9v", "foo"},         // nor a byte of a GBK character
      {"Zm9vY", "foo"},                    // a single leftover character gives nothing
      {"Zh==", "f"},                       // leftover low bits are dropped unchecked
      {"AAAAAGEA", "\0\0\0\0a\0"s},        // zero bytes are kept
  };
  for (const auto& [text, bytes] : cases) {
    int result = 0;
    EXPECT_EQ(Decoded(text, &result), bytes) << text;
    EXPECT_EQ(result, 1) << text;
  }
}

TEST(Base64Test, DecodingNothingFails) {
  for (const std::string& text : {""s, "=Zm9v"s, "\r\nZm9v"s, " Zm9v"s, "Z"s, "Z==="s, "\0Zm9v"s}) {
    int result = 1;
    EXPECT_EQ(Decoded(text, &result), "") << text;
    EXPECT_EQ(result, 0) << text;
  }
}

TEST(Base64Test, DecodedSizeCountsTheAlphabetPrefix) {
  const std::vector<std::pair<std::string, size_t>> cases = {
      {"", 1},         {"Z", 4},          {"Zg==", 4},         {"Zm9v", 4},
      {"Zm9vY", 7},    {"Zm9vYmFy", 7},   {"Zm9v\r\nYmFy", 4}, {"=Zm9v", 1},
  };
  for (const auto& [text, size] : cases) EXPECT_EQ(Base64DecodedSize(text), size) << text;
}

// Texts and byte strings stay below 104,857,600: for encoding that bounds the output too.
TEST(Base64Test, LengthLimits) {
  // Both limits lie just below 104,857,600 characters of Base64 text. One buffer of that size
  // serves every input as a view of the length that sits on either side of a limit.
  const std::string buffer(104857600, 'A');
  const std::string_view all(buffer);

  std::string encoded;
  EXPECT_EQ(Base64Encode(all.substr(0, 78643197), &encoded), 1) << "the largest encodable input";
  EXPECT_EQ(encoded.size(), 104857596u);
  EXPECT_EQ(Base64Encode(all.substr(0, 78643198), &encoded), 0) << "its text would reach the limit";
  EXPECT_TRUE(encoded.empty());
  encoded.shrink_to_fit();

  std::string bytes;
  EXPECT_EQ(Base64Decode(all.substr(0, 104857599), &bytes), 1);
  EXPECT_EQ(bytes.size(), 78643199u);
  EXPECT_EQ(Base64Decode(all, &bytes), 0);
  EXPECT_TRUE(bytes.empty());
}

}  // namespace
