#include "common/md5.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// The chaining words, preset to the starting values that MD5 fixes. Each message needs a fresh
// state, since CompressBlocks continues from whatever it finds here.
struct Md5State {
  uint32_t a = 0x67452301;
  uint32_t b = 0xefcdab89;
  uint32_t c = 0x98badcfe;
  uint32_t d = 0x10325476;
};

// Each byte is widened before its shift: as a plain int, a p[3] of 0x80 or more would be shifted
// into the sign bit. The bytes 01 02 03 04 give 0x04030201.
inline uint32_t LoadLittleEndian32(const unsigned char* p) {
  // Composed byte by byte so the result does not depend on the host's byte order; compilers
  // turn it into a single load on little-endian targets.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// n must lie in 1..31, because at 0 the right shift would be by 32, which is undefined for a
// 32-bit value. The steps below pass 4 to 23.
inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The round functions in the forms with the shortest dependency chains: F and G need one
// fewer operation than the textbook forms, and G's two halves can be added because they never
// share a set bit.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) (((x) & (z)) + ((y) & ~(z)))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// Callers rotate the argument order (a b c d, then d a b c) instead of moving the words, so four
// steps update each word once. It expands to two statements and brings its own semicolons, so it
// cannot be the body of an unbraced if.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
  (a) += f((b), (c), (d)) + (x) + (t);   \
  (a) = RotateLeft((a), (s)) + (b);

// Straight-line: the 64 steps unrolled keep the four state words in registers and let the
// compiler schedule across steps.
void CompressBlocks(Md5State* state, const unsigned char* data, size_t blocks) {
  uint32_t a = state->a;
  uint32_t b = state->b;
  uint32_t c = state->c;
  uint32_t d = state->d;
  // With no blocks the state goes back as it came, which is what happens in Md5Hex's first call
  // for a message under 64 bytes.
  for (; blocks != 0; --blocks, data += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLittleEndian32(data + 4 * i);
    // The words as they were before this block are added back after its 64 steps; without that the
    // steps could be undone from the result.
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

    // Each round of 16 steps reads every message word once, in its own order: word i, then 1+5i,
    // 5+3i and 7i, modulo 16. In the second round i = 3 gives 16, so word 0. The order, constants
    // and shift counts belong to the algorithm; a change makes the digests differ from those of
    // other MD5 tools.
    MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7)
    MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12)
    MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17)
    MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22)
    MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7)
    MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12)
    MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17)
    MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22)
    MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7)
    MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12)
    MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17)
    MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22)
    MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7)
    MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12)
    MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17)
    MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22)

    MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562, 5)
    MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340, 9)
    MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51, 14)
    MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20)
    MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105d, 5)
    MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9)
    MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14)
    MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20)
    MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5)
    MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6, 9)
    MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14)
    MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14ed, 20)
    MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5)
    MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9)
    MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9, 14)
    MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20)

    MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4)
    MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11)
    MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16)
    MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23)
    MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4)
    MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11)
    MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16)
    MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23)
    MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4)
    MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11)
    MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16)
    MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23)
    MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4)
    MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11)
    MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16)
    MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23)

    MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6)
    MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10)
    MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15)
    MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21)
    MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6)
    MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10)
    MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15)
    MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21)
    MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6)
    MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10)
    MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15)
    MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21)
    MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6)
    MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10)
    MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15)
    MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21)

    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  state->a = a;
  state->b = b;
  state->c = c;
  state->d = d;
}

#undef MD5_STEP
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

// Writes exactly 8 characters and no terminator. The lowest byte comes first but the high digit
// leads within a byte, so 0x67452301 gives "01234567".
void WriteWordHex(uint32_t word, char* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 4; ++i) {
    const unsigned byte = (word >> (8 * i)) & 0xff;
    out[2 * i] = kDigits[byte >> 4];
    out[2 * i + 1] = kDigits[byte & 0x0f];
  }
}

void Keep(const Md5State& state, uint32_t* words) {
  words[0] = state.a;
  words[1] = state.b;
  words[2] = state.c;
  words[3] = state.d;
}

}  // namespace

void Md5::Update(std::string_view bytes) {
  Md5State state{state_[0], state_[1], state_[2], state_[3]};
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t size = bytes.size();
  size_t held = static_cast<size_t>(size_ % 64);
  size_ += size;
  if (held != 0) {
    const size_t taken = std::min<size_t>(64 - held, size);
    std::memcpy(block_ + held, data, taken);
    data += taken;
    size -= taken;
    held += taken;
    if (held < 64) return Keep(state, state_);
    CompressBlocks(&state, block_, 1);
  }
  CompressBlocks(&state, data, size / 64);
  std::memcpy(block_, data + size / 64 * 64, size % 64);
  Keep(state, state_);
}

std::string Md5::Hex() {
  Md5State state{state_[0], state_[1], state_[2], state_[3]};
  // The rest of the message, the 0x80 marker, zero fill and the 64-bit bit count take one or
  // two more blocks.
  unsigned char tail[128] = {};
  const size_t rest = static_cast<size_t>(size_ % 64);
  std::memcpy(tail, block_, rest);
  tail[rest] = 0x80;
  const size_t tailSize = rest < 56 ? 64 : 128;
  const uint64_t bitCount = size_ * 8;
  for (int i = 0; i < 8; ++i) {
    tail[tailSize - 8 + i] = static_cast<unsigned char>(bitCount >> (8 * i));
  }
  CompressBlocks(&state, tail, tailSize / 64);

  std::string hex(32, '\0');
  WriteWordHex(state.a, &hex[0]);
  WriteWordHex(state.b, &hex[8]);
  WriteWordHex(state.c, &hex[16]);
  WriteWordHex(state.d, &hex[24]);
  return hex;
}

std::string Md5Hex(std::string_view bytes) {
  Md5 md5;
  md5.Update(bytes);
  return md5.Hex();
}
