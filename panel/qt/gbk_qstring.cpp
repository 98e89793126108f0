/*
 * Converts between GBK and QString, with UTF-16 as the step between, and translates line ends on
 * the way.
 */
#include "panel/qt/gbk_qstring.h"

#include "platform/code_page.h"

namespace panel_qt {

QString FromGbk(std::string_view gbk) {
  std::u16string wide = plat::GbkToWide(gbk);
  return QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
}

QString LinesFromGbk(std::string_view gbk) {
  gbk = gbk.substr(0, gbk.find('\0'));
  std::string lines;
  lines.reserve(gbk.size());
  // Working on single bytes cannot split a character, because the second byte of a GBK pair is
  // never CR, LF or NUL.
  for (size_t i = 0; i < gbk.size(); ++i) {
    if (gbk[i] == '\r') {
      lines += '\n';
      // Skips the LF of a pair, so "\r\r\n" yields two breaks, not three.
      if (i + 1 < gbk.size() && gbk[i + 1] == '\n') ++i;
    } else {
      lines += gbk[i];
    }
  }
  return FromGbk(lines);
}

std::string LinesToGbk(const QString& text) {
  std::u16string wide;
  wide.reserve(static_cast<size_t>(text.size()) + 16);
  for (QChar c : text) {
    if (c == u'\n') {
      wide += u"\r\n";
    } else {
      wide += c.unicode();
    }
  }
  return plat::WideToGbk(wide);
}

}  // namespace panel_qt
