#include "platform/screen/standard_output.h"

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace varnock {

namespace {

bool WriteWhole(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

bool WriteStandardOutput(std::string_view text) {
  return WriteWhole(STDOUT_FILENO, text);
}

bool WriteStandardError(std::string_view text) {
  return WriteWhole(STDERR_FILENO, text);
}

bool StandardOutputIsTerminal() {
  if (isatty(STDOUT_FILENO) != 1) return false;
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

bool ColoursWanted() {
  const char* no_colour = std::getenv("NO_COLOR");
  return no_colour == nullptr || *no_colour == '\0';
}

ReportOutput::ReportOutput(bool page) {
  const char* pager = std::getenv("PAGER");
  if (!page || !StandardOutputIsTerminal() || pager == nullptr || *pager == '\0') return;
  // A pager that the reader quits before the end closes the pipe: that is no reason to die.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  pager_ = popen(pager, "w");
}

ReportOutput::~ReportOutput() {
  Close();
}

bool ReportOutput::Write(std::string_view text) {
  if (pager_ == nullptr) {
    if (!WriteStandardOutput(text)) failed_ = true;
  } else {
    // A short write means the pager has gone: the rest is not wanted.
    std::fwrite(text.data(), 1, text.size(), static_cast<std::FILE*>(pager_));
  }
  return !failed_;
}

bool ReportOutput::Close() {
  if (pager_ != nullptr) {
    const int status = pclose(static_cast<std::FILE*>(pager_));
    pager_ = nullptr;
    // A shell that cannot find the pager answers 127: the text has not been shown.
    if (status == -1 || (WIFEXITED(status) && WEXITSTATUS(status) == 127)) failed_ = true;
  }
  return !failed_;
}

}  // namespace varnock
