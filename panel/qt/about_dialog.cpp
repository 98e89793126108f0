/*
 * Builds a small fixed box from the About template and lets its one button accept the dialog.
 */
#include "panel/qt/about_dialog.h"

#include <QPushButton>

#include "panel/qt/app_icon.h"
#include "panel/dialog_template.h"
#include "panel/qt/template_layout.h"

namespace panel_qt {

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  QIcon icon = ApplicationIcon();
  setWindowIcon(icon);
  BuildFromTemplate(this, panel_template::AboutDialogTemplate(), icon);
  // Has to follow BuildFromTemplate, which sets the size that is frozen here.
  setFixedSize(size());
  // ControlName names a control after its ID, hence "1".
  auto* ok = findChild<QPushButton*>(QStringLiteral("1"));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace panel_qt
