#include <QApplication>

#include "panel/panel_controller.h"
#include "panel/qt/app_icon.h"
#include "panel/qt/panel_dialog.h"
#include "panel/qt/qt_translations.h"
#include "platform/clock.h"
#include "platform/system_log.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // The locale's name only (zh_CN under zh_CN.GBK too); the panel's own texts are Chinese anyway.
  panel_qt::InstallQtTranslations(application, QLocale::system());
  // Message boxes and the folder chooser carry the icon too.
  QApplication::setWindowIcon(panel_qt::ApplicationIcon());
  PanelDialog dialog;
  PanelController controller(dialog, plat::SystemClock(), plat::SystemLogSink());
  dialog.SetCommands(&controller);
  dialog.Run();
  return 0;
}
