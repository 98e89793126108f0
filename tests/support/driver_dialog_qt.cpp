/*
 * Wraps the real Qt panel dialog so the driver can click its buttons and reach its edits through
 * PanelView.
 */
#include <QApplication>
#include <QPushButton>

#include "panel/qt/panel_dialog.h"
#include "tests/support/driver_dialog.h"

namespace {

// The Qt dialog on whatever platform QT_QPA_PLATFORM names (offscreen in the tests).
class QtDriverDialog : public DriverDialog {
 public:
  QtDriverDialog(int& argc, char** argv) : application_(argc, argv) {}

  PanelView& View() override { return dialog_; }
  void Attach(PanelCommands* commands) override {
    dialog_.SetCommands(commands);
    dialog_.show();
  }
  // Buttons are found by object name, the decimal id: 1004 looks up "1004".
  void Click(int id) override { dialog_.findChild<QPushButton*>(QString::number(id))->click(); }
  void Accept() override { dialog_.accept(); }

 private:
  // Declared before the dialog because widgets need a living QApplication.
  QApplication application_;
  PanelDialog dialog_;
};

}  // namespace

std::unique_ptr<DriverDialog> MakeDriverDialog(int& argc, char** argv) {
  return std::make_unique<QtDriverDialog>(argc, argv);
}
