// Inside the platform: the text screen as data. A grid of cells (a code page 437 byte and an
// attribute each) and a cursor, with cheap change tracking for the terminal renderer: every row keeps
// the span of columns changed since the renderer last took them, so a write costs a few comparisons
// and never a system call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen/screen.h"

namespace varnock::platform {

// The span of columns of one row changed since the last ClearChanges(); empty when first > last.
struct ColumnSpan {
  int first = 1;
  int last = 0;
  bool empty() const { return first > last; }
};

class ScreenModel {
 public:
  // A blank screen in the default colours, the cursor visible at row 1, column 1, nothing changed.
  ScreenModel(int rows, int columns);

  int rows() const { return rows_; }
  int columns() const { return columns_; }

  // The screen writer (see ScreenWrite in screen.h). An invalid position writes nothing. True when a
  // cell changed.
  bool Write(std::string_view text, int row, int column, uint8_t attribute);

  // Every cell blank in the default colours, the cursor at row 1, column 1 (visibility kept). True when
  // something changed.
  bool Clear();

  // Cursor placement; a position outside the grid is clamped into it. True when something changed.
  bool SetCursor(int row, int column);
  bool SetCursorVisible(bool visible);

  // Teletype output at the cursor in the default colours: CR to column 1, LF down a row, other bytes
  // are glyphs. A glyph that would go past the last column goes on at column 1 of the next row (the
  // cursor rests on the last column after it fills a row, so a full row and CR LF leave no empty row);
  // moving past the last row scrolls the rows up. True when something changed.
  bool Teletype(std::string_view text);

  // Cells, rows and columns counted from 1; outside the grid a default cell.
  ScreenCell Cell(int row, int column) const;
  // The row as UTF-8 glyphs, trailing blanks (bytes 32 and 0) cut; empty outside the grid.
  std::string RowText(int row) const;

  int cursor_row() const { return cursor_row_; }
  int cursor_column() const { return cursor_column_; }
  bool cursor_visible() const { return cursor_visible_; }

  // Change tracking, read and cleared by the renderer.
  bool HasChanges() const { return cells_changed_ || cursor_changed_; }
  ColumnSpan ChangedSpan(int row) const { return spans_[static_cast<std::size_t>(row - 1)]; }
  void MarkAllChanged();
  void ClearChanges();

 private:
  std::size_t Index(int row, int column) const {
    return static_cast<std::size_t>((row - 1) * columns_ + (column - 1));
  }
  void MarkChanged(int row, int first_column, int last_column);
  bool PutGlyph(uint8_t byte);
  void ScrollUp();

  int rows_;
  int columns_;
  std::vector<ScreenCell> cells_;
  std::vector<ColumnSpan> spans_;
  std::vector<ScreenCell> row_scratch_;  // a row's new cells while Write compares them
  bool cells_changed_ = false;
  bool cursor_changed_ = false;
  int cursor_row_ = 1;
  int cursor_column_ = 1;
  bool cursor_visible_ = true;
  // The teletype filled the last column: the next glyph goes to column 1 of the next row.
  bool wrap_pending_ = false;
};

}  // namespace varnock::platform
