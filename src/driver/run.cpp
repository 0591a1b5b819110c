#include "driver/run.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "driver/area_loop.h"
#include "driver/options.h"
#include "driver/selection.h"
#include "driver/start_screen.h"
#include "platform/kit/kit.h"
#include "platform/kit/kit_error.h"
#include "platform/kit/kit_files.h"
#include "platform/screen/screen.h"
#include "platform/screen/standard_output.h"
#include "report/report.h"
#include "update/archive_description.h"

namespace varnock {
namespace {

constexpr uint8_t kMessageAttribute = 14;
constexpr uint8_t kCannotFindAttribute = 13;

// An early end of the start: the message is on the screen already.
[[noreturn]] void EndEarly() {
  SetCursorPosition(20, 1);
  KitEndProcess(kExitNotStarted);
}

}  // namespace

void RunVarnock(int argc, char** argv) {
  KitGuardMemory();
  // The archive readers digest the descriptions themselves.
  KitSetReaderDigest(DigestArchiveText);
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  // The options are read before anything else: a wrong one ends the run before any file is read
  // or written and before the screen is drawn.
  const ParsedArguments parsed = ParseArguments(arguments);
  if (!parsed.error.empty()) {
    WriteStandardError("varnock: " + parsed.error + " (see varnock --help)\n");
    std::exit(kExitNotStarted);
  }
  if (parsed.help) {
    WriteStandardOutput(UsageText());
    std::exit(kExitDone);
  }
  if (parsed.version) {
    WriteStandardOutput("varnock " VARNOCK_VERSION "\n");
    std::exit(kExitDone);
  }

  RunState state;
  state.options = parsed.options;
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

  const CommandLine command = ParseCommandText(CommandText(parsed.command_words));
  state.write_files_bbs = command.write_files_bbs;
  RunAreas(state, command.selector);
  KitEndProcess(kExitDone);
}

void RunVarnock(const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {"varnock"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  RunVarnock(static_cast<int>(words.size()), argv.data());
}

}  // namespace varnock
