/*
 * Sets up one serif face for the whole dialog and gives it two sizes. Text is sized in points and
 * follows the screen's DPI; the title is sized in pixels and does not.
 */
#include "panel/qt/dialog_font.h"

#include <QStringList>

namespace panel_qt {
namespace {

QFont SongFace() {
  QFont font;
  font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("AR PL UMing CN"),
                    QStringLiteral("Noto Serif CJK SC")});
  font.setStyleHint(QFont::Serif);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  return font;
}

}  // namespace

QFont DialogFont() {
  QFont font = SongFace();
  font.setPointSize(9);
  return font;
}

QFont TitleFont() {
  QFont font = SongFace();
  font.setPixelSize(22);
  return font;
}

}  // namespace panel_qt
