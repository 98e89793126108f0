// The main dialog on the screens it must fit: 1366 x 768 at 100 % and 1920 x 1080 at 125 %. The
// offscreen platform gets its screen from a configuration file (tests/panel/qt/screen-*.json),
// QT_SCALE_FACTOR the scaling, and QOD_SCREEN the size the test expects, so a configuration the
// platform ignored fails instead of passing on its 800 x 600 default. Without QOD_SCREEN the
// screen tests skip; the clipping test runs everywhere.
#include <QAbstractButton>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>

#include "tests/panel/qt/qt_test_support.h"

namespace {

// The offscreen platform draws no title bar; a window manager's title and borders in logical
// pixels, on the generous side of Mutter, KWin and Xfwm at their default themes.
constexpr QMargins kDecoration(8, 40, 8, 8);
// Room a desktop panel or task bar takes beside the dialog.
constexpr int kPanelRoom = 48;

QSize ConfiguredScreen() {
  QStringList parts = qEnvironmentVariable("QOD_SCREEN").split(QLatin1Char('x'));
  return parts.size() == 2 ? QSize(parts[0].toInt(), parts[1].toInt()) : QSize();
}

class PanelScreen : public ShownDialog {
 protected:
  void SetUp() override {
    if (!ConfiguredScreen().isValid()) {
      GTEST_SKIP() << "QOD_SCREEN is not set: the screen sizes run as their own CTest entries";
    }
    ShownDialog::SetUp();
  }
};

TEST_F(PanelScreen, FrameAndEveryControlLieInsideTheScreenWithRoomToSpare) {
  QScreen* screen = dialog.screen();
  ASSERT_NE(screen, nullptr);
  QSize physical = screen->geometry().size() * screen->devicePixelRatio();
  ASSERT_EQ(physical, ConfiguredScreen()) << "the platform ignored the screen configuration";
  bool scaled = qEnvironmentVariableIsSet("QT_SCALE_FACTOR");
  ASSERT_EQ(screen->devicePixelRatio(),
            scaled ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble() : 1.0);

  QRect screenArea = screen->availableGeometry();
  QRect frame = dialog.frameGeometry() | dialog.geometry().marginsAdded(kDecoration);
  EXPECT_TRUE(screenArea.contains(frame))
      << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
      << frame.height() << " on " << screenArea.width() << "x" << screenArea.height();
  EXPECT_GE(screenArea.height() - frame.height(), kPanelRoom);
  EXPECT_GE(screenArea.width() - frame.width(), kPanelRoom);

  const QList<QWidget*> controls = dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  ASSERT_FALSE(controls.isEmpty());
  for (QWidget* control : controls) {
    SCOPED_TRACE(control->objectName().toStdString());
    QRect onScreen(control->mapToGlobal(QPoint(0, 0)), control->size());
    EXPECT_TRUE(dialog.geometry().contains(onScreen));
    EXPECT_TRUE(screenArea.contains(onScreen));
  }
}

// The whole screen as a user would see it, with a stand-in for the window manager's frame.
TEST_F(PanelScreen, PictureOfTheScreenIsSaved) {
  QScreen* screen = dialog.screen();
  qreal ratio = screen->devicePixelRatio();
  QImage picture(screen->geometry().size() * ratio, QImage::Format_RGB32);
  picture.setDevicePixelRatio(ratio);
  picture.fill(QColor(0x3a, 0x6e, 0xa5));
  {
    QPainter painter(&picture);
    QRect frame = dialog.geometry().marginsAdded(kDecoration);
    painter.fillRect(frame, QColor(0xd6, 0xd6, 0xd6));
    painter.setFont(dialog.font());
    painter.drawText(frame.adjusted(kDecoration.left(), 0, 0, 0).topLeft() + QPoint(0, 26),
                     dialog.windowTitle());
    painter.drawPixmap(dialog.geometry().topLeft(), dialog.grab());
  }
  QString name = QStringLiteral("%1/panel-screen-%2-%3pct.png")
                     .arg(QStringLiteral(QOD_TEST_OUTPUT_DIR), qEnvironmentVariable("QOD_SCREEN"))
                     .arg(qRound(ratio * 100));
  EXPECT_TRUE(picture.save(name)) << name.toStdString();
}

// Each text's rendered size fits the area of its control that shows text.
TEST(PanelFit, NoTextIsClippedByItsControl) {
  PanelDialog dialog;
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  int checked = 0;
  for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
    SCOPED_TRACE(button->objectName().toStdString());
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    QSize text = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
    EXPECT_LE(text.width(), contents.width()) << button->text().toStdString();
    EXPECT_LE(text.height(), contents.height()) << button->text().toStdString();
    ++checked;
  }
  for (QLabel* label : dialog.findChildren<QLabel*>()) {
    if (label->text().isEmpty()) continue;
    SCOPED_TRACE(label->objectName().toStdString());
    QSize text = label->fontMetrics().size(Qt::TextShowMnemonic, label->text());
    EXPECT_LE(text.width(), label->contentsRect().width()) << label->text().toStdString();
    EXPECT_LE(text.height(), label->contentsRect().height()) << label->text().toStdString();
    // Top-aligned, so the ink's lowest row must lie inside too.
    QFontMetrics metrics = label->fontMetrics();
    EXPECT_LT(metrics.ascent() + metrics.tightBoundingRect(label->text()).bottom(),
              label->contentsRect().height())
        << label->text().toStdString();
    ++checked;
  }
  EXPECT_EQ(checked, 11);  // seven buttons, four labels
}

}  // namespace
