#pragma once
#include <QDialog>

namespace panel_qt {

// The About box: icon, version line and an OK button; nothing else.
class AboutDialog : public QDialog {
 public:
  explicit AboutDialog(QWidget* parent);
};

}  // namespace panel_qt
