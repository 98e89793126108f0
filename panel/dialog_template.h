#pragma once
#include <cstdint>
#include <span>

// The dialog resources (templates 102 and 100) that every view of the panel lays out or checks
// itself against. Positions and sizes are in dialog units; texts are GBK.
namespace panel_template {

enum class ControlKind { kDefaultButton, kButton, kEdit, kLeftLabel, kCentredLabel, kIcon };

// Style bits beyond "child, visible".
namespace style {
inline constexpr uint32_t kTabStop = 1u << 0;
inline constexpr uint32_t kGroup = 1u << 1;
inline constexpr uint32_t kMultiLine = 1u << 2;
inline constexpr uint32_t kWantReturn = 1u << 3;
inline constexpr uint32_t kAutoHScroll = 1u << 4;
inline constexpr uint32_t kAutoVScroll = 1u << 5;
inline constexpr uint32_t kBorder = 1u << 6;
inline constexpr uint32_t kHScroll = 1u << 7;
inline constexpr uint32_t kVScroll = 1u << 8;
}  // namespace style

// A control without an ID of its own (a plain label).
inline constexpr int kNoControlId = -1;

struct ControlTemplate {
  int id;
  ControlKind kind;
  const char* text;
  int x, y, width, height;
  uint32_t styles;
};

struct DialogTemplate {
  int width, height;
  const char* caption;
  std::span<const ControlTemplate> controls;
};

const DialogTemplate& MainDialogTemplate();   // 102
const DialogTemplate& AboutDialogTemplate();  // 100

// The About entry of the window menu (string 101).
inline constexpr const char* kAboutMenuText = "关于 qodFileRepGui(&A)...";

}  // namespace panel_template
