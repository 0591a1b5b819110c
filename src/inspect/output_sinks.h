// Where varnock-inspect's results go: standard output, or a file named by --output that is
// replaced whole once the result is complete.
#pragma once

#include <string>
#include <string_view>

#include "inspect/file_list.h"
#include "platform/files/atomic_file.h"

namespace varnock::inspect {

// Standard output through a buffer of 64 KiB. Failed() once a write failed (the rest is dropped).
class StandardOutputSink : public OutputSink {
 public:
  ~StandardOutputSink() override { Flush(); }
  void Write(std::string_view bytes) override;
  // Writes what the buffer holds; false when this or an earlier write failed.
  bool Flush();

 private:
  std::string buffer_;
  bool failed_ = false;
};

// A host file (a Linux path, taken as it is, not a DOS name) replaced atomically: the text goes
// to a temporary file in the same folder, which is flushed to disk and renamed over the file at
// Commit. Until then the old file stays as it was, and a result that is not committed leaves it so.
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
  std::string host_path_;
  platform::AtomicFile file_;
  platform::TransferError failure_;
};

}  // namespace varnock::inspect
