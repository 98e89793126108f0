// Qt's own texts (the folder chooser, the edits' menus, standard buttons) in the locale's
// language. CTest runs these under LANG=zh_CN.UTF-8 and LANG=zh_CN.GBK; elsewhere they skip.
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTranslator>
#include <memory>

#include "panel/qt/qt_translations.h"
#include "tests/panel/qt/qt_test_support.h"

namespace {

class QtTranslations : public ShownDialog {
 protected:
  // Both skips come before the translator is installed, so a machine without the locale or the Qt
  // catalogue skips instead of failing the ASSERT below. The translator goes in before the base
  // SetUp shows the dialog.
  void SetUp() override {
    if (QLocale::system().name() != QStringLiteral("zh_CN")) {
      GTEST_SKIP() << "needs a zh_CN locale (LANG=zh_CN.UTF-8)";
    }
    if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) +
                       QStringLiteral("/qtbase_zh_CN.qm"))) {
      GTEST_SKIP() << "Qt's translations are not installed (Debian qt6-translations-l10n)";
    }
    translator_ = panel_qt::InstallQtTranslations(*qApp, QLocale::system());
    ASSERT_NE(translator_, nullptr);
    ShownDialog::SetUp();
  }
  void TearDown() override {
    // All tests share one QApplication, so a translator left installed would change Qt's texts for
    // those that run later. TearDown also runs after a skip, when the pointer is still null.
    if (translator_) QCoreApplication::removeTranslator(translator_);
  }

 private:
  QTranslator* translator_ = nullptr;
};

// One character from U+4E00 to U+9FFF is enough, so a label that mixes Chinese with a Latin
// mnemonic passes. An empty text gives false and therefore fails the checks that use this.
bool HasHan(const QString& text) {
  for (QChar c : text) {
    if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF) return true;
  }
  return false;
}

// The texts are copied out while the chooser is open and judged after it has closed, so a failed
// check cannot leave the modal window waiting. A missing label or button box leaves its variable
// empty, which the checks below then report.
TEST_F(QtTranslations, FolderChooserSpeaksChinese) {
  QStringList buttons;
  QString title, lookIn;
  {
    WhenShown<QFileDialog> look([&](QFileDialog* chooser) {
      title = chooser->windowTitle();
      if (auto* label = chooser->findChild<QLabel*>(QStringLiteral("lookInLabel"))) {
        lookIn = label->text();
      }
      auto* box = chooser->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
      if (box) {
        for (QPushButton* button : box->findChildren<QPushButton*>()) buttons << button->text();
      }
      chooser->reject();
    });
    std::string path;
    EXPECT_EQ(dialog.ChooseFolder("", &path), FolderChoice::kCancelled);
  }
  EXPECT_TRUE(HasHan(title)) << title.toStdString();
  EXPECT_TRUE(HasHan(lookIn)) << lookIn.toStdString();
  ASSERT_EQ(buttons.size(), 2);
  // Matches only the beginning, so a mnemonic may follow the word.
  EXPECT_EQ(buttons.filter(QRegularExpression(QStringLiteral("^\u9009\u62E9"))).size(), 1)  // 选择
      << buttons.join('|').toStdString();
  EXPECT_TRUE(buttons.contains(QString::fromUtf16(u"取消"))) << buttons.join('|').toStdString();
}

TEST_F(QtTranslations, EditMenusAndStandardButtonsSpeakChinese) {
  auto* edit = Child<QPlainTextEdit>("1000");
  ASSERT_NE(edit, nullptr);
  // createStandardContextMenu hands the menu over to its caller, hence the unique_ptr.
  std::unique_ptr<QMenu> menu(edit->createStandardContextMenu());
  QStringList entries;
  for (QAction* action : menu->actions()) {
    // Separators have no text to translate and would fail HasHan.
    if (!action->isSeparator()) entries << action->text();
  }
  ASSERT_FALSE(entries.isEmpty());
  for (const QString& entry : entries) EXPECT_TRUE(HasHan(entry)) << entry.toStdString();

  QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  EXPECT_TRUE(HasHan(box.button(QDialogButtonBox::Ok)->text()));
  EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QString::fromUtf16(u"取消"));
}

}  // namespace
