// The file list as text for callers: lines of at most 79 characters, so that it reads in a terminal
// of 80 columns without wrapping, in UTF-8 or, as a download for DOS callers, in code page 437 with
// CR LF line ends.
#pragma once

#include "inspect/file_list.h"

namespace varnock::inspect {

enum class TextEncoding {
  kUtf8,   // every byte as its PC glyph in UTF-8, lines ended by LF
  kCp437,  // the bytes as they are, control bytes as '?' (NUL as a blank), lines ended by CR LF
};

// A heading line ("All files" or "New files since YYYY-MM-DD"); per area its number and name, its
// count of files and their total size, a column heading and one line per entry: name, size, date,
// counter and the description (the long description's lines when the entry has them), wrapped in
// its column, and "(file missing)" under it when the file is gone; the totals at the end.
class TextFileList : public FileListRenderer {
 public:
  TextFileList(OutputSink& sink, TextEncoding encoding) : sink_(sink), encoding_(encoding) {}
  void Begin(const ListHeading& heading) override;
  void Area(const ListedArea& area) override;
  void End(const ListTotals& totals) override;

 private:
  // One line of code page 437 bytes, encoded and ended.
  void Line(std::string_view cp437);

  OutputSink& sink_;
  TextEncoding encoding_;
  std::string encoded_;
};

}  // namespace varnock::inspect
