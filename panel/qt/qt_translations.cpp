#include "panel/qt/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace panel_qt {

QTranslator* InstallQtTranslations(QCoreApplication& application, const QLocale& locale) {
  // "qt" is the catalogue that pulls in qtbase and the other modules' files for the locale.
  auto* translator = new QTranslator(&application);
  if (!translator->load(locale, QStringLiteral("qt"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return nullptr;
  }
  QCoreApplication::installTranslator(translator);
  return translator;
}

}  // namespace panel_qt
