#pragma once
#include <QString>
#include <vector>

#include "panel/dialog_template.h"

class QDialog;
class QIcon;
class QWidget;

namespace panel_qt {

using panel_template::ControlTemplate;
using panel_template::DialogTemplate;

// The object name of a template control: its ID in decimal, or for a control without one its
// kind and its y position ("label34", "icon17").
QString ControlName(const ControlTemplate& control);

// Gives `dialog` the dialog font, the template's caption and client size, and creates the
// template's controls at their positions, in template order (which is also the tab order).
// Returns the controls in template order.
std::vector<QWidget*> BuildFromTemplate(QDialog* dialog, const DialogTemplate& dialogTemplate,
                                        const QIcon& icon);

}  // namespace panel_qt
