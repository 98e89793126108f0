#pragma once
#include <QLocale>

class QCoreApplication;
class QTranslator;

namespace panel_qt {

// Installs Qt's own translations for `locale` (the folder chooser, the edits' menus, standard
// buttons) from Qt's translations directory; the translator belongs to `application`. Null when
// there are none for it, which leaves those texts in English.
QTranslator* InstallQtTranslations(QCoreApplication& application, const QLocale& locale);

}  // namespace panel_qt
