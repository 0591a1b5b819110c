#include "platform/screen/standard_output.h"

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace varnock {

bool WriteStandardOutput(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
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

bool WritePagedStandardOutput(std::string_view text) {
  const char* pager = std::getenv("PAGER");
  if (!StandardOutputIsTerminal() || pager == nullptr || *pager == '\0') {
    return WriteStandardOutput(text);
  }
  std::FILE* pipe = popen(pager, "w");
  if (pipe == nullptr) return WriteStandardOutput(text);
  // A pager that the reader quits before the end closes the pipe: that is no reason to die.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &previous);
  std::fwrite(text.data(), 1, text.size(), pipe);
  const int status = pclose(pipe);
  sigaction(SIGPIPE, &previous, nullptr);
  // A shell that cannot find the pager answers 127: the text has not been shown.
  if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    return WriteStandardOutput(text);
  }
  return true;
}

}  // namespace varnock
