// A piece of work run in a child process of its own, which sends its results back through a pipe:
// for work that may end the process (the run of the program ends itself in every case) and whose
// state must not outlive it.
#pragma once

#include <functional>
#include <string_view>

namespace varnock::platform {

struct ChildEnd {
  bool started = false;  // false: no child could be made (fork or pipe failed)
  bool exited = false;   // it ended by exit; otherwise by a signal
  int status = 0;        // the exit status, or the signal's number
};

// Runs `body` in a forked child whose standard input and output are /dev/null (standard error is
// shared). What the child passes to SendToParent reaches `receive` in this process, in order, as it
// arrives; the call returns once the child has ended and everything it sent was received. When
// `body` returns, the child exits with status 0.
ChildEnd RunInChildProcess(const std::function<void()>& body,
                           const std::function<void(std::string_view bytes)>& receive);

// In the child of RunInChildProcess: sends the bytes to the parent (buffered; flushed when the
// buffer fills and by FlushToParent). False when the parent can no longer be reached.
bool SendToParent(std::string_view bytes);
bool FlushToParent();

}  // namespace varnock::platform
