#include "platform/screen/screen_model.h"

#include <algorithm>
#include <cstring>

#include "platform/dos/cp437.h"

namespace varnock::platform {
namespace {

constexpr ScreenCell kBlank{};
static_assert(sizeof(ScreenCell) == 2, "Write compares cells as bytes");

// Both bytes at once: a write compares every cell it covers.
uint16_t Packed(ScreenCell cell) {
  return static_cast<uint16_t>(cell.character | (cell.attribute << 8));
}

bool SameCell(ScreenCell a, ScreenCell b) {
  return Packed(a) == Packed(b);
}

}  // namespace

ScreenModel::ScreenModel(int rows, int columns)
    : rows_(rows),
      columns_(columns),
      cells_(static_cast<std::size_t>(rows * columns)),
      spans_(static_cast<std::size_t>(rows)),
      row_scratch_(static_cast<std::size_t>(columns)) {}

void ScreenModel::MarkChanged(int row, int first_column, int last_column) {
  ColumnSpan& span = spans_[static_cast<std::size_t>(row - 1)];
  if (span.empty()) {
    span = {first_column, last_column};
  } else {
    span.first = std::min(span.first, first_column);
    span.last = std::max(span.last, last_column);
  }
  cells_changed_ = true;
}

void ScreenModel::MarkAllChanged() {
  for (int row = 1; row <= rows_; ++row) MarkChanged(row, 1, columns_);
  cursor_changed_ = true;
}

void ScreenModel::ClearChanges() {
  std::fill(spans_.begin(), spans_.end(), ColumnSpan{});
  cells_changed_ = false;
  cursor_changed_ = false;
}

bool ScreenModel::Write(std::string_view text, int row, int column, uint8_t attribute) {
  if (text.empty() || row < 1 || row > rows_ || column < 1 || column > columns_) return false;
  // The screen is one run of cells, row after row, so a text past the last column simply goes on at
  // column 1 of the next row; it stops at the end of the last row.
  const std::size_t start = Index(row, column);
  const std::size_t count = std::min(text.size(), cells_.size() - start);
  bool changed = false;
  int current_row = row;
  int current_column = column;
  // Row by row: the cells of the text in one row, and the span of those that changed. The row's
  // new cells are laid out first, then its first and last changed cells found (four cells compared
  // at a time) and the cells between them copied: a progress row is written for every file, and
  // most of it is what the row showed before.
  for (std::size_t done = 0; done < count;) {
    const std::size_t in_row =
        std::min(count - done, static_cast<std::size_t>(columns_ - current_column + 1));
    ScreenCell* const cells = &cells_[start + done];
    ScreenCell* const wanted = row_scratch_.data();
    for (std::size_t i = 0; i < in_row; ++i) {
      wanted[i] = ScreenCell{static_cast<uint8_t>(text[done + i]),
                             attribute == 0 ? cells[i].attribute : attribute};
    }
    constexpr std::size_t kStep = 4;
    constexpr std::size_t kStepBytes = kStep * sizeof(ScreenCell);
    std::size_t first = 0;
    while (first + kStep <= in_row && std::memcmp(cells + first, wanted + first, kStepBytes) == 0) {
      first += kStep;
    }
    while (first < in_row && SameCell(cells[first], wanted[first])) ++first;
    if (first < in_row) {
      std::size_t end = in_row;  // one past the last changed cell; stops past `first` at the latest
      while (end >= first + kStep &&
             std::memcmp(cells + end - kStep, wanted + end - kStep, kStepBytes) == 0) {
        end -= kStep;
      }
      while (SameCell(cells[end - 1], wanted[end - 1])) --end;
      std::copy(wanted + first, wanted + end, cells + first);
      MarkChanged(current_row, current_column + static_cast<int>(first),
                  current_column + static_cast<int>(end - 1));
      changed = true;
    }
    done += in_row;
    current_column = 1;
    ++current_row;
  }
  return changed;
}

bool ScreenModel::Clear() {
  bool changed = false;
  for (int row = 1; row <= rows_; ++row) {
    int first_changed = 0;
    int last_changed = 0;
    for (int column = 1; column <= columns_; ++column) {
      ScreenCell& cell = cells_[Index(row, column)];
      if (SameCell(cell, kBlank)) continue;
      cell = kBlank;
      if (first_changed == 0) first_changed = column;
      last_changed = column;
    }
    if (first_changed != 0) {
      MarkChanged(row, first_changed, last_changed);
      changed = true;
    }
  }
  return SetCursor(1, 1) || changed;
}

bool ScreenModel::SetCursor(int row, int column) {
  row = std::clamp(row, 1, rows_);
  column = std::clamp(column, 1, columns_);
  wrap_pending_ = false;
  if (row == cursor_row_ && column == cursor_column_) return false;
  cursor_row_ = row;
  cursor_column_ = column;
  cursor_changed_ = true;
  return true;
}

bool ScreenModel::SetCursorVisible(bool visible) {
  if (visible == cursor_visible_) return false;
  cursor_visible_ = visible;
  cursor_changed_ = true;
  return true;
}

void ScreenModel::ScrollUp() {
  std::copy(cells_.begin() + columns_, cells_.end(), cells_.begin());
  std::fill(cells_.end() - columns_, cells_.end(), kBlank);
  // The renderer compares every cell with what it drew, so marking all rows costs only the scan.
  for (int row = 1; row <= rows_; ++row) MarkChanged(row, 1, columns_);
}

bool ScreenModel::PutGlyph(uint8_t byte) {
  bool scrolled = false;
  if (wrap_pending_) {
    wrap_pending_ = false;
    cursor_column_ = 1;
    if (cursor_row_ == rows_) {
      ScrollUp();
      scrolled = true;
    } else {
      ++cursor_row_;
    }
  }
  ScreenCell& cell = cells_[Index(cursor_row_, cursor_column_)];
  const ScreenCell wanted{byte, kDefaultAttribute};
  const bool changed = !SameCell(cell, wanted);
  if (changed) {
    cell = wanted;
    MarkChanged(cursor_row_, cursor_column_, cursor_column_);
  }
  if (cursor_column_ == columns_) {
    wrap_pending_ = true;
  } else {
    ++cursor_column_;
  }
  return changed || scrolled;
}

bool ScreenModel::Teletype(std::string_view text) {
  const int old_row = cursor_row_;
  const int old_column = cursor_column_;
  bool changed = false;
  for (char c : text) {
    if (c == '\r') {
      cursor_column_ = 1;
      wrap_pending_ = false;
    } else if (c == '\n') {
      wrap_pending_ = false;
      if (cursor_row_ == rows_) {
        ScrollUp();
        changed = true;
      } else {
        ++cursor_row_;
      }
    } else {
      changed = PutGlyph(static_cast<uint8_t>(c)) || changed;
    }
  }
  if (cursor_row_ != old_row || cursor_column_ != old_column) {
    cursor_changed_ = true;
    changed = true;
  }
  return changed;
}

ScreenCell ScreenModel::Cell(int row, int column) const {
  if (row < 1 || row > rows_ || column < 1 || column > columns_) return kBlank;
  return cells_[Index(row, column)];
}

std::string ScreenModel::RowText(int row) const {
  if (row < 1 || row > rows_) return {};
  int end = columns_;
  while (end >= 1) {
    const uint8_t byte = cells_[Index(row, end)].character;
    if (byte != ' ' && byte != 0) break;
    --end;
  }
  std::string text;
  for (int column = 1; column <= end; ++column) text.append(Cp437Glyph(cells_[Index(row, column)].character));
  return text;
}

}  // namespace varnock::platform
