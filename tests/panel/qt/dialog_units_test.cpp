// The rounding under every dialog-unit conversion.
#include "panel/qt/dialog_units.h"

#include <climits>

#include <gtest/gtest.h>

namespace {

TEST(PanelDialogUnits, MulDivRoundsHalvesAwayFromZero) {
  const struct {
    int a, b, c, expected;
  } kCases[] = {
      {548, 7, 4, 959},    // 959.0
      {419, 17, 8, 890},   // 890.375
      {63, 7, 4, 110},     // 110.25
      {5, 3, 2, 8},        // 7.5
      {-5, 3, 2, -8},      // -7.5
      {5, -3, 2, -8},
      {5, 3, -2, -8},
      {1, 1, 3, 0},
      {INT_MAX, 2, 2, INT_MAX},  // the product may exceed 32 bits
      {INT_MAX, 2, 1, -1},       // the result may not
      {7, 3, 0, -1},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(panel_qt::MulDiv(c.a, c.b, c.c), c.expected) << c.a << " " << c.b << " " << c.c;
  }
}

}  // namespace
