/*
 * Two buffered sinks gather short pieces into writes of at least 64 KiB, one for a ReportWriter
 * and one for a file replaced as a whole. Each remembers its first failure and drops what follows,
 * so a renderer can keep writing without checking. The last part stays in the buffer until Flush
 * or Commit, which also tells of the failure.
 */
#include "inspect/output_sinks.h"

#include "inspect/system_files.h"

namespace varnock::inspect {
namespace {

constexpr std::size_t kBufferBytes = 64 * 1024;

std::string Reason(const platform::TransferError& failure, const std::string& host_path) {
  if (failure.short_transfer) return "the disk is full";
  return DescribeDosError(failure.error, host_path);
}

}  // namespace

void WriterSink::Write(std::string_view bytes) {
  if (failed_) return;
  buffer_.append(bytes);
  if (buffer_.size() >= kBufferBytes) Flush();
}

bool WriterSink::Flush() {
  // The buffer is emptied whether or not the writer took it, so a refused piece is never offered
  // again.
  if (!failed_ && !buffer_.empty() && !writer_(buffer_, for_person_)) failed_ = true;
  buffer_.clear();
  return !failed_;
}

bool ReplacedFileSink::Begin(const std::string& host_path, std::string& error) {
  host_path_ = host_path;
  buffer_.clear();
  failure_ = {};
  const std::size_t slash = host_path.rfind('/');
  // The slash stays with the folder, so "/new.txt" gives "/" and "new.txt"; a bare "new.txt" gives
  // ".".
  const std::string folder = slash == std::string::npos ? "." : host_path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? host_path : host_path.substr(slash + 1);
  // A path that ends in a slash, such as "lists/", leaves an empty name here.
  if (name.empty() || name == "." || name == "..") {
    error = "--output names a folder, not a file: " + host_path;
    return false;
  }
  platform::NameLookup lookup;
  lookup.folder = folder;
  lookup.host_name = name;
  platform::ReplaceTarget target;
  DosError begun = platform::ResolveReplaceTarget(lookup, target);
  if (begun == DosError::kNone) begun = file_.Begin(target, platform::ReplaceOptions{});
  if (begun != DosError::kNone) {
    error = "cannot create a file in " + folder + ": " + DescribeDosError(begun, folder);
    return false;
  }
  return true;
}

void ReplacedFileSink::Write(std::string_view bytes) {
  if (failure_.Failed()) return;
  buffer_.append(bytes);
  if (buffer_.size() >= kBufferBytes) Flush();
}

void ReplacedFileSink::Flush() {
  if (!failure_.Failed() && !buffer_.empty())
    failure_ = file_.Append(buffer_.data(), buffer_.size());
  buffer_.clear();
}

bool ReplacedFileSink::Commit(std::string& error) {
  // Must come first: the text still in the buffer would otherwise be absent from the committed
  // file.
  Flush();
  if (!failure_.Failed()) failure_ = file_.Commit();
  if (!failure_.Failed()) return true;
  file_.Abandon();
  error = "cannot write " + host_path_ + ": " + Reason(failure_, host_path_);
  return false;
}

}  // namespace varnock::inspect
