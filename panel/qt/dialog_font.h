#pragma once
#include <QFont>

namespace panel_qt {

// "宋体" 9 pt, the font of both dialog templates; where SimSun is missing the Noto serif CJK
// face stands in, so the Chinese texts never fall back to boxes.
QFont DialogFont();
// The title above the lists: the same face at 22 pixels, normal weight.
QFont TitleFont();

}  // namespace panel_qt
