// The screen room: the screen model, the terminal and text renderers, the console and standard
// output. It uses the dos room (code page 437) and the terminal; nothing of the file layer.
//
// The PC text screen: a model of 80 x 25 cells (a code page 437 byte and a colour attribute each) and a
// cursor, the kit's screen writer, console output, the bell, the sound effect and the key wait.
//
// When standard output is a terminal (and TERM is set and not "dumb") the model is drawn there as it
// changes: cells as UTF-8 glyphs, attributes as SGR colours (none with NO_COLOR), drawing coalesced to
// about 30 frames a second and always complete before the process waits or ends. Otherwise nothing is
// written during the run and FinishScreen() prints the final screen as text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnock {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenColumns = 80;
inline constexpr uint8_t kDefaultAttribute = 7;  // the console's default colours: grey on black

struct ScreenCell {
  uint8_t character = ' ';
  uint8_t attribute = kDefaultAttribute;
};

// The screen writer: writes `text` (code page 437 bytes) from (row, column), both from 1, each cell
// getting a character and `attribute` (0 keeps the cell's attribute). Past column 80 the text goes on
// at column 1 of the next row; nothing is written past row 25. The cursor does not move; an empty text
// writes nothing.
void ScreenWrite(std::string_view text, int row, int column, uint8_t attribute);

// Clears every cell to a blank in the default colours and puts the cursor at row 1, column 1.
void ClearScreen();

// Cursor position (from 1) and visibility.
void SetCursorPosition(int row, int column);
void SetCursorVisible(bool visible);

// Console output: writes text at the cursor like a teletype in the default colours. CR returns to
// column 1, LF moves down a row, and running past row 25 scrolls the rows up; other bytes are glyphs.
void ConsoleWrite(std::string_view text);

// The console bell (code 7): sounds on a terminal, shows nothing.
void ConsoleBell();

// The kit's sound effect 1. The speaker switch is never on in this program, so the effect is its
// silent pause of about 13 clock ticks (0.7 s).
void SoundEffect1();

// True when standard input and standard output are both terminals and the screen is drawn there
// (TERM set and not "dumb").
bool ConsoleIsInteractive();

// Waits for one key press: discards keys typed ahead, reads one key without echo in raw mode and
// restores the terminal settings. Returns at once when the console is not interactive.
void WaitForKey();

// Reading the model, for tests and the text output.
ScreenCell CellAt(int row, int column);
int CursorRow();
int CursorColumn();
bool CursorVisible();

// Row `row` as UTF-8 glyphs with trailing blanks cut.
std::string ScreenRowText(int row);

// Starts the screen on the process's standard output: picks the terminal or the text renderer and,
// for a terminal, makes 25 fresh rows by scrolling (never by erasing). Called once by the kit start.
void StartScreen();

// Ends the screen: on a terminal, draws what is pending, resets attributes, shows the cursor and puts
// it on the line below the 25 rows; otherwise prints the final screen as text (rows 1 to 25, trailing
// blanks cut, trailing empty rows left out, each row ended by LF). Safe to call more than once.
void FinishScreen();

// From a signal handler: leaves the terminal usable (async-signal-safe; draws nothing further).
void RestoreTerminalFromSignal();

// Draws at once what the coalescing of frames holds back (terminal renderer only). Every wait of the
// screen and console functions above does this itself; call it before any other pause, so that the
// screen is complete while the process waits.
void FlushScreen();

}  // namespace varnock
