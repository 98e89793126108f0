// The About box and the two ways a Linux user reaches it: F1 and the dialog's context menu.
#include <QFontInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <cmath>

#include "panel/qt/about_dialog.h"
#include "tests/panel/qt/qt_test_support.h"

namespace {

using panel_qt::AboutDialog;

const QString kAboutEntry = QString::fromUtf16(u"关于 qodFileRepGui(&A)...");

// SimSun's cell at the font's size (6 x 12 at 9 pt), whichever face renders.
QRect InDialogUnits(const QFont& font, int x, int y, int width, int height) {
  int cy = QFontInfo(font).pixelSize();
  int cx = (cy + 1) / 2;
  auto scale = [](int value, int base, int divisor) {
    return static_cast<int>(std::floor(value * base / static_cast<double>(divisor) + 0.5));
  };
  return QRect(scale(x, cx, 4), scale(y, cy, 8), scale(width, cx, 4), scale(height, cy, 8));
}

// Checks the About box against its template and closes it with its OK button.
void CheckAndDismissAbout(AboutDialog* about) {
  EXPECT_EQ(about->windowTitle(), QString::fromUtf16(u"关于 qodFileRepGui"));
  EXPECT_FALSE(about->windowIcon().isNull());
  QFont font = about->font();
  EXPECT_EQ(about->size(), InDialogUnits(font, 0, 0, 235, 55).size());
  auto* text = about->findChild<QLabel*>("label10");
  auto* icon = about->findChild<QLabel*>("icon17");
  auto* ok = about->findChild<QPushButton*>("1");
  ASSERT_TRUE(text && icon && ok);
  EXPECT_EQ(text->text(), QString::fromUtf16(u"qodFileRepGui 1.00 版"));
  // A face with a taller line than SimSun's grows the label downwards.
  QRect textRect = InDialogUnits(font, 40, 10, 119, 8);
  EXPECT_EQ(text->pos(), textRect.topLeft());
  EXPECT_EQ(text->width(), textRect.width());
  EXPECT_GE(text->height(), textRect.height());
  EXPECT_EQ(icon->geometry(), InDialogUnits(font, 11, 17, 20, 20));
  EXPECT_FALSE(icon->pixmap().isNull());
  EXPECT_EQ(ok->text(), QString::fromUtf16(u"确定"));
  EXPECT_TRUE(ok->isDefault());
  EXPECT_EQ(ok->geometry(), InDialogUnits(font, 178, 7, 50, 16));
  QTest::mouseClick(ok, Qt::LeftButton);
}

class PanelAboutBox : public ShownDialog {
 protected:
  // No window manager hands activation back to the dialog once the box has closed.
  void Reactivate() {
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  }
};

TEST_F(PanelAboutBox, F1OpensItWhereverTheFocusIs) {
  for (const char* focus : {"1004", "1003"}) {
    SCOPED_TRACE(focus);
    Reactivate();
    QWidget* target = Child<QWidget>(focus);
    target->setFocus();
    WhenShown<AboutDialog> about(CheckAndDismissAbout);
    QTest::keyClick(target, Qt::Key_F1);
  }
  EXPECT_TRUE(commands.calls.empty());
  EXPECT_TRUE(dialog.isVisible());
}

TEST_F(PanelAboutBox, ContextMenuOfTheBackgroundAndOfALabelOpensIt) {
  // A right click on the background, and one on a label, which has no menu of its own.
  for (QPoint at : {QPoint(3, 3), Child<QWidget>("label34")->geometry().center()}) {
    SCOPED_TRACE(at.x());
    Reactivate();
    WhenShown<QMenu> menu([](QMenu* shown) {
      QAction* about = nullptr;
      for (QAction* action : shown->actions()) {
        if (action->text() == kAboutEntry) about = action;
      }
      ASSERT_NE(about, nullptr);
      WhenShown<AboutDialog> box(CheckAndDismissAbout);
      QTest::mouseClick(shown, Qt::LeftButton, {}, shown->actionGeometry(about).center());
    });
    // Through the window, so the toolkit turns the click into a context-menu request.
    QTest::mouseClick(dialog.windowHandle(), Qt::RightButton, {}, at);
    EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }));
  }
  EXPECT_TRUE(commands.calls.empty());
}

}  // namespace
