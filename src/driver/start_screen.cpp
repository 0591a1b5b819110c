/*
 * Paints the opening screen cell by cell and line by line. Both wipe passes cover the whole
 * height, so the texts have to be written after them. The cursor is hidden first and stays hidden
 * on return.
 */
#include "driver/start_screen.h"

#include <array>
#include <string_view>

#include "platform/screen/screen.h"

namespace varnock {
namespace {

constexpr uint8_t kBannerAttribute = 15;
constexpr uint8_t kUsageAttribute = 10;
constexpr char kSolidBlock = static_cast<char>(254);

// Entry i goes to row i + 1; an eighth entry would share row 8 with the usage line.
constexpr std::array<std::string_view, 6> kBanner = {
    "Varnock " VARNOCK_VERSION " - File Area Maintenance for RoboFx",
    "Copyright (c) 2026 the Varnock developers.",
    "Refreshes file bases from disk, imports new files from FILES.BBS and keeps",
    "extended descriptions for long ones.",
    "Questions, problems and wishes: the Varnock project's issue tracker.",
    "Runs unattended: it asks no questions and only reads ROBOFX and its arguments.",
};

// On 80 columns, x = 1 fills columns 1 and 80, and x = 40 fills 40 and 41.
void WipePass(char character) {
  const std::string_view cell(&character, 1);
  for (int x = 1; x <= kScreenColumns / 2; ++x) {
    for (int y = 1; y <= kScreenRows; ++y) {
      ScreenWrite(cell, y, x, kBannerAttribute);
      ScreenWrite(cell, y, kScreenColumns + 1 - x, kBannerAttribute);
    }
  }
}

}  // namespace

void ShowStartScreen() {
  SetCursorPosition(1, 1);
  SetCursorVisible(false);
  WipePass(kSolidBlock);
  WipePass(' ');
  for (std::size_t line = 0; line < kBanner.size(); ++line) {
    ScreenWrite(kBanner[line], static_cast<int>(line) + 1, 1, kBannerAttribute);
  }
  ScreenWrite("Use Varnock [All] or [#] [/W].  All - All File Areas, # - Single File Area", 8, 1,
              kUsageAttribute);
}

}  // namespace varnock
