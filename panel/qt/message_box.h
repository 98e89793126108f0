#pragma once
#include <QString>
#include <string_view>

#include "panel/panel_view.h"

class QWidget;

namespace panel_qt {

// The caption of every message box: the executable's file name without its extension.
QString ApplicationName();

// A modal message box owned by `owner` with the GBK text, the icon and the button set, with the
// Windows texts on the buttons. Closing the box counts as Cancel where there is one, as OK in an
// OK box; a Yes/No box cannot be closed or escaped, only answered.
MessageAnswer ShowMessageBox(QWidget* owner, std::string_view gbkText, MessageIcon icon,
                             MessageButtons buttons);

}  // namespace panel_qt
