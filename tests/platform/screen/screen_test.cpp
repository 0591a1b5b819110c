// The screen model through the functions of screen.h, and the screen's output on a sink: the text
// at the end, the frame pacing, the bell and the bytes kept for a signal handler.
#include "platform/screen/screen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>

#include "platform/screen/screen_testing.h"

namespace varnock {
namespace {

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::ResetScreenForTesting(); }
  void TearDown() override { platform::ResetScreenForTesting(); }

  // Starts the screen with its output going to output_ and its clock at now_ms_.
  void Start(platform::ScreenRendererKind kind, bool colour = true) {
    platform::ScreenTestOutput output;
    output.kind = kind;
    output.colour = colour;
    output.write = [this](std::string_view bytes) { output_.append(bytes); };
    output.now_ms = [this] { return now_ms_; };
    platform::StartScreenForTesting(std::move(output));
  }

  std::string output_;
  int64_t now_ms_ = 1000;
};

void ExpectCell(int row, int column, char character, uint8_t attribute) {
  const ScreenCell cell = CellAt(row, column);
  EXPECT_EQ(cell.character, static_cast<uint8_t>(character)) << row << "," << column;
  EXPECT_EQ(cell.attribute, attribute) << row << "," << column;
}

TEST_F(ScreenTest, StartsBlankInTheDefaultColours) {
  ExpectCell(1, 1, ' ', kDefaultAttribute);
  ExpectCell(25, 80, ' ', kDefaultAttribute);
  EXPECT_EQ(CursorRow(), 1);
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_TRUE(CursorVisible());
}

TEST_F(ScreenTest, WriterGoesOnAtColumnOneOfTheNextRowPastColumn80) {
  ScreenWrite("ABCD", 3, 79, 14);
  ExpectCell(3, 79, 'A', 14);
  ExpectCell(3, 80, 'B', 14);
  ExpectCell(4, 1, 'C', 14);
  ExpectCell(4, 2, 'D', 14);
  ExpectCell(4, 3, ' ', kDefaultAttribute);
}

TEST_F(ScreenTest, WriterStopsAtTheEndOfRow25) {
  ScreenWrite("XYZ", 25, 79, 15);
  ExpectCell(25, 79, 'X', 15);
  ExpectCell(25, 80, 'Y', 15);
  ExpectCell(1, 1, ' ', kDefaultAttribute);  // never round to the top
  ScreenWrite(std::string(3000, '#'), 1, 1, 13);
  ExpectCell(25, 80, '#', 13);
}

TEST_F(ScreenTest, WriterLeavesTheCursorWhereItIs) {
  SetCursorPosition(20, 1);
  ScreenWrite("Updating FOO.ZIP", 12, 1, 14);
  EXPECT_EQ(CursorRow(), 20);
  EXPECT_EQ(CursorColumn(), 1);
}

TEST_F(ScreenTest, EmptyTextWritesNothing) {
  ScreenWrite("", 5, 5, 15);
  ExpectCell(5, 5, ' ', kDefaultAttribute);
}

TEST_F(ScreenTest, AttributeZeroKeepsTheCellsAttribute) {
  ScreenWrite("ab", 2, 2, 10);
  ScreenWrite("XYZ", 2, 2, 0);
  ExpectCell(2, 2, 'X', 10);
  ExpectCell(2, 3, 'Y', 10);
  ExpectCell(2, 4, 'Z', kDefaultAttribute);
}

TEST_F(ScreenTest, WriterIgnoresPositionsOffTheScreen) {
  for (auto [row, column] : {std::pair{0, 1}, {26, 1}, {1, 0}, {1, 81}}) {
    ScreenWrite("Q", row, column, 15);
  }
  for (int row = 1; row <= kScreenRows; ++row) EXPECT_EQ(ScreenRowText(row), "") << row;
}

TEST_F(ScreenTest, ClearBlanksEveryCellAndHomesTheCursor) {
  ScreenWrite(std::string(2000, '\xFE'), 1, 1, 15);
  SetCursorPosition(20, 7);
  SetCursorVisible(false);
  ClearScreen();
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) ExpectCell(row, column, ' ', kDefaultAttribute);
  }
  EXPECT_EQ(CursorRow(), 1);
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_FALSE(CursorVisible());  // clearing keeps the visibility
}

TEST_F(ScreenTest, RowTextIsGlyphsWithTrailingBlanksCut) {
  ScreenWrite("Caf\x82 \x1b\xFE   ", 7, 3, 15);
  EXPECT_EQ(ScreenRowText(7), "  Café ←■");
  ScreenWrite(std::string_view("\0\0", 2), 8, 1, 15);  // NUL shows as a blank
  EXPECT_EQ(ScreenRowText(8), "");
  ScreenWrite("\xFF", 9, 1, 15);  // the no-break space is a character, not a blank
  EXPECT_EQ(ScreenRowText(9), "\u00A0");
}

TEST_F(ScreenTest, ConsoleWritesAtTheCursorLikeATeletype) {
  ScreenWrite("old text", 2, 1, 15);
  SetCursorPosition(2, 1);
  ConsoleWrite("AB\r\nC\x1b");
  EXPECT_EQ(ScreenRowText(2), "ABd text");
  ExpectCell(2, 1, 'A', kDefaultAttribute);
  EXPECT_EQ(ScreenRowText(3), "C←");
  EXPECT_EQ(CursorRow(), 3);
  EXPECT_EQ(CursorColumn(), 3);
  ConsoleWrite("\r");
  EXPECT_EQ(CursorColumn(), 1);
}

TEST_F(ScreenTest, ConsoleScrollsPastRow25) {
  ScreenWrite("first", 1, 1, 15);
  ScreenWrite("second", 2, 1, 15);
  SetCursorPosition(25, 1);
  ConsoleWrite("last\r\nnext");
  EXPECT_EQ(ScreenRowText(1), "second");
  EXPECT_EQ(ScreenRowText(24), "last");
  EXPECT_EQ(ScreenRowText(25), "next");
  EXPECT_EQ(CellAt(25, 5).attribute, kDefaultAttribute);  // the new row is blank in default colours
  EXPECT_EQ(CursorRow(), 25);
  EXPECT_EQ(CursorColumn(), 5);
}

TEST_F(ScreenTest, ConsoleWrapsPastColumn80) {
  ConsoleWrite(std::string(80, 'x'));
  EXPECT_EQ(CursorRow(), 1);  // a full row leaves the cursor on it ...
  ConsoleWrite("\r\n");
  EXPECT_EQ(CursorRow(), 2);  // ... so CR LF after it leaves no empty row
  ConsoleWrite(std::string(81, 'y'));
  EXPECT_EQ(ScreenRowText(2), std::string(80, 'y'));
  EXPECT_EQ(ScreenRowText(3), "y");
  EXPECT_EQ(CursorRow(), 3);
  EXPECT_EQ(CursorColumn(), 2);
}

TEST_F(ScreenTest, ConsoleWrapOnTheLastRowScrolls) {
  SetCursorPosition(25, 80);
  ConsoleWrite("ab");
  EXPECT_EQ(ScreenRowText(24), std::string(79, ' ') + "a");
  EXPECT_EQ(ScreenRowText(25), "b");
}

TEST_F(ScreenTest, TextRendererPrintsTheFinalScreenOnce) {
  Start(platform::ScreenRendererKind::kText);
  ScreenWrite("Varnock   ", 1, 1, 15);
  ScreenWrite("\x01 \x82", 3, 2, 10);
  ScreenWrite("gone", 5, 1, 10);
  ScreenWrite("    ", 5, 1, 10);
  EXPECT_EQ(output_, "");  // nothing during the run
  FinishScreen();
  EXPECT_EQ(output_, "Varnock\n\n ☺ é\n");
  FinishScreen();
  EXPECT_EQ(output_, "Varnock\n\n ☺ é\n");
}

TEST_F(ScreenTest, TextRendererOfABlankScreenPrintsNothing) {
  Start(platform::ScreenRendererKind::kText);
  FinishScreen();
  EXPECT_EQ(output_, "");
}

TEST_F(ScreenTest, TextRendererPrintsAllRowsUpTo25) {
  Start(platform::ScreenRendererKind::kText);
  ScreenWrite("end", 25, 1, 15);
  FinishScreen();
  EXPECT_EQ(output_, std::string(24, '\n') + "end\n");
}

TEST_F(ScreenTest, NothingIsWrittenBeforeTheStart) {
  FinishScreen();
  ConsoleBell();
  EXPECT_EQ(platform::SignalRestoreBytesForTesting(), "");
}

TEST_F(ScreenTest, TerminalStartMakesFreshRowsByScrolling) {
  Start(platform::ScreenRendererKind::kTerminal);
  EXPECT_EQ(output_, "\r" + std::string(25, '\n') + "\x1b[25A");
}

TEST_F(ScreenTest, TerminalFirstFrameDrawsEveryCell) {
  Start(platform::ScreenRendererKind::kTerminal);
  output_.clear();
  ScreenWrite("\xFE", 1, 1, 15);
  // The last cell of a row between a saved and a restored cursor (whatever the terminal's wrap).
  const std::string row_end = std::string("\x1b") + "7 \x1b" + "8";
  const std::string blanks_row = std::string(79, ' ') + row_end;
  // The block, then the rest of row 1 and every other row in the default colours, then the cursor.
  std::string expected = "\x1b[0;97;40m■\x1b[0;37;40m" + std::string(78, ' ') + row_end;
  for (int row = 2; row <= 25; ++row) expected += "\x1b[1B\r" + blanks_row;
  expected += "\x1b[24A\r\x1b[?25h";
  EXPECT_EQ(output_, expected);
}

TEST_F(ScreenTest, TerminalFramesAreCoalescedTo33Ms) {
  Start(platform::ScreenRendererKind::kTerminal);
  ScreenWrite("A", 1, 1, 15);  // the first change draws at once
  output_.clear();
  now_ms_ += 10;
  ScreenWrite("B", 1, 1, 15);
  now_ms_ += 22;
  ScreenWrite("C", 1, 2, 15);
  EXPECT_EQ(output_, "");  // 32 ms after the last frame: still held back
  now_ms_ += 1;
  ScreenWrite("D", 1, 3, 15);
  EXPECT_EQ(output_, "\x1b[0;97;40mBCD\r");  // one frame with all three changes
  output_.clear();
  now_ms_ += 1;
  ScreenWrite("E", 1, 1, 15);
  EXPECT_EQ(output_, "");
  FlushScreen();
  EXPECT_EQ(output_, "E\r");
  output_.clear();
  FlushScreen();
  EXPECT_EQ(output_, "");  // nothing pending, nothing written
}

TEST_F(ScreenTest, TerminalFinishDrawsWhatIsPendingAndLeavesTheTerminalUsable) {
  Start(platform::ScreenRendererKind::kTerminal);
  SetCursorVisible(false);  // the first frame
  output_.clear();
  ScreenWrite("A", 1, 1, 143);  // held back
  ScreenWrite("B", 3, 1, 143);
  EXPECT_EQ(output_, "");
  FinishScreen();
  // From row 25, where the first frame ended, up to the two cells; then the reset, the cursor shown
  // and the line below row 25.
  EXPECT_EQ(output_, "\x1b[24A\r\x1b[0;97;40;5mA\x1b[2B\rB\x1b[0m\x1b[?25h\x1b[22B\r\n");
  output_.clear();
  FinishScreen();
  ScreenWrite("C", 1, 1, 15);
  FlushScreen();
  EXPECT_EQ(output_, "");  // finished: nothing more is drawn
  EXPECT_EQ(platform::SignalRestoreBytesForTesting(), "");
}

TEST_F(ScreenTest, TerminalWithoutColourSendsNoColours) {
  Start(platform::ScreenRendererKind::kTerminal, /*colour=*/false);
  SetCursorVisible(false);
  EXPECT_EQ(output_.find("\x1b[?25l\x1b[0m "), output_.find("\x1b[?25l"));
  output_.clear();
  ScreenWrite("A", 1, 1, 0x1E);
  now_ms_ += 100;
  ScreenWrite("B", 1, 2, 143);
  EXPECT_EQ(output_, "\x1b[24A\rA\x1b[0;5mB");  // blink is kept: it is no colour
  FinishScreen();
  for (const char* colour : {"[3", "[4", "[9", ";3", ";4", ";9"}) {
    EXPECT_EQ(output_.find(colour), std::string::npos) << colour;
  }
}

TEST_F(ScreenTest, BellGoesToTheTerminalAfterWhatIsPending) {
  Start(platform::ScreenRendererKind::kTerminal);
  ScreenWrite("A", 1, 1, 15);
  output_.clear();
  ScreenWrite("B", 1, 1, 15);
  ConsoleBell();
  EXPECT_EQ(output_, "\x1b[0;97;40mB\r\a");
}

TEST_F(ScreenTest, BellIsNotPrintedAsText) {
  Start(platform::ScreenRendererKind::kText);
  ConsoleBell();
  FinishScreen();
  EXPECT_EQ(output_, "");
}

TEST_F(ScreenTest, SignalRestoreFollowsTheTerminalCursor) {
  Start(platform::ScreenRendererKind::kTerminal);
  EXPECT_EQ(platform::SignalRestoreBytesForTesting(), "\x18\x1b[0m\x1b[?25h\x1b[24B\r\n");
  SetCursorPosition(20, 1);
  EXPECT_EQ(platform::SignalRestoreBytesForTesting(), "\x18\x1b[0m\x1b[?25h\x1b[5B\r\n");
}

TEST_F(ScreenTest, SoundEffect1PausesAbout700Ms) {
  Start(platform::ScreenRendererKind::kTerminal);
  ScreenWrite("A", 1, 1, 15);
  output_.clear();
  ScreenWrite("B", 1, 1, 15);  // held back until the pause
  const auto start = std::chrono::steady_clock::now();
  SoundEffect1();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(output_, "\x1b[0;97;40mB\r");
  EXPECT_GE(elapsed, std::chrono::milliseconds(700));
  EXPECT_LT(elapsed, std::chrono::milliseconds(5000));  // a pause, not a hang, on a loaded machine
}

}  // namespace
}  // namespace varnock
