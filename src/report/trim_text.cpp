/*
 * Two indexes close in on the kept range of a view, and only TrimText copies it.
 */
#include "report/trim_text.h"

namespace varnock {
namespace {
bool IsTrimmed(char c) {
  return c == ' ' || c == '\t' || c == '\0';
}
}  // namespace

std::string TrimText(std::string_view text) {
  return std::string(TrimmedView(text));
}

std::string_view TrimmedView(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size() && IsTrimmed(text[begin])) ++begin;
  if (begin == text.size()) return {};
  // Needs no lower bound: text[begin] is kept, so it stops the loop.
  std::size_t end = text.size();
  while (IsTrimmed(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

}  // namespace varnock
