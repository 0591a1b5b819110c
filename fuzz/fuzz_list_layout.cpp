// The layout recogniser and the multi-line reader of other packages' lists, on any lines (the input
// split at CR LF, CR and LF), read by the layout recognised from them and by a layout taken from
// the first byte:
// - entries come in the order of their lines and do not overlap; an entry line begins with its
//   name (upper-cased), a plain name of at most 12 characters; its other lines begin with a blank
//   or a TAB and hold text; the line behind an entry is no such line;
// - a line outside every entry is blank, begins with a blank or a TAB, or is a header (its first
//   word no file name, or a row of - = _ * ~ # +);
// - a continuation's text is the line trimmed, less the layout's marker: nothing else is lost;
// - the first text is the end of the entry line, trimmed; what the columns took before it holds
//   only the characters of sizes, dates and counters, and nothing at all when the layout has none;
// - the description joins the texts, the extended lines fit 78 characters.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "report/trim_text.h"
#include "update/list_layout.h"
#include "update/listing.h"

namespace {

using varnock::fuzz::Require;

bool IsGap(char c) {
  return c == ' ' || c == '\t';
}

std::vector<std::string> SplitLines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' || bytes[i] == '\n') {
      lines.push_back(line);
      line.clear();
      if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      line += bytes[i];
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

bool IsBlank(const std::string& line) {
  return varnock::TrimText(line).empty();
}

bool BeginsWithGap(const std::string& line) {
  return !line.empty() && IsGap(line.front());
}

std::string FirstWord(const std::string& line) {
  std::string word;
  for (char c : line) {
    if (IsGap(c)) break;
    word += c;
  }
  return word;
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool IsHeader(const std::string& line) {
  const std::string word = FirstWord(line);
  if (word.size() > 12 || !varnock::IsPlainFileName(word)) return true;
  for (char c : line) {
    if (!IsGap(c) && std::string_view("-=_*~#+").find(c) == std::string_view::npos) return false;
  }
  return true;
}

// What may stand between a name and its first text: gaps, NULs trimmed from the text, and the
// characters of column values.
bool IsColumnCharacter(char c) {
  return IsGap(c) || c == '\0' || (c >= '0' && c <= '9') ||
         std::string_view("[]-/.,%KkMmGgBb").find(c) != std::string_view::npos;
}

void CheckEntries(const std::vector<std::string>& lines, const varnock::ListLayout& layout) {
  const std::vector<varnock::ListedEntry> entries = varnock::ReadListEntries(lines, layout);
  const bool has_columns = layout.size_column || layout.date_column || layout.counter_column;
  std::vector<bool> covered(lines.size(), false);
  std::size_t next_free = 0;
  for (const varnock::ListedEntry& entry : entries) {
    Require(entry.first_line >= next_free && entry.line_count >= 1);
    Require(entry.first_line + entry.line_count <= lines.size());
    next_free = entry.first_line + entry.line_count;
    const std::string& first = lines[entry.first_line];
    Require(!first.empty() && !IsGap(first.front()) && !IsHeader(first));
    Require(entry.name == Upper(FirstWord(first)));
    Require(entry.name.size() <= 12 && varnock::IsPlainFileName(entry.name));
    if (next_free < lines.size()) {
      Require(!BeginsWithGap(lines[next_free]) || IsBlank(lines[next_free]));
    }

    // The continuations' texts, expected the plain way.
    std::vector<std::string> continuation_texts;
    for (std::size_t i = entry.first_line + 1; i < next_free; ++i) {
      const std::string& line = lines[i];
      Require(BeginsWithGap(line) && !IsBlank(line));
      std::size_t start = 0;
      while (IsGap(line[start])) ++start;
      if (layout.marker != '\0' && line[start] == layout.marker) ++start;
      const std::string text = varnock::TrimText(std::string_view(line).substr(start));
      if (!text.empty()) continuation_texts.push_back(text);
    }
    for (const std::string& text : entry.texts)
      Require(!text.empty() && varnock::TrimText(text) == text);
    Require(entry.texts.size() == continuation_texts.size() ||
            entry.texts.size() == continuation_texts.size() + 1);
    const bool first_has_text = entry.texts.size() > continuation_texts.size();
    for (std::size_t i = 0; i < continuation_texts.size(); ++i) {
      Require(entry.texts[i + (first_has_text ? 1 : 0)] == continuation_texts[i]);
    }

    // The first line: the name, what the columns took, the first text, trailing blanks.
    const std::string rest = first.substr(FirstWord(first).size());
    std::string taken = rest;
    if (first_has_text) {
      const std::size_t at = rest.rfind(entry.texts.front());
      Require(at != std::string::npos);
      Require(varnock::TrimText(std::string_view(rest).substr(at + entry.texts.front().size()))
                  .empty());
      taken = rest.substr(0, at);
    }
    for (char c : taken) Require(has_columns ? IsColumnCharacter(c) : IsGap(c) || c == '\0');
    if (!has_columns) Require(first_has_text == !varnock::TrimText(rest).empty());

    const std::string description = varnock::JoinedDescription(entry.texts);
    std::size_t joined = entry.texts.empty() ? 0 : entry.texts.size() - 1;
    for (const std::string& text : entry.texts) joined += text.size();
    Require(description.size() == joined);
    const std::vector<std::string> extended = varnock::ExtendedDescriptionLines(entry.texts);
    Require(extended.size() >= entry.texts.size());
    for (const std::string& line : extended) Require(line.size() <= 78);

    for (std::size_t i = entry.first_line; i < next_free; ++i) covered[i] = true;
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (covered[i]) continue;
    Require(IsBlank(lines[i]) || BeginsWithGap(lines[i]) || IsHeader(lines[i]));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::vector<std::string> lines =
      SplitLines(std::string_view(reinterpret_cast<const char*>(data), size));
  const varnock::ListLayout recognised = varnock::RecogniseListLayout(lines);
  Require(recognised.marker == '\0' || recognised.marker == '|' || recognised.marker == '+');
  Require(varnock::RecogniseListLayout(lines) == recognised);
  CheckEntries(lines, recognised);

  const uint8_t bits = size > 0 ? data[0] : 0;
  const varnock::ListLayout chosen{.size_column = (bits & 1) != 0,
                                   .date_column = (bits & 2) != 0,
                                   .counter_column = (bits & 4) != 0,
                                   .marker = (bits & 8) != 0    ? '|'
                                             : (bits & 16) != 0 ? '+'
                                                                : '\0'};
  CheckEntries(lines, chosen);
  return 0;
}
