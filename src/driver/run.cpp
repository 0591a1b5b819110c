#include "driver/run.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "driver/area_loop.h"
#include "driver/selection.h"
#include "driver/start_screen.h"
#include "platform/kit/kit.h"
#include "platform/kit/kit_error.h"
#include "platform/kit/kit_files.h"
#include "platform/screen/screen.h"
#include "platform/screen/standard_output.h"
#include "report/report.h"

namespace varnock {
namespace {

constexpr uint8_t kMessageAttribute = 14;
constexpr uint8_t kCannotFindAttribute = 13;

constexpr std::string_view kHelp =
    "Usage: varnock [ALL | N] [/W]\n"
    "\n"
    "Brings the file bases of a RoboFx system up to date with the file areas on disk.\n"
    "\n"
    "  ALL   work on every file area of the file-area list\n"
    "  N     work on file area N only (no argument: area 1)\n"
    "  /W    write a new FILES.BBS for each area from its file base; without it,\n"
    "        FILES.BBS is deleted once its new files are imported (areas marked to\n"
    "        keep their FILES.BBS are left alone either way)\n"
    "\n"
    "The system directory is taken from the ROBOFX environment variable. DOS drive\n"
    "letters map to host folders through VARNOCK_DRIVE_C, VARNOCK_DRIVE_D, ...\n"
    "\n"
    "Exit status: 0 work done, 1 could not start, 2 stopped by an unexpected error.\n";

// An early end of the start: the message is on the screen already.
[[noreturn]] void EndEarly() {
  SetCursorPosition(20, 1);
  KitEndProcess(kExitNotStarted);
}

}  // namespace

void RunVarnock(int argc, char** argv) {
  KitGuardMemory();
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (arguments.size() == 1) {
    const std::string& only = arguments[0];
    if (only == "--help" || only == "-h" || only == "/?") {
      WriteStandardOutput(kHelp);
      std::exit(kExitDone);
    }
    if (only == "--version") {
      WriteStandardOutput("varnock " VARNOCK_VERSION "\n");
      std::exit(kExitDone);
    }
  }

  RunState state;
  KitInitialize(state.control);
  if (KitErrorNumber() != 0) std::exit(kExitNotStarted);
  ShowStartScreen();

  const char* robofx = std::getenv("ROBOFX");
  state.system_directory = robofx == nullptr ? "" : robofx;
  if (state.system_directory.empty()) {
    ScreenWrite("Error:  Varnock Requires The 'ROBOFX' Environment Var Set To Your Main", 5, 1,
                kMessageAttribute);
    ScreenWrite("RoboFx System Directory!", 6, 1, kMessageAttribute);
    SoundEffect1();
    EndEarly();
  }
  KitSetSystemDirectory(state.system_directory);
  if (!KitDirectoryExists(state.system_directory)) {
    ScreenWrite("Cannot Find \"" + state.system_directory + "\" for a system dir", 18, 1,
                kCannotFindAttribute);
    ConsoleBell();
    EndEarly();
  }
  if (!KitFileExists(state.system_directory + "\\RoboData\\FileBase.Dat")) {
    ScreenWrite("Cannot Find " + state.system_directory + "\\RoboData\\FileBase.Dat", 18, 1,
                kCannotFindAttribute);
    ConsoleBell();
    EndEarly();
  }

  const CommandLine command = ParseCommandText(CommandText(arguments));
  state.write_files_bbs = command.write_files_bbs;
  RunAreas(state, command.selector);
  KitEndProcess(kExitDone);
}

}  // namespace varnock
