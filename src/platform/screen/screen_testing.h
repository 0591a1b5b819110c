// Test hooks of the screen: run the screen functions of screen.h against a byte sink and a fake clock
// instead of standard output, and start each test from a fresh screen.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace varnock::platform {

enum class ScreenRendererKind { kTerminal, kText };

struct ScreenTestOutput {
  ScreenRendererKind kind = ScreenRendererKind::kText;
  bool colour = true;
  // Receives every byte that the screen would write to standard output.
  std::function<void(std::string_view)> write;
  // The clock of the frame pacing, in milliseconds.
  std::function<int64_t()> now_ms;
};

// Back to the state before StartScreen(): a fresh model, no renderer, not finished.
void ResetScreenForTesting();

// StartScreen() with the given renderer, sink and clock instead of standard output.
void StartScreenForTesting(ScreenTestOutput output);

// The bytes that RestoreTerminalFromSignal() would write now (without the terminal settings).
std::string SignalRestoreBytesForTesting();

}  // namespace varnock::platform
