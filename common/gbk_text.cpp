/*
 * Scans and rewrites GBK byte strings. Apart from FoldAsciiBytes and TrimBlanks, the functions
 * step with GbkCharLength or build on ones that do, so they must start at a character's first
 * byte.
 */
#include "common/gbk_text.h"

// A lead byte at the very end counts as one byte, so callers never step past the text; `i` must be
// below its size.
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
    // Compared only where a character starts, so a match cannot begin at a trail byte.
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
  // The step is taken after the change, which is harmless: a small letter is one byte long too.
  for (size_t i = 0; i < out.size(); i += GbkCharLength(out, i)) {
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  }
  return out;
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && LowerAscii(a) == LowerAscii(b);
}

// One pass only halves a run: four backslashes become two, and the second pass makes them one.
std::string CollapsedPath(std::string path) {
  CollapseDoubledBackslashes(&path);
  CollapseDoubledBackslashes(&path);
  return path;
}

std::string FoldAsciiBytes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}
