#pragma once

class QRect;

namespace panel_qt {

// The average character cell of a dialog font, as Windows measures it for dialog units.
struct DialogBaseUnits {
  int cx;
  int cy;
};

// a * b / c rounded to the nearest integer, halves away from zero; -1 when c is 0.
int MulDiv(int a, int b, int c);

// The units SimSun gives at `pixelSize` pixels per em: its letters are half an em wide and its
// line is one em high (6 x 12 at 9 pt and 96 dpi). The dialogs use these whichever face renders,
// so a fallback face with a taller line cannot blow the dialog up past the screen.
DialogBaseUnits SongBaseUnits(int pixelSize);
// A rectangle in dialog units to pixels: x and width in quarters of cx, y and height in eighths
// of cy, each converted on its own as the dialog manager does.
QRect DialogUnitsToPixels(int x, int y, int width, int height, DialogBaseUnits units);

}  // namespace panel_qt
