// Inside the platform: what the screen (screen.cpp) and the console (console.cpp) give each other.
#pragma once

namespace varnock::platform {

// Sends the bell (code 7) to the terminal after drawing what is pending; nothing unless the terminal
// renderer draws the screen.
void RingTerminalBell();

// True when the terminal renderer draws the screen (standard output is a usable terminal).
bool TerminalDrawsScreen();

// True when the screen is started and printed as text at its end (standard output no terminal).
bool ScreenIsText();

// Puts back the terminal settings that WaitForKey changed, if it is waiting now. Async-signal-safe.
void RestoreKeyboardFromSignal();

}  // namespace varnock::platform
