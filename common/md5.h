#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// MD5 (RFC 1321) of the bytes as 32 lower-case hexadecimal digits.
std::string Md5Hex(std::string_view bytes);

// The same for bytes that come in pieces, so a file of any size is hashed in bounded memory.
class Md5 {
 public:
  void Update(std::string_view bytes);
  std::string Hex();  // once, after the last Update

 private:
  uint32_t state_[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  uint64_t size_ = 0;
  unsigned char block_[64] = {};
};
