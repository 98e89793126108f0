/*
 * Turns a dialog template into live Qt widgets at fixed pixel positions. BuildFromTemplate sets
 * the font first, derives the dialog units from it, sizes the dialog, then makes, names and places
 * one widget per template entry. The names from ControlName are how other code finds the widgets
 * afterwards. The dialog is the parent of every widget and so deletes them; the returned vector
 * lists them in template order and owns nothing.
 */
#include "panel/qt/template_layout.h"

#include <QDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>

#include "panel/qt/dialog_font.h"
#include "panel/qt/dialog_units.h"
#include "panel/qt/gbk_qstring.h"

namespace panel_qt {
namespace {

using panel_template::ControlKind;
using panel_template::kNoControlId;
namespace style = panel_template::style;

bool Has(const ControlTemplate& control, uint32_t styleBit) {
  return (control.styles & styleBit) != 0;
}

QWidget* MakeButton(const ControlTemplate& control, QDialog* dialog) {
  auto* button = new QPushButton(FromGbk(control.text), dialog);
  // As in a Windows dialog, a focused push button takes the default role while it has focus.
  button->setAutoDefault(true);
  // Sets the button that Enter presses while no other button has the focus.
  button->setDefault(control.kind == ControlKind::kDefaultButton);
  return button;
}

QWidget* MakeEdit(const ControlTemplate& control, QDialog* dialog) {
  auto* edit = new QPlainTextEdit(dialog);
  edit->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Tab moves between controls as in a dialog; Enter stays in the edit (want-return).
  edit->setTabChangesFocus(true);
  // The style bit decides between a permanent bar and none; the bars do not come and go with the
  // text.
  edit->setHorizontalScrollBarPolicy(Has(control, style::kHScroll) ? Qt::ScrollBarAlwaysOn
                                                                   : Qt::ScrollBarAlwaysOff);
  edit->setVerticalScrollBarPolicy(Has(control, style::kVScroll) ? Qt::ScrollBarAlwaysOn
                                                                 : Qt::ScrollBarAlwaysOff);
  if (!Has(control, style::kBorder)) edit->setFrameShape(QFrame::NoFrame);
  return edit;
}

QWidget* MakeLabel(const ControlTemplate& control, QDialog* dialog) {
  auto* label = new QLabel(dialog);
  label->setTextFormat(Qt::PlainText);
  label->setText(FromGbk(control.text));
  // Aligned to the top, so the text stays in place when BuildFromTemplate makes the label taller.
  label->setAlignment((control.kind == ControlKind::kCentredLabel ? Qt::AlignHCenter
                                                                   : Qt::AlignLeft) |
                      Qt::AlignTop);
  return label;
}

QWidget* MakeIcon(const QRect& rect, const QIcon& icon, QDialog* dialog) {
  auto* label = new QLabel(dialog);
  // The pixmap is square and takes the shorter side, so it fits whatever shape the rectangle has.
  int side = std::min(rect.width(), rect.height());
  label->setPixmap(icon.pixmap(side, side));
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

}  // namespace

// A control without an ID is named by its kind and template y, so a label at y = 34 becomes
// "label34". TieLabelsToEdits relies on such names and skips a label it cannot find, so moving one
// in the template silently unties it. Two such labels at the same y would share a name.
QString ControlName(const ControlTemplate& control) {
  if (control.id != kNoControlId) return QString::number(control.id);
  const char* kind = control.kind == ControlKind::kIcon ? "icon" : "label";
  return QString::fromLatin1(kind) + QString::number(control.y);
}

std::vector<QWidget*> BuildFromTemplate(QDialog* dialog, const DialogTemplate& dialogTemplate,
                                        const QIcon& icon) {
  // Must come first: the units below and the label metrics are both taken from this font.
  dialog->setFont(DialogFont());
  dialog->setWindowTitle(FromGbk(dialogTemplate.caption));
  // QFontInfo gives the size in pixels of the font actually used, which a QFont set in points does
  // not hold. At 96 dpi, 9 pt is 12 pixels, so the units are 6 x 12.
  DialogBaseUnits units = SongBaseUnits(QFontInfo(dialog->font()).pixelSize());
  QRect client = DialogUnitsToPixels(0, 0, dialogTemplate.width, dialogTemplate.height, units);
  dialog->resize(client.size());

  std::vector<QWidget*> controls;
  QWidget* previousTabStop = nullptr;
  for (const ControlTemplate& control : dialogTemplate.controls) {
    QRect rect = DialogUnitsToPixels(control.x, control.y, control.width, control.height, units);
    QWidget* widget = nullptr;
    switch (control.kind) {
      case ControlKind::kDefaultButton:
      case ControlKind::kButton:
        widget = MakeButton(control, dialog);
        break;
      case ControlKind::kEdit:
        widget = MakeEdit(control, dialog);
        break;
      case ControlKind::kLeftLabel:
      case ControlKind::kCentredLabel:
        widget = MakeLabel(control, dialog);
        break;
      case ControlKind::kIcon:
        widget = MakeIcon(rect, icon, dialog);
        break;
    }
    // The template y is used for the name, so the pixel rectangle plays no part in it.
    widget->setObjectName(ControlName(control));
    // A face whose line or ink is taller than SimSun's would lose the bottom of its glyphs in a
    // label one SimSun line high; the gap above the next control takes the difference.
    if (control.kind == ControlKind::kLeftLabel || control.kind == ControlKind::kCentredLabel) {
      QFontMetrics metrics(dialog->font());
      QString text = FromGbk(control.text);
      // The ink may reach below the face's descent (AR PL UMing's brackets do, by a pixel).
      int inkBottom = metrics.ascent() + metrics.tightBoundingRect(text).bottom() + 1;
      // The top edge stays and the label grows downwards. A 12-pixel label with a 17-pixel line
      // becomes 17 high, and a shorter face leaves it at 12.
      rect.setHeight(std::max({rect.height(), metrics.size(0, text).height(), inkBottom}));
    }
    widget->setGeometry(rect);
    if (Has(control, style::kTabStop)) {
      widget->setFocusPolicy(Qt::StrongFocus);
      // Chains each tab stop to the one before it, so Tab follows the template's order and passes
      // over everything in between.
      if (previousTabStop) QWidget::setTabOrder(previousTabStop, widget);
      previousTabStop = widget;
    } else {
      // Without the style bit a control takes no focus from a click either, whatever its Qt class
      // would allow by default.
      widget->setFocusPolicy(Qt::NoFocus);
    }
    controls.push_back(widget);
  }
  return controls;
}

}  // namespace panel_qt
