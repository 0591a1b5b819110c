/*
 * Turns a screen model into plain text, trimming blank rows from the bottom up before joining the
 * rest.
 */
#include "platform/screen/text_renderer.h"

namespace varnock::platform {

std::string ScreenAsText(const ScreenModel& model) {
  int last_row = model.rows();
  while (last_row >= 1 && model.RowText(last_row).empty()) --last_row;
  std::string text;
  // Blank rows above last_row still add a line feed, so later rows keep their line numbers.
  for (int row = 1; row <= last_row; ++row) {
    text.append(model.RowText(row));
    text.push_back('\n');
  }
  return text;
}

}  // namespace varnock::platform
