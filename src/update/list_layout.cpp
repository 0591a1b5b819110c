#include "update/list_layout.h"

#include <algorithm>
#include <string_view>

#include "report/trim_text.h"
#include "update/area_update.h"
#include "update/listing.h"

namespace varnock {
namespace {

constexpr std::size_t kLongestName = 12;
constexpr std::string_view kRowCharacters = "-=_*~#+";

enum class LineKind { kBlank, kHeader, kEntry, kContinuation };

bool IsGap(char c) {
  return c == ' ' || c == '\t';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view SkipGaps(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t");
  return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

std::string_view FirstWord(std::string_view line) {
  return line.substr(0, std::min(line.size(), line.find_first_of(" \t")));
}

std::size_t Digits(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && IsDigit(text[end])) ++end;
  return end - at;
}

// The length of a counter at the start of the text: "[", blanks, an optional - or %, digits,
// blanks, "]". 0 when there is none.
std::size_t CounterLength(std::string_view text) {
  if (!text.starts_with('[')) return 0;
  std::size_t at = 1;
  while (at < text.size() && text[at] == ' ') ++at;
  if (at < text.size() && (text[at] == '-' || text[at] == '%')) ++at;
  const std::size_t digits = Digits(text, at);
  if (digits == 0) return 0;
  at += digits;
  while (at < text.size() && text[at] == ' ') ++at;
  return at < text.size() && text[at] == ']' ? at + 1 : 0;
}

// The length of a date at the start of the text: day and month of one or two digits and a year of
// two or four, parted twice by the same - / or . (12-05-93, 03/02/93, 1.2.1993), or a year of four
// digits, month and day of two, parted by - (1993-05-12). 0 when there is none.
std::size_t DateLength(std::string_view text) {
  const std::size_t first = Digits(text, 0);
  if (first == 4) {
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') return 0;
    return Digits(text, 5) == 2 && Digits(text, 8) == 2 ? 10 : 0;
  }
  if (first < 1 || first > 2 || first >= text.size()) return 0;
  const char separator = text[first];
  if (separator != '-' && separator != '/' && separator != '.') return 0;
  const std::size_t second = Digits(text, first + 1);
  const std::size_t second_end = first + 1 + second;
  if (second < 1 || second > 2 || second_end >= text.size() || text[second_end] != separator) {
    return 0;
  }
  const std::size_t year = Digits(text, second_end + 1);
  return year == 2 || year == 4 ? second_end + 1 + year : 0;
}

// The length of a size at the start of the text: digits, groups of a comma and three digits, an
// optional decimal point with digits, an optional K, M or G (either case) with an optional B
// (237011, 1,234,567, 51K, 1.2MB). 0 when there is none.
std::size_t SizeLength(std::string_view text) {
  std::size_t at = Digits(text, 0);
  if (at == 0) return 0;
  while (at < text.size() && text[at] == ',' && Digits(text, at + 1) == 3) at += 4;
  if (at < text.size() && text[at] == '.' && Digits(text, at + 1) > 0)
    at += 1 + Digits(text, at + 1);
  if (at < text.size() && std::string_view("KkMmGg").find(text[at]) != std::string_view::npos) {
    ++at;
    if (at < text.size() && (text[at] == 'B' || text[at] == 'b')) ++at;
  }
  return at;
}

// The length when a column value of that length is a whole word of the text, otherwise 0.
std::size_t WholeWord(std::string_view text, std::size_t length) {
  return length > 0 && (length == text.size() || IsGap(text[length])) ? length : 0;
}

// Takes the column values of the kinds `allowed` from the start of the text behind a name, each
// kind at most once, and returns the rest; `taken` tells which kinds were there.
std::string_view TakeColumns(std::string_view rest, const ListLayout& allowed, ListLayout& taken) {
  for (;;) {
    rest = SkipGaps(rest);
    std::size_t length = 0;
    if (allowed.counter_column && !taken.counter_column &&
        (length = WholeWord(rest, CounterLength(rest))) > 0) {
      taken.counter_column = true;
    } else if (allowed.date_column && !taken.date_column &&
               (length = WholeWord(rest, DateLength(rest))) > 0) {
      taken.date_column = true;
    } else if (allowed.size_column && !taken.size_column &&
               (length = WholeWord(rest, SizeLength(rest))) > 0) {
      taken.size_column = true;
    } else {
      return rest;
    }
    rest.remove_prefix(length);
  }
}

bool IsRow(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) {
    return IsGap(c) || kRowCharacters.find(c) != std::string_view::npos;
  });
}

LineKind Classify(std::string_view line) {
  if (TrimText(line).empty()) return LineKind::kBlank;
  if (IsGap(line.front())) return LineKind::kContinuation;
  const std::string_view word = FirstWord(line);
  if (word.size() > kLongestName || !IsPlainFileName(word) || IsRow(line)) return LineKind::kHeader;
  return LineKind::kEntry;
}

// The text of a continuation line.
std::string ContinuationText(std::string_view line, char marker) {
  std::string_view text = SkipGaps(line);
  if (marker != '\0' && text.starts_with(marker)) text.remove_prefix(1);
  return TrimText(text);
}

bool AtLeastHalf(std::size_t count, std::size_t of) {
  return count > 0 && 2 * count >= of;
}

// A text that merely begins with a number must not make a column of a list whose lines have none:
// a column is what nearly every entry line carries.
bool AtLeastThreeQuarters(std::size_t count, std::size_t of) {
  return count > 0 && 4 * count >= 3 * of;
}

}  // namespace

ListLinePart ListWalk::Next(std::string_view line) {
  switch (Classify(line)) {
    case LineKind::kBlank:
    case LineKind::kHeader:
      in_entry_ = false;
      return ListLinePart::kNoEntry;
    case LineKind::kEntry:
      in_entry_ = true;
      return ListLinePart::kEntryLine;
    case LineKind::kContinuation:
      break;
  }
  return in_entry_ ? ListLinePart::kContinuation : ListLinePart::kNoEntry;
}

void ListLayoutTally::ColumnTally::Add(const ListLayout& taken) {
  ++lines;
  sizes += taken.size_column ? 1 : 0;
  dates += taken.date_column ? 1 : 0;
  counters += taken.counter_column ? 1 : 0;
}

void ListLayoutTally::Add(std::string_view line) {
  switch (walk_.Next(line)) {
    case ListLinePart::kEntryLine: {
      const ListLayout every_kind{.size_column = true, .date_column = true, .counter_column = true};
      const std::string_view word = FirstWord(line);
      ListLayout taken;
      TakeColumns(line.substr(word.size()), every_kind, taken);
      all_entries_.Add(taken);
      if (word.find('.') != std::string_view::npos) dotted_entries_.Add(taken);
      break;
    }
    case ListLinePart::kContinuation: {
      ++continuations_;
      const std::string_view text = SkipGaps(line);
      bars_ += text.starts_with('|') ? 1 : 0;
      pluses_ += text.starts_with('+') ? 1 : 0;
      break;
    }
    case ListLinePart::kNoEntry:
      break;
  }
}

ListLayout ListLayoutTally::Layout() const {
  const ColumnTally& tally = dotted_entries_.lines > 0 ? dotted_entries_ : all_entries_;
  ListLayout layout;
  layout.size_column = AtLeastThreeQuarters(tally.sizes, tally.lines);
  layout.date_column = AtLeastThreeQuarters(tally.dates, tally.lines);
  layout.counter_column = AtLeastThreeQuarters(tally.counters, tally.lines);
  const char marker = pluses_ > bars_ ? '+' : '|';
  if (AtLeastHalf(std::max(bars_, pluses_), continuations_)) layout.marker = marker;
  return layout;
}

ListLayout RecogniseListLayout(const std::vector<std::string>& lines) {
  ListLayoutTally tally;
  for (const std::string& line : lines) tally.Add(line);
  return tally.Layout();
}

void BeginListedEntry(std::size_t index, std::string_view line, const ListLayout& layout,
                      ListedEntry& entry) {
  const std::string_view word = FirstWord(line);
  ListLayout taken;
  std::string text = TrimText(TakeColumns(line.substr(word.size()), layout, taken));
  entry.first_line = index;
  entry.line_count = 1;
  entry.name = DosUpper(std::string(word));
  entry.texts.clear();
  if (!text.empty()) entry.texts.push_back(std::move(text));
}

void ContinueListedEntry(std::string_view line, const ListLayout& layout, ListedEntry& entry) {
  ++entry.line_count;
  std::string text = ContinuationText(line, layout.marker);
  if (!text.empty()) entry.texts.push_back(std::move(text));
}

std::vector<ListedEntry> ReadListEntries(const std::vector<std::string>& lines,
                                         const ListLayout& layout) {
  std::vector<ListedEntry> entries;
  ListWalk walk;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    switch (walk.Next(lines[index])) {
      case ListLinePart::kEntryLine:
        BeginListedEntry(index, lines[index], layout, entries.emplace_back());
        break;
      case ListLinePart::kContinuation:
        ContinueListedEntry(lines[index], layout, entries.back());
        break;
      case ListLinePart::kNoEntry:
        break;
    }
  }
  return entries;
}

std::string JoinedDescription(const std::vector<std::string>& texts) {
  std::string description;
  for (const std::string& text : texts) {
    if (!description.empty()) description += ' ';
    description += text;
  }
  return description;
}

std::vector<std::string> ExtendedDescriptionLines(const std::vector<std::string>& texts) {
  std::vector<std::string> lines;
  for (const std::string& text : texts) {
    for (std::string& line : BreakExtendedDescription(text)) lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace varnock
