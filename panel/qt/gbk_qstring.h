#pragma once
#include <QString>
#include <string>
#include <string_view>

// GBK texts of the core to and from what Qt shows.
namespace panel_qt {

// A GBK text as it is, e.g. a caption or a control text.
QString FromGbk(std::string_view gbk);
// A GBK text for a multi-line control: it ends at the first NUL as a window text does, and CR LF,
// a lone CR and a lone LF each become one line break.
QString LinesFromGbk(std::string_view gbk);
// The reverse of LinesFromGbk: line breaks become CR LF; a character GBK lacks becomes "?".
std::string LinesToGbk(const QString& text);

}  // namespace panel_qt
