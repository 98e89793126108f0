#pragma once
#include <QIcon>

namespace panel_qt {

// The application's icon, drawn at run time so the repository holds no image files.
QIcon ApplicationIcon();

}  // namespace panel_qt
