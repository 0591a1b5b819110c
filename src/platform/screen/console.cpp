// The console beyond the screen model: the bell, the silent sound effect and the key wait.
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/screen/screen.h"
#include "platform/screen/screen_session.h"

namespace varnock {
namespace platform {
namespace {

// 13 ticks of the PC clock (18.2 a second): the one-tick wait and the 3 + 1 + 3 + 5 ticks of tones.
constexpr long kSoundEffect1PauseMs = 13 * 1000 * 10 / 182;

// The settings WaitForKey changed, kept for a signal handler while the raw mode is on.
struct termios saved_settings {};
std::atomic<bool> raw_mode_on{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void PauseMs(long milliseconds) {
  struct timespec pause {};
  pause.tv_sec = milliseconds / 1000;
  pause.tv_nsec = (milliseconds % 1000) * 1000000L;
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

}  // namespace

void RestoreKeyboardFromSignal() {
  // tcsetattr is async-signal-safe.
  if (raw_mode_on.load()) tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
}

}  // namespace platform

void ConsoleBell() { platform::RingTerminalBell(); }

void SoundEffect1() {
  FlushScreen();
  platform::PauseMs(platform::kSoundEffect1PauseMs);
}

// A terminal that the screen is not drawn on (TERM=dumb) counts as none: a prompt there would stay
// invisible until the end of the process, while the process waited for a key.
bool ConsoleIsInteractive() {
  return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1 && platform::TerminalDrawsScreen();
}

void WaitForKey() {
  if (!ConsoleIsInteractive()) return;
  FlushScreen();
  struct termios settings {};
  if (tcgetattr(STDIN_FILENO, &settings) != 0) return;
  platform::saved_settings = settings;
  platform::raw_mode_on.store(true);
  struct termios raw = settings;
  // Signals stay on: Ctrl-C still ends the run, and its handler puts these settings back.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSAFLUSH discards what was typed ahead, as the kit's keyboard flush did.
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
  char key = 0;
  while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
  // A key such as an arrow sends several bytes at once; the rest must not reach the shell.
  tcflush(STDIN_FILENO, TCIFLUSH);
  tcsetattr(STDIN_FILENO, TCSANOW, &settings);
  platform::raw_mode_on.store(false);
}

}  // namespace varnock
