#include "monitor/services/service_console.h"

// A GBK trail byte is never CR or LF, so the text splits byte by byte.
std::string AsWholeLines(std::string_view gbk) {
  std::string lines;
  lines.reserve(gbk.size() + 1);
  size_t start = 0;
  while (start < gbk.size()) {
    const size_t end = gbk.find_first_of("\r\n", start);
    const size_t stop = end == std::string_view::npos ? gbk.size() : end;
    if (stop > start) {
      lines.append(gbk.substr(start, stop - start));
      lines.push_back('\n');
    }
    start = stop + 1;
  }
  return lines;
}

void ServiceConsole::Write(std::string_view gbk) {
  const std::string lines = AsWholeLines(gbk);
  if (!lines.empty()) inner_.Write(lines);
}

void ServiceConsole::WriteError(std::string_view gbk) {
  const std::string lines = AsWholeLines(gbk);
  if (!lines.empty()) inner_.WriteError(lines);
}
