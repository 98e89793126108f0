/*
 * Holds the panel's two dialogs as constant tables, one row per control with its ID, kind,
 * caption, position, size and style bits. Each accessor wraps its table in a static DialogTemplate
 * whose span points at the array instead of copying it, so the returned reference stays valid
 * until the program ends.
 */
#include "panel/dialog_template.h"

#include <array>

namespace panel_template {
namespace {

using namespace style;
// Style bits common to the three edits, which add their own scroll bits. In a Windows dialog, an
// edit without the want-return style passes Enter to the default button instead of starting a new
// line.
constexpr uint32_t kEditBase = kMultiLine | kWantReturn | kAutoHScroll | kBorder | kTabStop;

// Rows must fit the 548 by 419 dialog. The four bottom buttons sit 113 units apart, at 63, 176,
// 289 and 402; the last ends at 402 + 82 = 484, leaving 64 on the right, so moving one upsets the
// spacing of the row.
constexpr std::array kMainControls{
    ControlTemplate{1004, ControlKind::kDefaultButton, "开始清除", 63, 379, 82, 22, kTabStop},
    ControlTemplate{1010, ControlKind::kButton, "停止清除", 176, 379, 82, 22, kTabStop},
    ControlTemplate{1006, ControlKind::kButton, "官方网站", 289, 379, 82, 22, kTabStop},
    ControlTemplate{2, ControlKind::kButton, "关闭", 402, 379, 82, 22, kTabStop},
    ControlTemplate{1000, ControlKind::kEdit, "", 12, 46, 219, 70,
                    kEditBase | kAutoVScroll | kHScroll | kVScroll},
    ControlTemplate{1005, ControlKind::kButton, "选择目录 ...", 240, 88, 80, 23, kTabStop},
    ControlTemplate{1002, ControlKind::kEdit, "", 12, 139, 219, 70, kEditBase | kVScroll},
    ControlTemplate{1007, ControlKind::kButton, "← 设为常见脚本，如 .htm .asp .php ...", 240,
                    158, 163, 22, kTabStop},
    ControlTemplate{1008, ControlKind::kButton, "← 设为所有脚本 ......................", 240,
                    187, 163, 22, kTabStop},
    ControlTemplate{1003, ControlKind::kEdit, "", 12, 231, 523, 133,
                    kEditBase | kHScroll | kVScroll},
    ControlTemplate{kNoControlId, ControlKind::kLeftLabel,
                    "需要扫描的目录（每行填写一个目录名）", 12, 34, 145, 8, kGroup},
    ControlTemplate{kNoControlId, ControlKind::kLeftLabel,
                    "需要扫描的脚本类型，例如， .ASP / .PHP / .ASPX ...", 12, 126, 233, 8, kGroup},
    ControlTemplate{kNoControlId, ControlKind::kLeftLabel,
                    "需要清除的内容，一行一个；字母区分大小写", 12, 219, 161, 8, kGroup},
    ControlTemplate{1009, ControlKind::kCentredLabel, "Mavo目录文件实时监控助手", 124, 7, 299,
                    17, kGroup},
};

// The icon row has neither caption nor ID, so only its kind tells it from the label.
constexpr std::array kAboutControls{
    ControlTemplate{kNoControlId, ControlKind::kIcon, "", 11, 17, 20, 20, 0},
    ControlTemplate{kNoControlId, ControlKind::kLeftLabel, "qodFileRepGui 1.00 版", 40, 10, 119,
                    8, 0},
    ControlTemplate{1, ControlKind::kDefaultButton, "确定", 178, 7, 50, 16, kTabStop | kGroup},
};

}  // namespace

const DialogTemplate& MainDialogTemplate() {
  // The span takes its length from the array, so adding a row needs no count changed here.
  static const DialogTemplate dialog{548, 419, "Mavo目录文件实时监控助手 V1.00", kMainControls};
  return dialog;
}

const DialogTemplate& AboutDialogTemplate() {
  static const DialogTemplate dialog{235, 55, "关于 qodFileRepGui", kAboutControls};
  return dialog;
}

}  // namespace panel_template
