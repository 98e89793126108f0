#include "common/base64.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

// Every text and byte string the codec takes or gives stays below 100 MiB.
constexpr size_t kLengthLimit = 104857600;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// One table per position in a group of four characters, each holding the character's 6-bit
// value already shifted into place, so a group decodes with four loads and three ORs. A byte
// outside the alphabet carries a bit no valid group can have, and one test per group finds it.
constexpr uint32_t kOutside = 0x80000000u;
using DecodeTables = std::array<std::array<uint32_t, 256>, 4>;

constexpr DecodeTables MakeDecodeTables() {
  DecodeTables tables{};
  for (auto& table : tables) table.fill(kOutside);
  for (uint32_t value = 0; value < 64; ++value) {
    const auto c = static_cast<unsigned char>(kAlphabet[value]);
    for (int position = 0; position < 4; ++position) {
      tables[position][c] = value << (18 - 6 * position);
    }
  }
  return tables;
}

constexpr DecodeTables kDecode = MakeDecodeTables();

bool InAlphabet(unsigned char c) { return kDecode[3][c] != kOutside; }

size_t AlphabetPrefixLength(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && InAlphabet(static_cast<unsigned char>(text[n]))) ++n;
  return n;
}

}  // namespace

int Base64Encode(std::string_view bytes, std::string* text) {
  if (text == nullptr) return 0;
  text->clear();
  const size_t n = bytes.size();
  if (n < 1 || n >= kLengthLimit) return 0;
  const size_t encodedLength = 4 * ((n + 2) / 3);
  if (encodedLength >= kLengthLimit) return 0;

  text->resize(encodedLength);
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* out = text->data();
  size_t i = 0;
  for (; i + 3 <= n; i += 3, out += 4) {
    const uint32_t group = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
    out[0] = kAlphabet[group >> 18];
    out[1] = kAlphabet[(group >> 12) & 63];
    out[2] = kAlphabet[(group >> 6) & 63];
    out[3] = kAlphabet[group & 63];
  }
  if (const size_t rest = n - i; rest != 0) {
    const uint32_t group = uint32_t{in[i]} << 16 | (rest == 2 ? uint32_t{in[i + 1]} << 8 : 0);
    out[0] = kAlphabet[group >> 18];
    out[1] = kAlphabet[(group >> 12) & 63];
    out[2] = rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    out[3] = '=';
  }
  return 1;
}

size_t Base64DecodedSize(std::string_view text) {
  return (AlphabetPrefixLength(text) + 3) / 4 * 3 + 1;
}

Base64Decoder::Base64Decoder(std::string* bytes) : bytes_(bytes) { bytes_->clear(); }

void Base64Decoder::Reserve(size_t textLength) {
  // For a text below the limit the room it calls for is always within the limit too.
  if (textLength < kLengthLimit) bytes_->reserve(textLength / 4 * 3 + 3);
}

void Base64Decoder::Append(std::string_view piece) {
  textLength_ += piece.size();
  if (stopped_) return;
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  const unsigned char* const end = p + piece.size();
  // First the group the last piece ended in.
  while (carried_ != 0 && carried_ < 4 && p < end) {
    if (!InAlphabet(*p)) {
      stopped_ = true;
      return;
    }
    carry_[carried_++] = *p++;
  }
  if (carried_ == 4) {
    const uint32_t group =
        kDecode[0][carry_[0]] | kDecode[1][carry_[1]] | kDecode[2][carry_[2]] | kDecode[3][carry_[3]];
    const char out[3] = {static_cast<char>(group >> 16), static_cast<char>(group >> 8),
                         static_cast<char>(group)};
    bytes_->append(out, 3);
    carried_ = 0;
  }
  if (carried_ != 0) return;  // the piece ended inside that group

  // Groups are decoded into a small buffer that stays in cache and appended in pieces, which
  // spares zero-filling the whole output first.
  constexpr size_t kChunkGroups = 4096;
  char chunk[kChunkGroups * 3];
  for (;;) {
    const size_t groups = std::min(static_cast<size_t>(end - p) / 4, kChunkGroups);
    char* out = chunk;
    size_t done = 0;
    for (; done < groups; ++done, p += 4, out += 3) {
      const uint32_t group =
          kDecode[0][p[0]] | kDecode[1][p[1]] | kDecode[2][p[2]] | kDecode[3][p[3]];
      if (group & kOutside) break;
      out[0] = static_cast<char>(group >> 16);
      out[1] = static_cast<char>(group >> 8);
      out[2] = static_cast<char>(group);
    }
    bytes_->append(chunk, static_cast<size_t>(out - chunk));
    if (done < kChunkGroups) break;
  }
  // Fewer than four alphabet characters are left before the end or the first other byte.
  for (; p < end && carried_ < 4; ++p) {
    if (!InAlphabet(*p)) {
      stopped_ = true;
      break;
    }
    carry_[carried_++] = *p;
  }
}

int Base64Decoder::Finish() {
  uint32_t group = 0;
  for (size_t k = 0; k < carried_; ++k) group |= kDecode[k][carry_[k]];
  if (carried_ >= 2) bytes_->push_back(static_cast<char>(group >> 16));
  if (carried_ >= 3) bytes_->push_back(static_cast<char>(group >> 8));
  carried_ = 0;
  if (textLength_ < 1 || textLength_ >= kLengthLimit || bytes_->empty() ||
      bytes_->size() >= kLengthLimit) {
    bytes_->clear();
    return 0;
  }
  return 1;
}

int Base64Decode(std::string_view text, std::string* bytes) {
  if (bytes == nullptr) return 0;
  bytes->clear();
  if (text.empty() || text.size() >= kLengthLimit) return 0;
  Base64Decoder decoder(bytes);
  decoder.Reserve(text.size());
  decoder.Append(text);
  return decoder.Finish();
}
