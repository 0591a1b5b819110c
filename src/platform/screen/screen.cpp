// The screen of screen.h: one model, and the renderer that StartScreen() picked for standard output.
//
// Frame pacing: a change draws a frame at once when at least kFrameIntervalMs passed since the last
// frame; otherwise it stays in the model's change marks until the next change that comes late enough,
// a wait (FlushScreen) or the end. The clock is the coarse monotonic one, which the kernel answers
// without a system call, so a screen write costs no system call at all.
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/screen/screen.h"
#include "platform/screen/screen_model.h"
#include "platform/screen/screen_session.h"
#include "platform/screen/screen_testing.h"
#include "platform/screen/standard_output.h"
#include "platform/screen/terminal_renderer.h"
#include "platform/screen/text_renderer.h"

namespace varnock {
namespace platform {
namespace {

constexpr int64_t kFrameIntervalMs = 33;

enum class ScreenState { kNotStarted, kTerminal, kText, kFinished };

struct Screen {
  ScreenModel model{kScreenRows, kScreenColumns};
  ScreenState state = ScreenState::kNotStarted;
  std::optional<TerminalRenderer> terminal;
  std::function<void(std::string_view)> write;
  std::function<int64_t()> now_ms;
  bool drew_a_frame = false;
  int64_t last_frame_ms = 0;
  std::string bytes;  // kept between frames for its capacity
};

// Never destroyed, so that it is still there for a FinishScreen() from an exit handler.
Screen& TheScreen() {
  static Screen* const screen = new Screen();
  return *screen;
}

// The bytes for a signal handler, kept ready in plain memory: two buffers, of which the main code
// fills the one not in use and then switches, so a handler never sees one half written.
struct RestoreBuffer {
  char bytes[64];
  std::size_t length;
};
RestoreBuffer restore_buffers[2];
std::atomic<int> active_restore{-1};  // the buffer in use, -1 for nothing to write
static_assert(std::atomic<int>::is_always_lock_free);

void PublishRestore(std::string_view sequence) {
  const int next = active_restore.load() == 0 ? 1 : 0;
  RestoreBuffer& buffer = restore_buffers[next];
  buffer.length = std::min(sequence.size(), sizeof buffer.bytes);
  std::memcpy(buffer.bytes, sequence.data(), buffer.length);
  active_restore.store(next);
}

void WithdrawRestore() { active_restore.store(-1); }

int64_t CoarseMonotonicMs() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Writes all of `bytes` to standard output, in as few writes as the terminal takes: retried after a
// signal, a short write, or a full buffer on a descriptor that another program left non-blocking.
// Nothing to do about a terminal that takes no more output: the run goes on without its screen.
void WriteToStandardOutput(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      struct pollfd writable {STDOUT_FILENO, POLLOUT, 0};
      poll(&writable, 1, -1);
    } else if (errno != EINTR) {
      return;
    }
  }
}

// Draws the model's changes now, with `extra` after them, in one write.
void DrawFrame(Screen& screen, std::string_view extra = {}) {
  screen.bytes.clear();
  screen.terminal->DrawFrame(screen.model, screen.bytes);
  screen.bytes.append(extra);
  if (screen.bytes.empty()) return;
  // Published before the write: a write cut short by a signal most likely got most of the way.
  PublishRestore(screen.terminal->RestoreSequence());
  screen.write(screen.bytes);
  screen.last_frame_ms = screen.now_ms();
  screen.drew_a_frame = true;
}

void AfterChange() {
  Screen& screen = TheScreen();
  if (screen.state != ScreenState::kTerminal) return;
  if (screen.drew_a_frame && screen.now_ms() - screen.last_frame_ms < kFrameIntervalMs) return;
  DrawFrame(screen);
}

void Start(Screen& screen, ScreenTestOutput output) {
  screen.write = std::move(output.write);
  screen.now_ms = std::move(output.now_ms);
  screen.drew_a_frame = false;
  if (output.kind == ScreenRendererKind::kText) {
    screen.state = ScreenState::kText;
    return;
  }
  screen.state = ScreenState::kTerminal;
  screen.terminal.emplace(kScreenRows, kScreenColumns, output.colour);
  screen.bytes.reserve(1 << 16);
  screen.bytes.clear();
  screen.terminal->Begin(screen.bytes);
  PublishRestore(screen.terminal->RestoreSequence());
  screen.write(screen.bytes);
  // The first frame draws every cell, so that the terminal shows the model whatever it held before.
  screen.model.MarkAllChanged();
}

bool TerminalWanted() {
  return StandardOutputIsTerminal();
}

bool ColourWanted() {
  return ColoursWanted();
}

}  // namespace

bool TerminalDrawsScreen() { return TheScreen().state == ScreenState::kTerminal; }

bool ScreenIsText() { return TheScreen().state == ScreenState::kText; }

void RingTerminalBell() {
  Screen& screen = TheScreen();
  if (screen.state != ScreenState::kTerminal) return;
  DrawFrame(screen, "\a");
}

void ResetScreenForTesting() {
  Screen& screen = TheScreen();
  screen = Screen();
  WithdrawRestore();
}

void StartScreenForTesting(ScreenTestOutput output) {
  Screen& screen = TheScreen();
  if (screen.state != ScreenState::kNotStarted) return;
  Start(screen, std::move(output));
}

std::string SignalRestoreBytesForTesting() {
  const int active = active_restore.load();
  if (active < 0) return {};
  return std::string(restore_buffers[active].bytes, restore_buffers[active].length);
}

}  // namespace platform

using platform::AfterChange;
using platform::TheScreen;

void ScreenWrite(std::string_view text, int row, int column, uint8_t attribute) {
  if (TheScreen().model.Write(text, row, column, attribute)) AfterChange();
}

void ClearScreen() {
  if (TheScreen().model.Clear()) AfterChange();
}

void SetCursorPosition(int row, int column) {
  if (TheScreen().model.SetCursor(row, column)) AfterChange();
}

void SetCursorVisible(bool visible) {
  if (TheScreen().model.SetCursorVisible(visible)) AfterChange();
}

void ConsoleWrite(std::string_view text) {
  if (TheScreen().model.Teletype(text)) AfterChange();
}

ScreenCell CellAt(int row, int column) { return TheScreen().model.Cell(row, column); }
int CursorRow() { return TheScreen().model.cursor_row(); }
int CursorColumn() { return TheScreen().model.cursor_column(); }
bool CursorVisible() { return TheScreen().model.cursor_visible(); }
std::string ScreenRowText(int row) { return TheScreen().model.RowText(row); }

void StartScreen() {
  platform::Screen& screen = TheScreen();
  if (screen.state != platform::ScreenState::kNotStarted) return;
  platform::ScreenTestOutput output;
  output.kind = platform::TerminalWanted() ? platform::ScreenRendererKind::kTerminal
                                           : platform::ScreenRendererKind::kText;
  output.colour = platform::ColourWanted();
  output.write = platform::WriteToStandardOutput;
  output.now_ms = platform::CoarseMonotonicMs;
  platform::Start(screen, std::move(output));
}

void FlushScreen() {
  platform::Screen& screen = TheScreen();
  if (screen.state == platform::ScreenState::kTerminal) platform::DrawFrame(screen);
}

void FinishScreen() {
  platform::Screen& screen = TheScreen();
  switch (screen.state) {
    case platform::ScreenState::kTerminal:
      screen.bytes.clear();
      screen.terminal->DrawFrame(screen.model, screen.bytes);
      // Until the write is through, a signal repeats the end's reset and line feed: a spare line
      // feed is better than a terminal left without its cursor.
      platform::PublishRestore(screen.terminal->RestoreSequence());
      screen.terminal->Finish(screen.model, screen.bytes);
      screen.write(screen.bytes);
      platform::WithdrawRestore();
      break;
    case platform::ScreenState::kText:
      screen.write(platform::ScreenAsText(screen.model));
      break;
    case platform::ScreenState::kNotStarted:
    case platform::ScreenState::kFinished:
      return;
  }
  screen.state = platform::ScreenState::kFinished;
}

void RestoreTerminalFromSignal() {
  platform::RestoreKeyboardFromSignal();
  const int active = platform::active_restore.load();
  if (active < 0) return;
  const char* bytes = platform::restore_buffers[active].bytes;
  std::size_t left = platform::restore_buffers[active].length;
  while (left > 0) {
    const ssize_t written = write(STDOUT_FILENO, bytes, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace varnock
