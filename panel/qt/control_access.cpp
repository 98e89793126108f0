#include "panel/qt/control_access.h"

#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <array>

#include "panel/qt/gbk_qstring.h"

namespace panel_qt {
namespace {

struct LabelledEdit {
  const char* label;
  const char* edit;
};
constexpr std::array<LabelledEdit, 3> kLabelledEdits{{
    {"label34", "1000"},
    {"label126", "1002"},
    {"label219", "1003"},
}};

// The two long buttons have no room for a "(&X)": one underlines a letter of its own text, the
// other gives up three of its filler dots.
struct Mnemonic {
  const char* button;
  const char* text;  // GBK
};
constexpr std::array<Mnemonic, 7> kMnemonics{{
    {"1004", "开始清除(&S)"},
    {"1010", "停止清除(&T)"},
    {"1006", "官方网站(&W)"},
    {"2", "关闭(&C)"},
    {"1005", "选择目录(&D) ..."},
    {"1007", "← 设为常见脚本，如 .htm .asp .&php ..."},
    {"1008", "← 设为所有脚本(&L) ..................."},
}};

}  // namespace

void TieLabelsToEdits(QDialog* dialog) {
  for (const LabelledEdit& pair : kLabelledEdits) {
    auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(pair.label));
    auto* edit = dialog->findChild<QPlainTextEdit*>(QString::fromLatin1(pair.edit));
    if (!label || !edit) continue;
    label->setBuddy(edit);
    edit->setAccessibleName(label->text());
  }
}

void GiveButtonsMnemonics(QDialog* dialog) {
  for (const Mnemonic& mnemonic : kMnemonics) {
    auto* button = dialog->findChild<QPushButton*>(QString::fromLatin1(mnemonic.button));
    if (button) button->setText(FromGbk(mnemonic.text));
  }
}

}  // namespace panel_qt
