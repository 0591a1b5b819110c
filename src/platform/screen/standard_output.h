// Plain output on the process's standard output, for what is printed before the screen starts
// (--help, --version, a usage error) and for the companion command's reports.
#pragma once

#include <string_view>

namespace varnock {

// Writes the text (UTF-8) to standard output whole; false when it could not be written.
bool WriteStandardOutput(std::string_view text);

// The same on standard error (a usage error).
bool WriteStandardError(std::string_view text);

// True when standard output is a terminal and TERM is set and not "dumb": where the screen is drawn
// and a long report may go through a pager.
bool StandardOutputIsTerminal();

// False when NO_COLOR is set (to anything but the empty text): no colours anywhere then.
bool ColoursWanted();

// Standard output fed piece by piece, through the pager that PAGER names (run by the shell) when
// `page` is asked for, standard output is a terminal and PAGER is set; plain otherwise.
class ReportOutput {
 public:
  explicit ReportOutput(bool page);
  ~ReportOutput();
  ReportOutput(const ReportOutput&) = delete;
  ReportOutput& operator=(const ReportOutput&) = delete;

  // False once the text could not be written (a pager that the reader quits early is no failure).
  bool Write(std::string_view text);
  // Ends the output and waits for the pager. False when something could not be written, or the
  // pager could not be run.
  bool Close();

 private:
  void* pager_ = nullptr;  // the pipe to the pager (a FILE*)
  bool failed_ = false;
};

}  // namespace varnock
