#include "common/gbk_text.h"

size_t GbkCharLength(std::string_view text, size_t i) {
  if (IsGbkLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) return 2;
  return 1;
}

size_t GbkFindLast(std::string_view text, char c) {
  size_t found = std::string_view::npos;
  for (size_t i = 0; i < text.size(); i += GbkCharLength(text, i)) {
    if (text[i] == c) found = i;
  }
  return found;
}

void RemoveAll(std::string* text, std::string_view what) {
  if (what.empty()) return;
  std::string out;
  out.reserve(text->size());
  std::string_view in = *text;
  size_t i = 0;
  while (i < in.size()) {
    if (in.compare(i, what.size(), what) == 0) {
      i += what.size();
      continue;
    }
    size_t len = GbkCharLength(in, i);
    out.append(in.substr(i, len));
    i += len;
  }
  *text = std::move(out);
}

void CollapseDoubledBackslashes(std::string* text) {
  std::string out;
  out.reserve(text->size());
  std::string_view in = *text;
  size_t i = 0;
  while (i < in.size()) {
    if (in[i] == '\\' && i + 1 < in.size() && in[i + 1] == '\\') {
      out.push_back('\\');
      i += 2;
      continue;
    }
    size_t len = GbkCharLength(in, i);
    out.append(in.substr(i, len));
    i += len;
  }
  *text = std::move(out);
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}
