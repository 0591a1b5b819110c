// Inside the platform: draws a ScreenModel on a VT/ANSI terminal as bytes appended to a sink, so that
// the bytes can be tested without a terminal. The caller writes the sink to the terminal.
//
// Placement. The renderer asks the terminal nothing (no size or cursor report). Begin() makes the
// screen's rows fresh by scrolling: a carriage return, one line feed per row, then the cursor up as
// many lines, which puts it at column 1 of the line it started on with that many lines below it on
// the terminal. That line is row 1. From then on the renderer knows where the terminal cursor is and
// moves it only relatively between rows (CUU/CUD, which never scroll) and absolutely within a row
// (CR or CHA), so the screen stays where it was made even when the terminal has more rows or
// scrollback above. The terminal must be at least as wide and high as the screen.
//
// Drawing. Every cell is its code page 437 glyph in UTF-8 (never a control byte); attributes are SGR
// colours in DOS order mapped to ANSI order, bright foregrounds as 90-97, blink as SGR 5; without
// colour only blink is kept. Only cells that differ from what was drawn are sent; a run of adjacent
// such cells needs no moves between its cells. Each attribute change is sent whole, after a reset:
// ESC[0;<fg>;<bg>m, or ESC[0;<fg>;<bg>;5m when blinking (without colour ESC[0m or ESC[0;5m).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/screen/screen_model.h"

namespace varnock::platform {

// The SGR parameters of a DOS attribute with a leading reset: "0;97;40;5" for 143.
std::string SgrParameters(uint8_t attribute, bool colour);

class TerminalRenderer {
 public:
  TerminalRenderer(int rows, int columns, bool colour);

  // Makes the fresh rows and puts the cursor at row 1, column 1.
  void Begin(std::string& sink);

  // Draws the model's changes (cells that differ from what was drawn, then the cursor's visibility
  // and, when visible, its place) and clears the model's change marks. Appends nothing when nothing
  // changed.
  void DrawFrame(ScreenModel& model, std::string& sink);

  // Draws what is pending, resets the attributes, shows the cursor and puts it at column 1 of the
  // line below the last row (a line feed from the last row, scrolling when the terminal ends there).
  void Finish(ScreenModel& model, std::string& sink);

  // The bytes that leave the terminal usable from where the cursor is now, without drawing: CAN
  // (ends any sequence a cut-off write left open), the attribute reset, the cursor shown, and the
  // cursor moved to the line below the last row as Finish() does.
  std::string RestoreSequence() const;

 private:
  void MoveTo(int row, int column, std::string& sink);
  void SetAttribute(uint8_t attribute, std::string& sink);
  void SetCursorShown(bool shown, std::string& sink);
  void MoveBelowScreen(std::string& sink) const;

  int rows_;
  int columns_;
  bool colour_;
  // What the terminal shows: character << 8 | attribute per cell, kUnknown before it was drawn.
  std::vector<uint32_t> drawn_;
  // The terminal cursor, as far as the renderer knows it.
  int row_ = 1;
  int column_ = 1;
  bool column_known_ = false;  // false after a glyph in the last column (the terminal's wrap state)
  bool attribute_known_ = false;
  uint8_t attribute_ = 0;  // the attribute the terminal draws with (only its blink bit without colour)
  enum class CursorShown { kUnknown, kShown, kHidden };
  CursorShown cursor_shown_ = CursorShown::kUnknown;
};

}  // namespace varnock::platform
