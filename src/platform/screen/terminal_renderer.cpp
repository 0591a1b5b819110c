#include "platform/screen/terminal_renderer.h"

#include <charconv>

#include "platform/dos/cp437.h"

namespace varnock::platform {
namespace {

constexpr uint32_t kUnknown = 0xFFFFFFFFu;
constexpr uint8_t kBlinkBit = 0x80;

uint32_t Packed(ScreenCell cell) { return static_cast<uint32_t>(cell.character) << 8 | cell.attribute; }

void AppendNumber(std::string& sink, int value) {
  char digits[12];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  sink.append(digits, result.ptr);
}

// ESC [ <n> <final>
void AppendCsi(std::string& sink, int value, char final_byte) {
  sink.append("\x1b[");
  AppendNumber(sink, value);
  sink.push_back(final_byte);
}

// DOS numbers its colours blue = 1, red = 4; ANSI red = 1, blue = 4: swap bits 0 and 2.
int AnsiColour(int dos_colour) { return (dos_colour & 2) | (dos_colour & 1) << 2 | (dos_colour & 4) >> 2; }

}  // namespace

std::string SgrParameters(uint8_t attribute, bool colour) {
  std::string parameters = "0";
  if (colour) {
    const int foreground = attribute & 0x0F;
    const int background = (attribute >> 4) & 0x07;
    parameters.push_back(';');
    AppendNumber(parameters, (foreground & 8 ? 90 : 30) + AnsiColour(foreground & 7));
    parameters.push_back(';');
    AppendNumber(parameters, 40 + AnsiColour(background));
  }
  if (attribute & kBlinkBit) parameters.append(";5");
  return parameters;
}

TerminalRenderer::TerminalRenderer(int rows, int columns, bool colour)
    : rows_(rows), columns_(columns), colour_(colour), drawn_(static_cast<std::size_t>(rows * columns), kUnknown) {}

void TerminalRenderer::Begin(std::string& sink) {
  // The carriage return first, so that the rows start at column 1 even where the terminal's line feed
  // does not return the carriage.
  sink.push_back('\r');
  sink.append(static_cast<std::size_t>(rows_), '\n');
  AppendCsi(sink, rows_, 'A');
  row_ = 1;
  column_ = 1;
  column_known_ = true;
}

void TerminalRenderer::MoveTo(int row, int column, std::string& sink) {
  if (row > row_) AppendCsi(sink, row - row_, 'B');
  if (row < row_) AppendCsi(sink, row_ - row, 'A');
  row_ = row;
  if (column_known_ && column == column_) return;
  if (column == 1) {
    sink.push_back('\r');
  } else {
    AppendCsi(sink, column, 'G');
  }
  column_ = column;
  column_known_ = true;
}

void TerminalRenderer::SetAttribute(uint8_t attribute, std::string& sink) {
  const uint8_t wanted = colour_ ? attribute : static_cast<uint8_t>(attribute & kBlinkBit);
  if (attribute_known_ && wanted == attribute_) return;
  sink.append("\x1b[");
  sink.append(SgrParameters(wanted, colour_));
  sink.push_back('m');
  attribute_ = wanted;
  attribute_known_ = true;
}

void TerminalRenderer::SetCursorShown(bool shown, std::string& sink) {
  const CursorShown wanted = shown ? CursorShown::kShown : CursorShown::kHidden;
  if (cursor_shown_ == wanted) return;
  sink.append(shown ? "\x1b[?25h" : "\x1b[?25l");
  cursor_shown_ = wanted;
}

void TerminalRenderer::DrawFrame(ScreenModel& model, std::string& sink) {
  if (!model.HasChanges()) return;
  // A hidden cursor goes before the drawing, so that it is not seen running along the rows.
  if (!model.cursor_visible()) SetCursorShown(false, sink);
  for (int row = 1; row <= rows_; ++row) {
    const ColumnSpan span = model.ChangedSpan(row);
    for (int column = span.first; column <= span.last; ++column) {
      const ScreenCell cell = model.Cell(row, column);
      uint32_t& drawn = drawn_[static_cast<std::size_t>((row - 1) * columns_ + (column - 1))];
      if (drawn == Packed(cell)) continue;
      MoveTo(row, column, sink);
      SetAttribute(cell.attribute, sink);
      if (column == columns_) {
        // Terminals differ after a glyph in the last column: most hold the cursor there with a
        // wrap pending, which some relative moves keep and others clear, while a few wrap at once.
        // Saved before and restored after, the cursor is in this cell in every one of them, with
        // nothing pending (the attributes saved are the ones just set). The next move still sets
        // the column absolutely, for a terminal that ignores the pair.
        sink.append(
            "\x1b"
            "7");
        sink.append(Cp437Glyph(cell.character));
        sink.append(
            "\x1b"
            "8");
        column_known_ = false;
      } else {
        sink.append(Cp437Glyph(cell.character));
        column_ = column + 1;
      }
      drawn = Packed(cell);
    }
  }
  if (model.cursor_visible()) {
    MoveTo(model.cursor_row(), model.cursor_column(), sink);
    SetCursorShown(true, sink);
  }
  model.ClearChanges();
}

void TerminalRenderer::MoveBelowScreen(std::string& sink) const {
  if (row_ < rows_) AppendCsi(sink, rows_ - row_, 'B');
  sink.append("\r\n");
}

void TerminalRenderer::Finish(ScreenModel& model, std::string& sink) {
  DrawFrame(model, sink);
  // The reset comes before the line feed: a line that scrolls in takes the current background.
  sink.append("\x1b[0m\x1b[?25h");
  MoveBelowScreen(sink);
  attribute_known_ = false;
  cursor_shown_ = CursorShown::kShown;
  row_ = rows_ + 1;
  column_ = 1;
  column_known_ = true;
}

std::string TerminalRenderer::RestoreSequence() const {
  std::string sequence = "\x18\x1b[0m\x1b[?25h";
  MoveBelowScreen(sequence);
  return sequence;
}

}  // namespace varnock::platform
