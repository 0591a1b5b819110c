// Where varnock-inspect's results go: standard output, or a file named by --output that is
// replaced whole once the result is complete.
#pragma once

#include <string>
#include <string_view>

#include "inspect/file_list.h"
#include "inspect/inspect.h"
#include "platform/host/output_files.h"

namespace varnock::inspect {

// The pieces go to a ReportWriter (standard output, or the pager) through a buffer of 64 KiB, so
// that a list of short lines does not make a write of each. Once the writer has refused a piece,
// the rest is dropped.
class WriterSink : public OutputSink {
 public:
  WriterSink(const ReportWriter& writer, bool for_person)
      : writer_(writer), for_person_(for_person) {}
  void Write(std::string_view bytes) override;
  // Hands on what the buffer holds; false when this or an earlier piece was refused.
  bool Flush();

 private:
  const ReportWriter& writer_;
  bool for_person_;
  std::string buffer_;
  bool failed_ = false;
};

// A host file (a Linux path, taken as it is, not a DOS name) replaced atomically: the text goes
// to a temporary file in the same folder, which is flushed to disk and renamed over the file at
// Commit. Until then the old file stays as it was, and a result that is not committed leaves it so.
// Every step is relative to the descriptor of the file's folder (platform::OutputFileReplacement):
// a file replaced keeps its owner, group and mode; a symbolic link is followed only when it belongs
// to the process's user or its owner also owns what it leads to (a link someone else planted to a
// file not theirs is refused); anything but a plain file is refused, and a file whose text does not
// change is left as it is.
class ReplacedFileSink : public OutputSink {
 public:
  // False with the reason when the temporary file cannot be created.
  bool Begin(const std::string& host_path, std::string& error);
  void Write(std::string_view bytes) override;
  // False with the reason when a write, the flush or the rename failed; the file is then as it was.
  bool Commit(std::string& error);
  // Leaves the file as it was.
  void Abandon() { file_.Abandon(); }

 private:
  // Gathers the text into larger writes: the replacement itself writes what it is given at once.
  void Flush();

  std::string buffer_;
  platform::OutputFileReplacement file_;
  std::string failure_;  // the first failure of a write
};

}  // namespace varnock::inspect
