#include "common/md5.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Md5Case {
  std::string input;
  const char* hex;
};

void ExpectDigests(const std::vector<Md5Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(Md5Hex(c.input), c.hex) << "input of " << c.input.size() << " bytes";
  }
}

TEST(Md5HexTest, TestSuiteOfTheStandard) {
  ExpectDigests({
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890"
       "1234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  });
}

// Lengths where the marker byte and the bit count move into a second padding block, and inputs
// spanning several blocks; values from Python's hashlib.md5.
TEST(Md5HexTest, PaddingBoundariesAndManyBlocks) {
  ExpectDigests({
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
      {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
      {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
      {std::string(119, 'a'), "8a7bd0732ed6a28ce75f6dabc90e1613"},
      {std::string(120, 'a'), "5f61c0ccad4cac44c75ff505e1f1e537"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
  });
}

// Bytes with the high bit set and zero bytes are message bytes like any other.
TEST(Md5HexTest, EveryByteValue) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(Md5Hex(all), "e2c865db4162bed963bfaa9ef6ac18f0");
}

// Pieces of every length across the block boundaries give the hash of the whole.
TEST(Md5HexTest, PiecesHashAsTheWhole) {
  std::string all;
  for (int i = 0; i < 1000; ++i) all.push_back(static_cast<char>(i * 7));
  for (const size_t piece : {1u, 3u, 55u, 63u, 64u, 65u, 127u, 999u}) {
    SCOPED_TRACE(piece);
    Md5 md5;
    for (size_t at = 0; at < all.size(); at += piece) md5.Update(std::string_view(all).substr(at, piece));
    EXPECT_EQ(md5.Hex(), Md5Hex(all));
  }
}

}  // namespace
