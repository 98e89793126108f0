// The main dialog's layout, fonts and texts, measured against this file's own copy of the
// Windows template, and a picture of the dialog for a human eye.
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRawFont>
#include <cmath>

#include "tests/panel/qt/qt_test_support.h"

namespace {

enum class Kind { kButton, kEdit, kLabel };

// One control of the template. The name is the Qt object name used to find the widget, the text
// keeps its & mnemonic, and the rectangle is in dialog units, not pixels. The scroll bar flags are
// read for edits only.
struct TemplateControl {
  const char* name;
  Kind kind;
  const char16_t* text;
  int x, y, width, height;
  bool hScrollBar, vScrollBar;
};

// The texts and rectangles are literals, not taken from the panel's own layout, so a control moved
// or reworded there must be changed here too.
const TemplateControl kTemplate[] = {
    {"1004", Kind::kButton, u"开始清除(&S)", 63, 379, 82, 22, false, false},
    {"1010", Kind::kButton, u"停止清除(&T)", 176, 379, 82, 22, false, false},
    {"1006", Kind::kButton, u"官方网站(&W)", 289, 379, 82, 22, false, false},
    {"2", Kind::kButton, u"关闭(&C)", 402, 379, 82, 22, false, false},
    {"1000", Kind::kEdit, u"", 12, 46, 219, 70, true, true},
    {"1005", Kind::kButton, u"选择目录(&D) ...", 240, 88, 80, 23, false, false},
    {"1002", Kind::kEdit, u"", 12, 139, 219, 70, false, true},
    {"1007", Kind::kButton, u"← 设为常见脚本，如 .htm .asp .&php ...", 240, 158, 163, 22, false,
     false},
    {"1008", Kind::kButton, u"← 设为所有脚本(&L) ...................", 240, 187, 163, 22, false,
     false},
    {"1003", Kind::kEdit, u"", 12, 231, 523, 133, true, true},
    {"label34", Kind::kLabel, u"需要扫描的目录（每行填写一个目录名）", 12, 34, 145, 8, false,
     false},
    {"label126", Kind::kLabel, u"需要扫描的脚本类型，例如， .ASP / .PHP / .ASPX ...", 12, 126,
     233, 8, false, false},
    {"label219", Kind::kLabel, u"需要清除的内容，一行一个；字母区分大小写", 12, 219, 161, 8,
     false, false},
    {"1009", Kind::kLabel, u"Mavo目录文件实时监控助手", 124, 7, 299, 17, false, false},
};

QString Text(const char16_t* text) { return QString::fromUtf16(text); }

// Dialog units of SimSun 9 pt at 96 dpi (letters 6 px, line 12 px), whichever face renders: x in
// quarters of the letter width, y in eighths of the line height, rounded to the nearest pixel.
struct Units {
  Units() : cx(6), cy(12) {}
  // Adding one half before the floor rounds halves up: the dialog height of 419 units gives 419 *
  // 12 / 8 = 628.5, so 629 pixels.
  static int Scale(int value, int base, int divisor) {
    return static_cast<int>(std::floor(value * base / static_cast<double>(divisor) + 0.5));
  }
  // Width and height are scaled by themselves, not as the distance between scaled edges. For the
  // title label y 7 becomes 11 and height 17 becomes 26, so its bottom is at 37, while scaling the
  // edge at 24 would give 36.
  QRect Rect(int x, int y, int width, int height) const {
    return QRect(Scale(x, cx, 4), Scale(y, cy, 8), Scale(width, cx, 4), Scale(height, cy, 8));
  }
  int cx, cy;
};

// The families are tried in order, so a system without SimSun falls to one of the other two. The
// layout test uses this font to check the screen's resolution.
QFont ExpectedDialogFont() {
  QFont font;
  font.setFamilies({"SimSun", "AR PL UMing CN", "Noto Serif CJK SC"});
  font.setPointSize(9);
  return font;
}

bool IsCjkFamily(const QFont& font) {
  // QFontInfo tells which face was really matched; the QFont itself would only repeat the family
  // that was asked for.
  QString family = QFontInfo(font).family();
  return family == "SimSun" || family == "AR PL UMing CN" || family == "Noto Serif CJK SC";
}

class PanelLayout : public ShownDialog {};

TEST_F(PanelLayout, ControlsSitAtTheTemplateRectanglesWithTheirTexts) {
  // Nine points are 12 pixels only at 96 dpi. At another resolution the rectangles below would not
  // apply, so the test stops here with one clear reason.
  ASSERT_EQ(QFontInfo(ExpectedDialogFont()).pixelSize(), 12) << "the screen is not at 96 dpi";
  Units units;
  // 548 by 419 units come to 822 by 629 pixels.
  EXPECT_EQ(dialog.size(), units.Rect(0, 0, 548, 419).size());
  EXPECT_EQ(dialog.windowTitle(), Text(u"Mavo目录文件实时监控助手 V1.00"));
  EXPECT_FALSE(dialog.windowIcon().isNull());

  for (const TemplateControl& control : kTemplate) {
    SCOPED_TRACE(control.name);
    QWidget* widget = Child<QWidget>(control.name);
    ASSERT_NE(widget, nullptr);
    QRect expected = units.Rect(control.x, control.y, control.width, control.height);
    // Labels may grow downwards to a fallback face's taller line, never elsewhere.
    if (control.kind == Kind::kLabel) {
      EXPECT_EQ(widget->geometry().topLeft(), expected.topLeft());
      EXPECT_EQ(widget->width(), expected.width());
      EXPECT_GE(widget->height(), expected.height());
    } else {
      EXPECT_EQ(widget->geometry(), expected);
    }
    // The casts confirm the widget's class as well, so a label in place of a button fails even if
    // its rectangle is right.
    switch (control.kind) {
      case Kind::kButton: {
        auto* button = qobject_cast<QPushButton*>(widget);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), Text(control.text));
        EXPECT_EQ(button->isDefault(), std::string(control.name) == "1004");
        break;
      }
      case Kind::kEdit: {
        auto* edit = qobject_cast<QPlainTextEdit*>(widget);
        ASSERT_NE(edit, nullptr);
        // Long lines must not wrap, even in the script edit, which has no horizontal bar to reach
        // their ends.
        EXPECT_EQ(edit->lineWrapMode(), QPlainTextEdit::NoWrap);
        // The bars are fixed as on or off, not shown as needed, so the visible text area keeps its
        // size while lines are typed.
        EXPECT_EQ(edit->horizontalScrollBarPolicy(),
                  control.hScrollBar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        EXPECT_EQ(edit->verticalScrollBarPolicy(),
                  control.vScrollBar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        break;
      }
      case Kind::kLabel: {
        auto* label = qobject_cast<QLabel*>(widget);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), Text(control.text));
        Qt::Alignment horizontal = std::string(control.name) == "1009" ? Qt::AlignHCenter
                                                                       : Qt::AlignLeft;
        // The alignment also carries vertical flags, which the mask removes before the comparison.
        EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask, horizontal);
        break;
      }
    }
  }
}

TEST_F(PanelLayout, TextsUseACjkFaceThatHasEveryGlyphAndFitTheirControls) {
  EXPECT_TRUE(IsCjkFamily(dialog.font())) << QFontInfo(dialog.font()).family().toStdString();
  EXPECT_EQ(QFontInfo(dialog.font()).pointSize(), 9);
  QFont title = Child<QLabel>("1009")->font();
  // The title label has a font of its own, sized in pixels, so it does not follow the dialog's 9
  // points.
  EXPECT_EQ(title.pixelSize(), 22);
  EXPECT_EQ(title.weight(), QFont::Normal);

  // The window title joins the list for its glyphs only. It is drawn in the frame and not inside a
  // control, so the size check below leaves the dialog out.
  std::vector<std::pair<QWidget*, QString>> texts{{&dialog, dialog.windowTitle()}};
  for (const TemplateControl& control : kTemplate) {
    texts.emplace_back(Child<QWidget>(control.name), Text(control.text));
  }
  for (const auto& [widget, text] : texts) {
    SCOPED_TRACE(widget->objectName().toStdString());
    EXPECT_TRUE(IsCjkFamily(widget->font())) << QFontInfo(widget->font()).family().toStdString();
    QFontMetrics metrics(widget->font());
    // The face itself must carry the glyph, not some fallback the system happens to have.
    QRawFont face = QRawFont::fromFont(widget->font());
    // Going one QChar at a time is enough because these texts contain no surrogate pairs. The
    // edits have empty template texts and add nothing to this loop.
    for (QChar c : text) {
      EXPECT_TRUE(metrics.inFont(c)) << "U+" << std::hex << static_cast<int>(c.unicode());
      EXPECT_TRUE(face.supportsCharacter(c)) << "U+" << std::hex << static_cast<int>(c.unicode());
    }
    if (widget != &dialog) {
      // With this flag the & is not measured as a character, so .&php counts as .php, the way the
      // button draws it.
      QSize shown = metrics.size(Qt::TextShowMnemonic, text);
      EXPECT_LE(shown.width(), widget->width());
      EXPECT_LE(shown.height(), widget->height());
    }
  }
}

TEST_F(PanelLayout, PictureWithChineseListsIsSaved) {
  // Chinese path names and content put the edits' own font into the picture, not only that of the
  // labels and buttons.
  dialog.SetEditText(EditId::kDirectories, "C:\\www\\新闻\r\nD:\\网站\\论坛\r\n");
  dialog.SetEditText(EditId::kScriptTypes, ".htm\r\n.asp\r\n.php\r\n");
  dialog.SetEditText(EditId::kContent,
                     "<script src=\"http://恶意.example/x.js\"></script>\r\n"
                     "<a href=\"http://spam.example\">廉价药品</a>\r\n"
                     "eval(base64_decode(\r\n");
  QImage picture = dialog.grab().toImage();
  // The grabbed image is in device pixels, so on a scaled screen it is larger than the dialog's
  // logical size by that ratio.
  EXPECT_EQ(picture.size(), dialog.size() * dialog.devicePixelRatio());
  // QOD_PANEL_PNG must expand to a string literal, since QStringLiteral builds its data at compile
  // time. A path that cannot be written makes save return false and fails the test.
  EXPECT_TRUE(picture.save(QStringLiteral(QOD_PANEL_PNG))) << QOD_PANEL_PNG;
}

}  // namespace
