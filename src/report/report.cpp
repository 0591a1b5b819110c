#include "report/report.h"

#include <string>

#include "platform/kit/kit.h"
#include "platform/kit/kit_cause.h"
#include "platform/kit/kit_error.h"
#include "platform/screen/screen.h"
#include "platform/screen/standard_output.h"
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
SysopLineObserver line_observer = nullptr;
int32_t stop_area_number = 0;
std::string stop_area_name;
std::string last_line;

}  // namespace

void SetStopObserver(StopObserver observer) {
  stop_observer = observer;
}

void SetStopArea(int32_t number, std::string_view name) {
  stop_area_number = number;
  stop_area_name.assign(name);
}

void SetSysopLineObserver(SysopLineObserver observer) {
  line_observer = observer;
}

void WarnSysop(std::string_view text) {
  std::string line = "varnock: warning: ";
  line.append(text);
  if (line_observer != nullptr) {
    line_observer(line);
    return;
  }
  WriteStandardError(line + "\n");
}

const std::string& LastSysopLine() {
  return last_line;
}

void TellSysop(std::string_view text) {
  std::string line = "varnock: ";
  line.append(text);
  last_line = line;
  if (line_observer != nullptr) {
    line_observer(line);
    return;
  }
  WriteStandardError(line + "\n");
}

std::string StopCauseText(std::string_view routine, int16_t error_number) {
  std::string text = "stopped";
  if (stop_area_number != 0) {
    text += " in area " + std::to_string(stop_area_number) + " (" +
            ShownDosName(TrimText(stop_area_name)) + ")";
  }
  text.append(": ").append(routine);
  const std::string subject = KitSubject();
  const FailureWords words = DescribeKitFailure(routine, error_number, subject);
  if (subject.empty()) {
    text +=
        routine == "KitEndFileBatch" ? " on the area's new files" : " on the file base in memory";
  } else {
    text += " on " + ShownDosName(subject);
    if (!words.host_path.empty()) text += " (host " + ShownHostPath(words.host_path) + ")";
  }
  text += ": kit error " + std::to_string(error_number) + ": " + FailureText(words);
  return text;
}

void ReportUnexpectedError(std::string_view routine, int16_t result, int16_t error_number) {
  if (stop_observer != nullptr) stop_observer(routine, result, error_number);
  // Beside the screen, which says only what failed: where, on which file, why and what to do.
  TellSysop(StopCauseText(routine, error_number));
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
