/*
 * Lays a file list out in fixed columns, one finished line at a time. Begin, Area and End compose
 * their lines as code page 437 bytes, where one byte is one character on the screen, and Line
 * alone encodes them and adds the line end. Widths are therefore counted before the encoding, when
 * UTF-8 can no longer upset them.
 */
#include "inspect/file_list_text.h"

#include "inspect/text_forms.h"

namespace varnock::inspect {
namespace {

// The columns of an entry line: name, size, date, counter, then the description, 79 in all.
constexpr std::size_t kNameWidth = 12;
constexpr std::size_t kSizeWidth = 10;    // 4294967295
constexpr std::size_t kDateWidth = 10;    // YYYY-MM-DD
constexpr std::size_t kCounterWidth = 6;  // -32768
// The 4 are the blanks after each of the first four columns: 12 + 10 + 10 + 6 + 4 = 42, which
// leaves 79 - 42 = 37 characters for the description.
constexpr std::size_t kDescriptionColumn = kNameWidth + kSizeWidth + kDateWidth + kCounterWidth + 4;
constexpr std::size_t kLineWidth = 79;
constexpr std::size_t kDescriptionWidth = kLineWidth - kDescriptionColumn;

// A longer text is cut to the width, so that the columns after it stay in place.
std::string Left(std::string_view text, std::size_t width) {
  std::string field(text.substr(0, width));
  field.resize(width, ' ');
  return field;
}

// A longer text is kept whole, since a number with digits cut off would be wrong.
std::string Right(std::string_view text, std::size_t width) {
  if (text.size() >= width) return std::string(text);
  return std::string(width - text.size(), ' ') + std::string(text);
}

std::string EntryColumns(std::string_view name, std::string_view size, std::string_view date,
                         std::string_view counter) {
  return Left(name, kNameWidth) + " " + Right(size, kSizeWidth) + " " + Left(date, kDateWidth) +
         " " + Right(counter, kCounterWidth) + " ";
}

// A line of blanks alone becomes empty: npos makes the erasing start at 0.
void TrimEnd(std::string& line) {
  const std::size_t end = line.find_last_not_of(' ');
  line.erase(end == std::string::npos ? 0 : end + 1);
}

}  // namespace

void TextFileList::Line(std::string_view cp437) {
  std::string line(cp437);
  TrimEnd(line);
  encoded_.clear();
  if (encoding_ == TextEncoding::kUtf8) {
    encoded_ = Cp437GlyphsToUtf8(line);
    encoded_ += '\n';
  } else {
    // A control byte would act in the caller's terminal or end the text (Ctrl-Z) there.
    for (char c : line) {
      // The cast comes first because char may be signed: a byte of 0x80 or above would then be
      // negative and count as a control byte.
      const auto byte = static_cast<unsigned char>(c);
      encoded_.push_back(byte == 0 ? ' ' : (byte < 0x20 || byte == 0x7F) ? '?' : c);
    }
    encoded_ += "\r\n";
  }
  sink_.Write(encoded_);
}

void TextFileList::Begin(const ListHeading& heading) {
  Line(ListTitle(heading.since));
}

void TextFileList::Area(const ListedArea& area) {
  Line("");
  Line(std::string(kLineWidth, '='));
  for (const std::string& line :
       WrapText("Area " + std::to_string(area.number) + ": " + area.name, kLineWidth)) {
    Line(line);
  }
  Line(AreaSummary(area));
  if (area.entries.empty()) return;
  Line(std::string(kLineWidth, '-'));
  Line(EntryColumns("Name", "Size", "Date", "Count") + "Description");
  Line(std::string(kLineWidth, '-'));
  for (const ListedEntry& entry : area.entries) {
    std::vector<std::string> lines;
    // Put in a vector of one, so that both kinds of description take the same path through the
    // wrapping below.
    const std::vector<std::string> short_description = {entry.description};
    for (const std::string& text :
         entry.long_description.empty() ? short_description : entry.long_description) {
      for (std::string& line : WrapText(text, kDescriptionWidth)) lines.push_back(std::move(line));
    }
    if (entry.missing) lines.emplace_back("(file missing)");
    Line(EntryColumns(entry.name, std::to_string(entry.size), IsoDate(entry.date).value_or(""),
                      std::to_string(entry.counter)) +
         lines.front());
    const std::string indent(kDescriptionColumn, ' ');
    for (std::size_t i = 1; i < lines.size(); ++i) Line(indent + lines[i]);
  }
}

void TextFileList::End(const ListTotals& totals) {
  Line("");
  Line(std::string(kLineWidth, '='));
  Line("Totals: " + TotalsSummary(totals));
}

}  // namespace varnock::inspect
