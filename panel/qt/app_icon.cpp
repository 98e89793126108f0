/*
 * Draws the application's icon as vector shapes, once for each of five sizes, and bundles the
 * pixmaps into one QIcon. The shapes are painted back to front: page, text lines, shield, check
 * mark.
 */
#include "panel/qt/app_icon.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace panel_qt {
namespace {

// A script page guarded by a green shield with a check mark, drawn on a 64-unit grid.
QPixmap DrawIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // Pen widths shrink along with the coordinates: at 16 pixels the factor is 0.25, so the check
  // mark's 4-unit stroke becomes 1 pixel wide.
  painter.scale(size / 64.0, size / 64.0);

  painter.setPen(QPen(QColor(0x30, 0x40, 0x60), 2.5));
  painter.setBrush(QColor(0xF4, 0xF6, 0xFA));
  QPainterPath page;
  page.moveTo(8, 4);
  page.lineTo(36, 4);
  page.lineTo(48, 16);
  page.lineTo(48, 56);
  page.lineTo(8, 56);
  page.closeSubpath();
  painter.drawPath(page);
  painter.drawLine(QPointF(36, 4), QPointF(36, 16));
  painter.drawLine(QPointF(36, 16), QPointF(48, 16));

  painter.setPen(QPen(QColor(0x3A, 0x6E, 0xC8), 3, Qt::SolidLine, Qt::RoundCap));
  // The middle line ends at x = 34 and the other two at 40, like text of uneven length.
  for (int y : {22, 30, 38}) painter.drawLine(QPointF(15, y), QPointF(y == 30 ? 34 : 40, y));

  QPainterPath shield;
  shield.moveTo(44, 28);
  shield.cubicTo(50, 32, 56, 32, 61, 31);
  shield.lineTo(61, 44);
  shield.cubicTo(61, 53, 54, 58, 44, 62);
  shield.cubicTo(34, 58, 27, 53, 27, 44);
  shield.lineTo(27, 31);
  shield.cubicTo(32, 32, 38, 32, 44, 28);
  painter.setPen(QPen(QColor(0x1B, 0x5E, 0x20), 2));
  painter.setBrush(QColor(0x2E, 0x9D, 0x44));
  painter.drawPath(shield);

  painter.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // The shield's green brush is still set, and drawPath would fill the open check mark as a
  // triangle.
  painter.setBrush(Qt::NoBrush);
  QPainterPath check;
  check.moveTo(36, 44);
  check.lineTo(42, 50);
  check.lineTo(52, 38);
  painter.drawPath(check);
  return pixmap;
}

}  // namespace

QIcon ApplicationIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64}) icon.addPixmap(DrawIcon(size));
  return icon;
}

}  // namespace panel_qt
