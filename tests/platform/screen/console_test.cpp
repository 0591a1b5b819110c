// The key wait on a real pseudo-terminal: a child process waits for a key while the test types.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/screen/screen.h"

namespace varnock {
namespace {

using std::chrono::steady_clock;

void WriteText(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// The parent's side of the pseudo-terminal, with the child that runs on its other side.
class PtyChild {
 public:
  // Runs `body` in a child whose standard input, output and error are the pseudo-terminal.
  template <typename Body>
  explicit PtyChild(Body body) {
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      body();
      _exit(0);
    }
  }
  ~PtyChild() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  bool started() const { return pid_ > 0; }
  int master() const { return master_; }
  pid_t pid() const { return pid_; }

  // Reads what the child wrote until `text` appears (true) or 5 s pass (false).
  bool ReadUntil(std::string_view text) {
    const auto deadline = steady_clock::now() + std::chrono::seconds(5);
    while (output_.find(text) == std::string::npos) {
      if (steady_clock::now() > deadline) return false;
      struct pollfd ready {master_, POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0) continue;
      char bytes[256];
      const ssize_t count = read(master_, bytes, sizeof bytes);
      if (count <= 0) return false;
      output_.append(bytes, static_cast<std::size_t>(count));
    }
    return true;
  }

  // Waits up to 5 s until the terminal's echo is `on`.
  bool WaitForEcho(bool on) const {
    const auto deadline = steady_clock::now() + std::chrono::seconds(5);
    while (steady_clock::now() < deadline) {
      struct termios settings {};
      if (tcgetattr(master_, &settings) == 0 && ((settings.c_lflag & ECHO) != 0) == on) return true;
      usleep(2000);
    }
    return false;
  }

  // The child's wait status.
  int Reap() {
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return status;
  }

  const std::string& output() const { return output_; }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string output_;
};

bool CookedMode() {
  struct termios settings {};
  return tcgetattr(STDIN_FILENO, &settings) == 0 && (settings.c_lflag & ECHO) && (settings.c_lflag & ICANON);
}

TEST(ConsoleTest, WaitForKeyDiscardsTypedAheadReadsOneKeyWithoutEchoAndRestores) {
  PtyChild child([] {
    // The console counts as interactive only while the screen is drawn on the terminal.
    setenv("TERM", "xterm", 1);
    StartScreen();
    WriteText(STDOUT_FILENO, ConsoleIsInteractive() ? "READY\n" : "NOT INTERACTIVE\n");
    usleep(300 * 1000);  // meanwhile the test types ahead
    WaitForKey();
    WriteText(STDOUT_FILENO, CookedMode() ? "RESTORED\n" : "BROKEN\n");
    char line[64] = {};
    const ssize_t count = read(STDIN_FILENO, line, sizeof line - 1);
    WriteText(STDOUT_FILENO, "LINE:" + std::string(line, count > 0 ? static_cast<std::size_t>(count) : 0) + "|");
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.ReadUntil("READY\r\n")) << child.output();
  WriteText(child.master(), "ab");      // typed ahead: to be discarded
  ASSERT_TRUE(child.WaitForEcho(false));  // the raw mode is on: the flush is done
  WriteText(child.master(), "\x1b[A");  // an arrow key: one key of three bytes
  ASSERT_TRUE(child.ReadUntil("RESTORED\r\n")) << child.output();
  WriteText(child.master(), "z\n");
  ASSERT_TRUE(child.ReadUntil("|")) << child.output();
  EXPECT_EQ(child.Reap(), 0);
  // Neither the typed-ahead keys nor the rest of the arrow key reached the next read, and the key
  // itself was not echoed.
  EXPECT_NE(child.output().find("LINE:z\r\n|"), std::string::npos) << child.output();
  EXPECT_EQ(child.output().find("[A"), std::string::npos) << child.output();
}

TEST(ConsoleTest, SignalDuringTheKeyWaitRestoresTheSettings) {
  PtyChild child([] {
    struct sigaction action {};
    action.sa_handler = [](int) {
      RestoreTerminalFromSignal();
      _exit(3);
    };
    sigaction(SIGTERM, &action, nullptr);
    setenv("TERM", "xterm", 1);
    StartScreen();
    WriteText(STDOUT_FILENO, "READY\n");
    WaitForKey();
    _exit(4);
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.ReadUntil("READY\r\n")) << child.output();
  ASSERT_TRUE(child.WaitForEcho(false));
  struct termios settings {};
  ASSERT_EQ(tcgetattr(child.master(), &settings), 0);
  EXPECT_EQ(settings.c_lflag & ICANON, 0u);
  ASSERT_EQ(kill(child.pid(), SIGTERM), 0);
  const int status = child.Reap();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  ASSERT_EQ(tcgetattr(child.master(), &settings), 0);
  EXPECT_NE(settings.c_lflag & ECHO, 0u);
  EXPECT_NE(settings.c_lflag & ICANON, 0u);
}

}  // namespace
}  // namespace varnock
