// The terminal renderer's bytes for a small screen, compared whole.
#include "platform/screen/terminal_renderer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnock::platform {
namespace {

TEST(SgrParametersTest, DosColoursInAnsiOrder) {
  struct Case {
    uint8_t attribute;
    std::string colour;
    std::string no_colour;
  };
  const std::vector<Case> cases = {
      {0x07, "0;37;40", "0"},    // grey on black, the console's default
      {0x01, "0;34;40", "0"},    // DOS blue is 1, ANSI blue is 4
      {0x04, "0;31;40", "0"},    // DOS red is 4, ANSI red is 1
      {0x02, "0;32;40", "0"},    // green stays 2
      {0x03, "0;36;40", "0"},    // cyan
      {0x05, "0;35;40", "0"},    // magenta
      {0x06, "0;33;40", "0"},    // brown
      {0x0A, "0;92;40", "0"},    // light green: the usage line
      {0x0D, "0;95;40", "0"},    // light magenta
      {0x0E, "0;93;40", "0"},    // yellow
      {0x0F, "0;97;40", "0"},    // bright white: the banner and the wipe
      {0x1E, "0;93;44", "0"},    // yellow on blue
      {0x47, "0;37;41", "0"},    // grey on red
      {0x70, "0;30;47", "0"},    // black on grey
      {0x8F, "0;97;40;5", "0;5"},  // 143: blinking bright white
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SgrParameters(c.attribute, true), c.colour) << int{c.attribute};
    EXPECT_EQ(SgrParameters(c.attribute, false), c.no_colour) << int{c.attribute};
  }
}

class TerminalRendererTest : public ::testing::Test {
 protected:
  // A screen of 2 rows of 3 columns, begun.
  void Begin(bool colour) {
    renderer_.emplace(2, 3, colour);
    renderer_->Begin(sink_);
    EXPECT_EQ(sink_, "\r\n\n\x1b[2A");
    sink_.clear();
  }

  std::string Frame() {
    sink_.clear();
    renderer_->DrawFrame(model_, sink_);
    return sink_;
  }

  ScreenModel model_{2, 3};
  std::optional<TerminalRenderer> renderer_;
  std::string sink_;
};

TEST_F(TerminalRendererTest, DrawsChangedCellsAsGlyphsWithTheirColours) {
  Begin(true);
  model_.Write("A\x1b", 1, 1, 15);
  model_.Write("\x82", 2, 3, 143);
  // ESC reaches the terminal only as its glyph; a move down keeps the column (3, after the "←");
  // the cursor goes back to its place at the end.
  EXPECT_EQ(Frame(), "\x1b[0;97;40mA←\x1b[1B\x1b[0;97;40;5mé\x1b[1A\r\x1b[?25h");
  EXPECT_EQ(Frame(), "");  // nothing changed
  model_.Write("A", 1, 1, 15);
  EXPECT_EQ(Frame(), "");  // the same cell again
  model_.Write("B", 1, 1, 15);
  EXPECT_EQ(Frame(), "\x1b[0;97;40mB\r");
}

TEST(TerminalRendererControlsTest, NoControlByteReachesTheTerminal) {
  std::string every_control;
  for (int byte = 0; byte < 32; ++byte) every_control.push_back(static_cast<char>(byte));
  every_control.push_back('\x7f');
  ScreenModel wide(1, 40);
  TerminalRenderer renderer(1, 40, true);
  wide.SetCursorVisible(false);
  wide.Write(every_control, 1, 1, 7);
  std::string bytes;
  renderer.Begin(bytes);
  bytes.clear();
  renderer.DrawFrame(wide, bytes);
  // Apart from the ESC that starts each sequence, no control byte.
  std::string stripped;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1b') {
      while (i < bytes.size() && !(bytes[i] >= '@' && bytes[i] <= '~' && bytes[i] != '[')) ++i;
      continue;
    }
    stripped.push_back(bytes[i]);
  }
  EXPECT_EQ(stripped, " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼⌂");
}

TEST_F(TerminalRendererTest, HiddenCursorIsHiddenBeforeTheDrawing) {
  Begin(true);
  model_.SetCursorVisible(false);
  model_.Write("ab", 1, 2, 7);
  EXPECT_EQ(Frame(), "\x1b[?25l\x1b[2G\x1b[0;37;40mab");
  model_.Write("c", 2, 1, 7);
  // After the last column only an absolute move is sure: the terminal's wrap is pending.
  EXPECT_EQ(Frame(), "\x1b[1B\rc");
  model_.SetCursorVisible(true);
  model_.SetCursor(2, 3);
  EXPECT_EQ(Frame(), "\x1b[3G\x1b[?25h");
}

TEST_F(TerminalRendererTest, WithoutColourOnlyBlinkIsSent) {
  Begin(false);
  model_.SetCursorVisible(false);
  model_.Write("AB", 1, 1, 15);
  model_.Write("C", 1, 3, 143);
  model_.Write("D", 2, 1, 0x1E);
  EXPECT_EQ(Frame(), "\x1b[?25l\x1b[0mAB\x1b[0;5mC\x1b[1B\r\x1b[0mD");
}

TEST_F(TerminalRendererTest, ScrolledRowsDrawOnlyCellsThatDiffer) {
  Begin(true);
  model_.SetCursorVisible(false);
  model_.MarkAllChanged();
  Frame();  // every cell drawn blank; the cursor is left after the last column
  model_.Teletype("ab\r\nab");
  EXPECT_EQ(Frame(), "\x1b[1A\rab\x1b[1B\rab");
  // After the scroll row 1 holds "ab" as drawn; only row 2 changes.
  model_.Teletype("\r\ncd");
  EXPECT_EQ(Frame(), "\rcd");
}

TEST_F(TerminalRendererTest, FinishResetsShowsTheCursorAndLeavesTheRows) {
  Begin(true);
  model_.SetCursorVisible(false);
  model_.Write("Z", 1, 1, 14);
  sink_.clear();
  renderer_->Finish(model_, sink_);
  EXPECT_EQ(sink_, "\x1b[?25l\x1b[0;93;40mZ\x1b[0m\x1b[?25h\x1b[1B\r\n");
}

TEST_F(TerminalRendererTest, RestoreSequenceGoesBelowTheRowsFromTheCursor) {
  Begin(true);
  EXPECT_EQ(renderer_->RestoreSequence(), "\x18\x1b[0m\x1b[?25h\x1b[1B\r\n");
  model_.SetCursor(2, 2);
  Frame();
  EXPECT_EQ(renderer_->RestoreSequence(), "\x18\x1b[0m\x1b[?25h\r\n");
}

}  // namespace
}  // namespace varnock::platform
