// The terminal renderer's bytes for a small screen, compared whole.
#include "platform/screen/terminal_renderer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/screen/screen_model.h"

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
      {0x08, "0;90;40", "0"},    // dark grey is bright black, not black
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
  EXPECT_EQ(Frame(), "\x1b[0;97;40mA←\x1b[1B\x1b[0;97;40;5m\x1b" "7é\x1b" "8\x1b[1A\r\x1b[?25h");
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
  EXPECT_EQ(Frame(), "\x1b[?25l\x1b[2G\x1b[0;37;40ma\x1b" "7b\x1b" "8");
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
  EXPECT_EQ(Frame(), "\x1b[?25l\x1b[0mAB\x1b[0;5m\x1b" "7C\x1b" "8\x1b[1B\r\x1b[0mD");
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

// A terminal as far as the renderer drives it: glyphs (UTF-8), CR, LF, relative row moves, the
// absolute column, SGR and cursor visibility (ignored), saving and restoring the cursor. Rows go on
// downwards without end, so nothing scrolls (a terminal that wraps at once would scroll after the
// last cell of its bottom row; nothing a renderer sends can keep it from that). What it does after
// a glyph in the last column is the part in which terminals differ.
enum class Wrap {
  kPendingClearedByMoves,  // the cursor stays with a wrap pending; any move clears it
  kPendingKeptByMoves,     // the wrap stays pending across row moves and line feeds
  kImmediate,              // the cursor goes to column 1 of the next row at once
};

class VirtualTerminal {
 public:
  VirtualTerminal(int columns, Wrap wrap) : columns_(columns), wrap_(wrap) {}

  void Feed(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
      const auto byte = static_cast<unsigned char>(bytes[i]);
      if (byte == 0x1b && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        std::size_t end = i + 2;
        while (end < bytes.size() && !(bytes[end] >= '@' && bytes[end] <= '~')) ++end;
        Csi(bytes.substr(i + 2, end - i - 2), bytes[end]);
        i = end + 1;
      } else if (byte == 0x1b) {
        if (bytes[i + 1] == '7') saved_ = {row_, column_};
        if (bytes[i + 1] == '8') {
          row_ = saved_.first;
          column_ = saved_.second;
          pending_ = false;
        }
        i += 2;
      } else if (byte == '\r') {
        column_ = 1;
        pending_ = false;
        ++i;
      } else if (byte == '\n') {
        ++row_;
        if (wrap_ != Wrap::kPendingKeptByMoves) pending_ = false;
        ++i;
      } else if (byte == 0x18) {
        ++i;
      } else {
        const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        Put(bytes.substr(i, length));
        i += length;
      }
    }
  }

  // Row `row` (from 1) as its glyphs, blanks where nothing was drawn, trailing blanks cut.
  std::string Row(int row) const {
    std::string text;
    if (static_cast<std::size_t>(row) >= cells_.size()) return text;
    for (const std::string& cell : cells_[static_cast<std::size_t>(row)]) {
      text += cell.empty() ? " " : cell;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
  int row() const { return row_; }
  int column() const { return column_; }

 private:
  void Put(const std::string& glyph) {
    if (pending_) {
      ++row_;
      column_ = 1;
      pending_ = false;
    }
    if (cells_.size() <= static_cast<std::size_t>(row_)) cells_.resize(static_cast<std::size_t>(row_) + 1);
    auto& line = cells_[static_cast<std::size_t>(row_)];
    line.resize(static_cast<std::size_t>(columns_));
    line[static_cast<std::size_t>(column_ - 1)] = glyph;
    if (column_ < columns_) {
      ++column_;
    } else if (wrap_ == Wrap::kImmediate) {
      ++row_;
      column_ = 1;
    } else {
      pending_ = true;
    }
  }

  void Csi(const std::string& parameters, char final_byte) {
    const int n = parameters.empty() || parameters[0] == '?' ? 1 : std::stoi(parameters);
    switch (final_byte) {
      case 'A':
        row_ -= n;
        break;
      case 'B':
        row_ += n;
        break;
      case 'G':
        column_ = n;
        pending_ = false;
        return;
      default:
        return;  // colours, cursor visibility
    }
    if (wrap_ != Wrap::kPendingKeptByMoves) pending_ = false;
  }

  int columns_;
  Wrap wrap_;
  std::vector<std::vector<std::string>> cells_;
  int row_ = 1;
  int column_ = 1;
  bool pending_ = false;
  std::pair<int, int> saved_{1, 1};
};

// After a glyph in the last column each next change lands in its own cell, whichever way the
// terminal wraps: on the next row at its first and at its last column, two rows down, and the
// cursor at its place; the end leaves the cursor below the rows.
TEST(TerminalRendererWrapTest, AfterTheLastColumnEveryChangeLandsInItsCell) {
  struct Case {
    const char* what;
    Wrap wrap;
  };
  const std::vector<Case> cases = {
      {"a wrap pending, cleared by moves", Wrap::kPendingClearedByMoves},
      {"a wrap pending, kept by moves", Wrap::kPendingKeptByMoves},
      {"an immediate wrap", Wrap::kImmediate},
  };
  for (const Case& c : cases) {
    constexpr int kRows = 6;
    constexpr int kColumns = 10;
    ScreenModel model(kRows, kColumns);
    TerminalRenderer renderer(kRows, kColumns, true);
    VirtualTerminal terminal(kColumns, c.wrap);
    std::string bytes;
    renderer.Begin(bytes);
    model.MarkAllChanged();
    renderer.DrawFrame(model, bytes);
    model.Write("0123456789", 1, 1, 7);  // a whole row, ending in the last column
    model.Write("Y", 2, 10, 14);         // the last column of the next row
    model.Write("Z", 3, 1, 14);          // the first column of the row after
    model.Write("Q", 4, 10, 14);
    model.Write("R", 6, 10, 14);  // two rows down, last column: the last cell of the screen
    model.SetCursor(5, 4);
    renderer.DrawFrame(model, bytes);
    terminal.Feed(bytes);
    for (int row = 1; row <= kRows; ++row) {
      EXPECT_EQ(terminal.Row(row), model.RowText(row)) << c.what << ", row " << row;
    }
    EXPECT_EQ(terminal.row(), 5) << c.what;
    EXPECT_EQ(terminal.column(), 4) << c.what;
    bytes.clear();
    model.Write("E", 6, 9, 14);
    renderer.Finish(model, bytes);
    terminal.Feed(bytes);
    EXPECT_EQ(terminal.Row(6), model.RowText(6)) << c.what;
    EXPECT_EQ(terminal.row(), kRows + 1) << c.what;
    EXPECT_EQ(terminal.column(), 1) << c.what;
  }
}

}  // namespace
}  // namespace varnock::platform
