#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Base64 of RFC 4648, standard alphabet, "=" padding, no line breaks. Results: 1 success, 0
// failure with an empty output.
int Base64Encode(std::string_view bytes, std::string* text);
int Base64Decode(std::string_view text, std::string* bytes);
// Base64Decode of a text given in pieces, for a text too long to hold beside its bytes: the
// same result, decoded as the pieces come.
class Base64Decoder {
 public:
  // Decodes into `bytes`, emptied first.
  explicit Base64Decoder(std::string* bytes);
  // Room for the bytes of a text of this length (optional).
  void Reserve(size_t textLength);
  void Append(std::string_view piece);
  // After the last piece: Base64Decode's result for the pieces end to end.
  int Finish();

 private:
  std::string* bytes_;
  size_t textLength_ = 0;
  unsigned char carry_[4] = {};  // the start of a group a piece ended in
  size_t carried_ = 0;
  bool stopped_ = false;  // a character outside the alphabet was met: the rest is ignored
};
// Room to reserve for the decoded bytes of `text` (decoding stops at the first character
// outside the alphabet).
size_t Base64DecodedSize(std::string_view text);
