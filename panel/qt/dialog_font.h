#pragma once
#include <QFont>

namespace panel_qt {

// "宋体" 9 pt, the font of both dialog templates. Where SimSun is missing, AR PL UMing stands in:
// a Song face with SimSun's own cell at 9 pt (12 px line, 6 px letters). Noto Serif CJK comes
// last; its line is 17 px, so the labels grow to fit it (see BuildFromTemplate).
QFont DialogFont();
// The title above the lists: the same face at 22 pixels, normal weight.
QFont TitleFont();

}  // namespace panel_qt
