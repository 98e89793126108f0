// Base64 of the content list's lines: a decode of any text never crashes, the piecewise
// decoder agrees with the whole-text one however the text is cut, and encode/decode round-trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t cut = data[0] % (size);  // where the text is split for the piecewise decoder
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string whole;
  const int wholeResult = Base64Decode(text, &whole);
  std::string pieces;
  Base64Decoder decoder(&pieces);
  decoder.Append(text.substr(0, std::min(cut, text.size())));
  if (cut < text.size()) decoder.Append(text.substr(cut));
  if (decoder.Finish() != wholeResult || pieces != whole) std::abort();

  // An empty byte string has no encoding (result 0), as the list files never hold one.
  std::string encoded;
  if (Base64Encode(text, &encoded) != (text.empty() ? 0 : 1)) std::abort();
  if (text.empty()) return 0;
  std::string back;
  if (Base64Decode(encoded, &back) != 1 || back != text) std::abort();
  return 0;
}
