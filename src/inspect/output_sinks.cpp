/*
 * Gathers output bytes in a buffer and hands them on once it holds 65536 or more. One sink passes
 * them to a writer, the other to a file replacement that takes effect only at Commit; there Begin
 * comes first and clears what an earlier use left. After a failed write both drop further bytes.
 */
#include "inspect/output_sinks.h"

namespace varnock::inspect {
namespace {

constexpr std::size_t kBufferBytes = 64 * 1024;

}  // namespace

void WriterSink::Write(std::string_view bytes) {
  if (failed_) return;
  buffer_.append(bytes);
  if (buffer_.size() >= kBufferBytes) Flush();
}

bool WriterSink::Flush() {
  if (!failed_ && !buffer_.empty() && !writer_(buffer_, for_person_)) failed_ = true;
  buffer_.clear();
  return !failed_;
}

bool ReplacedFileSink::Begin(const std::string& host_path, std::string& error) {
  buffer_.clear();
  failure_.clear();
  const std::size_t slash = host_path.rfind('/');
  const std::string name = slash == std::string::npos ? host_path : host_path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    error = "--output names a folder, not a file: " + host_path;
    return false;
  }
  return file_.Begin(host_path, error);
}

void ReplacedFileSink::Write(std::string_view bytes) {
  if (!failure_.empty()) return;
  buffer_.append(bytes);
  if (buffer_.size() >= kBufferBytes) Flush();
}

void ReplacedFileSink::Flush() {
  if (failure_.empty() && !buffer_.empty()) file_.Write(buffer_, failure_);
  buffer_.clear();
}

bool ReplacedFileSink::Commit(std::string& error) {
  // The buffered tail has to reach the temporary file before the rename.
  Flush();
  if (failure_.empty() && file_.Commit(failure_)) return true;
  file_.Abandon();
  error = failure_;
  return false;
}

}  // namespace varnock::inspect
