#include "report/report.h"

#include <string>

#include "platform/kit/kit.h"
#include "platform/screen/screen.h"
#include "report/trim_text.h"

namespace varnock {
namespace {

// The one place the run stops after a report; it does not change from build to build, so that a
// sysop's note of the stop line stays comparable.
constexpr std::string_view kStopAddress = "1000:0000";

// The pause between the prompt and the key wait, so that a key still held down is not taken.
constexpr int kPromptPauseMs = 250;

void Line(std::string_view text) {
  ConsoleWrite(text);
  ConsoleWrite("\r\n");
}

std::string Decimal(int16_t value) { return TrimText(std::to_string(value)); }

StopObserver stop_observer = nullptr;

}  // namespace

void SetStopObserver(StopObserver observer) {
  stop_observer = observer;
}

void ReportUnexpectedError(std::string_view routine, int16_t result, int16_t error_number) {
  if (stop_observer != nullptr) stop_observer(routine, result, error_number);
  ClearScreen();
  Line("A Unexpected Error Has Occured.");
  Line(std::string("Function:         ").append(routine));
  Line("Function Error #: " + Decimal(result));
  Line("Kit Error #:      " + Decimal(error_number));
  Line("");
  Line("Please report this information at the Varnock project's issue tracker.");
  Line("Thank You.");
  Line("  -- the Varnock developers");

  // The stop sequence.
  ConsoleWrite("\r\n\r\n");
  Line(std::string("STOP in module VARNOCK  at address ").append(kStopAddress));
  if (ConsoleIsInteractive()) {
    ConsoleWrite("\r\n");
    ConsoleWrite("Hit any key to return to system");
    KitPause(kPromptPauseMs);
    WaitForKey();
    ConsoleWrite("\r\n");
  }
  KitEndProcess(kExitStopped);
}

}  // namespace varnock
