/*
 * Converts dialog units to pixels with integer arithmetic that rounds as Windows does.
 */
#include "panel/qt/dialog_units.h"

#include <QRect>
#include <cstdint>

namespace panel_qt {

int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  int64_t product = static_cast<int64_t>(a) * b;
  bool negative = (product < 0) != (c < 0);
  uint64_t magnitude = product < 0 ? -static_cast<uint64_t>(product) : product;
  uint64_t divisor = c < 0 ? -static_cast<uint64_t>(static_cast<int64_t>(c)) : c;
  // Half the divisor is added to the magnitude, so 7 * 6 / 4 = 10.5 gives (42 + 2) / 4 = 11, and
  // -7 gives -11.
  uint64_t rounded = (magnitude + divisor / 2) / divisor;
  if (rounded > static_cast<uint64_t>(INT32_MAX)) return -1;  // as Windows reports overflow
  return negative ? -static_cast<int>(rounded) : static_cast<int>(rounded);
}

DialogBaseUnits SongBaseUnits(int pixelSize) { return {(pixelSize + 1) / 2, pixelSize}; }

// Edges can differ from a converted sum: with cx = 6, x = 1 and width = 1 give 2 + 2 = 4, while 2
// units give 3.
QRect DialogUnitsToPixels(int x, int y, int width, int height, DialogBaseUnits units) {
  return QRect(MulDiv(x, units.cx, 4), MulDiv(y, units.cy, 8), MulDiv(width, units.cx, 4),
               MulDiv(height, units.cy, 8));
}

}  // namespace panel_qt
