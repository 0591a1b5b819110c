// Lists that other BBS packages and CD-ROM collections write, read without losing description text:
// the layout of a list is recognised from its own lines, and the list is then read into entries of
// a name and the texts of its description, one text for each line. Pure functions over the lines.
//
// The lines of such a list are, in this reading:
// - blank: empty, or only blanks and TABs; it ends the entry before it;
// - a header: its first character is not a blank or a TAB, and its first word (up to the first
//   blank or TAB) is not a file name (more than 12 characters, or not a plain name, as "path:"),
//   or the whole line is a row of - = _ * ~ # + (a separator); it belongs to no entry and ends the
//   entry before it;
// - an entry line: any other line whose first character is not a blank or a TAB. Its first word is
//   the file name; behind it stand the list's columns (size, date, counter) and the first text;
// - a continuation: a line that begins with a blank or a TAB and holds text. Directly behind an
//   entry line or another continuation of it, its text (without the list's marker) is the entry's
//   next text; anywhere else it is passed over.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varnock {

// What a list puts between the name and the text, and how it marks its continuation lines.
struct ListLayout {
  bool size_column = false;     // 237011, 51K, 1.2M
  bool date_column = false;     // 12-05-93, 03/02/93, 12.05.1993, 1993-05-12
  bool counter_column = false;  // [0], [00], [  0], [  -5], [%0000]
  char marker = '\0';           // '|' or '+' in front of the continuation texts; '\0' for none

  bool operator==(const ListLayout&) const = default;
};

// The layout of a list, from its lines:
// - a column kind belongs to the list when at least three quarters of its entry lines carry a value
//   of that kind among the words straight behind the name (counted over the entry lines whose name
//   holds a dot, when there are any, so that title lines do not outvote the files);
// - the marker is '|' or '+', whichever begins more of the list's continuations (after their
//   blanks or TABs), when that one begins at least half of them.
ListLayout RecogniseListLayout(const std::vector<std::string>& lines);

// The part a line plays in a list, told as the lines are walked in order.
enum class ListLinePart {
  kEntryLine,     // it begins an entry
  kContinuation,  // it continues the entry before it (directly behind it, or behind another one)
  kNoEntry,       // a blank or header line, or a continuation behind one: it belongs to no entry
};

// The walk over the lines of a list, one line at a time.
class ListWalk {
 public:
  ListLinePart Next(std::string_view line);
  // A line that was not read (too long to be): it belongs to no entry, and ends the entry before it
  // as a header does.
  void PassOver() { in_entry_ = false; }

 private:
  bool in_entry_ = false;
};

// RecogniseListLayout over the lines as they come, for a list too long to be held: Add each line in
// order (PassOver for a line that was not read), then Layout.
class ListLayoutTally {
 public:
  void Add(std::string_view line);
  void PassOver() { walk_.PassOver(); }
  ListLayout Layout() const;

 private:
  // How often each column kind stands behind the names of a set of entry lines.
  struct ColumnTally {
    std::size_t lines = 0;
    std::size_t sizes = 0;
    std::size_t dates = 0;
    std::size_t counters = 0;
    void Add(const ListLayout& taken);
  };
  ListWalk walk_;
  ColumnTally all_entries_;
  ColumnTally dotted_entries_;
  std::size_t continuations_ = 0;
  std::size_t bars_ = 0;
  std::size_t pluses_ = 0;
};

// One entry of a list.
struct ListedEntry {
  std::size_t first_line = 0;      // the entry line's index in the lines
  std::size_t line_count = 1;      // the entry line and its continuations
  std::string name;                // the first word, letters a-z upper-cased; a plain name
  std::vector<std::string> texts;  // the texts of its lines, in order: trimmed, none empty
};

// The entries of a list read by a layout, in the order of their lines. The first text is what the
// entry line holds behind the name and the columns of the layout (each column kind taken at most
// once, in any order); a continuation's text is the line without its blanks and TABs at both ends
// and, when the layout has a marker and the line's first character after its blanks and TABs is
// that marker, without the marker.
std::vector<ListedEntry> ReadListEntries(const std::vector<std::string>& lines,
                                         const ListLayout& layout);

// ReadListEntries a line at a time, with a ListWalk telling the parts: an entry line (its index
// `index` in the list) makes `entry` anew, each of its continuations adds to it.
void BeginListedEntry(std::size_t index, std::string_view line, const ListLayout& layout,
                      ListedEntry& entry);
void ContinueListedEntry(std::string_view line, const ListLayout& layout, ListedEntry& entry);

// The description of an entry: its texts joined by single blanks.
std::string JoinedDescription(const std::vector<std::string>& texts);

// The lines of an entry's extended description file: each text as its own line or lines (a text
// longer than a line is broken by the rule of BreakExtendedDescription).
std::vector<std::string> ExtendedDescriptionLines(const std::vector<std::string>& texts);

}  // namespace varnock
