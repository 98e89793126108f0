#include "config/list_input_text.h"

#include <algorithm>
#include <vector>

#include "platform/code_page.h"

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. False for anything
// else, so GBK bytes are almost never mistaken for it.
bool DecodeUtf8(std::string_view bytes, std::vector<char32_t>* characters) {
  characters->clear();
  characters->reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    size_t length;
    char32_t c;
    if (lead < 0x80) {
      characters->push_back(lead);
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      c = lead & 0x07;
    } else {
      return false;
    }
    if (bytes.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const unsigned char trail = static_cast<unsigned char>(bytes[i + k]);
      if ((trail & 0xC0) != 0x80) return false;
      c = (c << 6) | (trail & 0x3F);
    }
    if ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
        (c >= 0xD800 && c <= 0xDFFF)) {
      return false;
    }
    characters->push_back(c);
    i += length;
  }
  return true;
}

void AppendUtf16(char32_t c, std::u16string* wide) {
  if (c < 0x10000) {
    wide->push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    wide->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    wide->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

std::u16string ToUtf16(const char32_t* begin, const char32_t* end) {
  std::u16string wide;
  wide.reserve(static_cast<size_t>(end - begin));
  for (const char32_t* c = begin; c != end; ++c) AppendUtf16(*c, &wide);
  return wide;
}

// The converter writes "?" for a character it lacks, so a run converts faithfully exactly when
// it has as many "?" after as before.
bool ConvertsFaithfully(const char32_t* begin, const char32_t* end, std::string* gbk) {
  *gbk = plat::WideToGbk(ToUtf16(begin, end));
  return std::count(gbk->begin(), gbk->end(), '?') == std::count(begin, end, U'?');
}

}  // namespace

bool ListInputToGbk(std::string_view bytes, std::string* gbk, ListInputProblem* problem) {
  std::string_view text = bytes;
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::vector<char32_t> characters;
  if (!DecodeUtf8(text, &characters)) {
    *gbk = std::string(bytes);
    return true;
  }
  const char32_t* begin = characters.data();
  const char32_t* end = begin + characters.size();
  if (ConvertsFaithfully(begin, end, gbk)) return true;

  // Only a refusal needs the place: found in blocks, then character by character. `gbk` keeps
  // the text with "?" for what GBK lacks, good enough to show a name.
  constexpr size_t kBlock = 4096;
  std::string piece;
  for (const char32_t* block = begin; block != end;) {
    const char32_t* blockEnd = block + std::min<size_t>(kBlock, static_cast<size_t>(end - block));
    if (!ConvertsFaithfully(block, blockEnd, &piece)) {
      for (const char32_t* c = block; c != blockEnd; ++c) {
        if (!ConvertsFaithfully(c, c + 1, &piece)) {
          problem->character = *c;
          problem->line = static_cast<size_t>(std::count(begin, c, U'\n')) + 1;
          return false;
        }
      }
    }
    block = blockEnd;
  }
  // Unreachable unless a block boundary changed the conversion; the whole text still failed.
  problem->character = U'?';
  problem->line = 0;
  return false;
}
