#include "driver/run.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "driver/area_loop.h"
#include "driver/options.h"
#include "driver/run_summary.h"
#include "driver/selection.h"
#include "driver/start_screen.h"
#include "driver/undo.h"
#include "platform/files/run_backup.h"
#include "platform/host/report_file.h"
#include "platform/kit/kit.h"
#include "platform/kit/kit_cause.h"
#include "platform/kit/kit_error.h"
#include "platform/kit/kit_files.h"
#include "platform/screen/screen.h"
#include "platform/screen/standard_output.h"
#include "report/report.h"
#include "update/archive_description.h"
#include "update/update_observer.h"

namespace varnock {
namespace {

constexpr uint8_t kMessageAttribute = 14;
constexpr uint8_t kCannotFindAttribute = 13;

// An early end of the start: the message is on the screen already.
[[noreturn]] void EndEarly() {
  SetCursorPosition(20, 1);
  KitEndProcess(kExitNotStarted);
}

// The line on standard error for a folder or file of the start that is not found.
void TellNotFound(std::string_view what, std::string_view dos_name, bool folder) {
  FailureWords words = DescribeNotFound(dos_name, folder);
  if (words.remedy.empty()) {
    words.remedy = folder ? "set ROBOFX to the RoboFx system directory"
                          : "restore it from a backup, or set ROBOFX to the right system directory";
  }
  std::string text = "ended early: cannot find ";
  text.append(what).append(" ").append(ShownDosName(dos_name));
  if (!words.host_path.empty()) text += " (host " + ShownHostPath(words.host_path) + ")";
  TellSysop(text + ": " + FailureText(words));
}

bool summary_file_written = true;

// The run's summary: never destroyed, so that it is there for the end of the run wherever that is.
RunSummary& TheSummary() {
  static RunSummary* const summary = new RunSummary(CurrentUpdateObserver());
  return *summary;
}
std::string summary_file;

// After the final screen: the summary, on standard output when the screen went there as text, and
// as JSON into the file of --summary.
void WriteSummary(int status, bool screen_as_text) {
  RunSummary& summary = TheSummary();
  summary.End(status, LastSysopLine());
  if (screen_as_text) WriteStandardOutput(summary.Text());
  if (summary_file.empty() || !summary_file_written) return;
  std::string message;
  if (!platform::WriteReportFile(summary_file, summary.Json(), message)) {
    WriteStandardError("varnock: cannot write the summary: " + ShownHostPath(message) + "\n");
  }
}

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

}  // namespace

void SetRunWritesNoSummaryFile() {
  summary_file_written = false;
}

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
  if (!parsed.undo_run.empty()) std::exit(UndoRunFolder(parsed.undo_run));

  RunState state;
  state.options = parsed.options;
  // The summary counts what the update decides, and tells any observer installed before (a
  // preview's) the same.
  RunSummary& summary = TheSummary();
  SetUpdateObserver(&summary);
  state.summary = &summary;
  summary_file = parsed.options.summary_file;
  summary.Start(Joined(arguments), ParseCommandText(CommandText(parsed.command_words)).write_files_bbs);
  KitSetEndOfRunWriter(WriteSummary);
  KitInitialize(state.control);
  if (KitErrorNumber() != 0) {
    TellSysop("ended early: the handlers of the terminating signals could not be installed");
    std::exit(kExitNotStarted);
  }
  ShowStartScreen();

  const char* robofx = std::getenv("ROBOFX");
  state.system_directory = robofx == nullptr ? "" : robofx;
  if (state.system_directory.empty()) {
    ScreenWrite("Error:  Varnock Requires The 'ROBOFX' Environment Var Set To Your Main", 5, 1,
                kMessageAttribute);
    ScreenWrite("RoboFx System Directory!", 6, 1, kMessageAttribute);
    TellSysop(
        "ended early: ROBOFX is not set; set it to the RoboFx system directory, such as "
        "ROBOFX='C:\\BBS' with VARNOCK_DRIVE_C set to the host folder of drive C:");
    SoundEffect1();
    EndEarly();
  }
  KitSetSystemDirectory(state.system_directory);
  if (!KitDirectoryExists(state.system_directory)) {
    ScreenWrite("Cannot Find \"" + state.system_directory + "\" for a system dir", 18, 1,
                kCannotFindAttribute);
    TellNotFound("the system directory (ROBOFX)", state.system_directory, true);
    ConsoleBell();
    EndEarly();
  }
  if (!KitFileExists(state.system_directory + "\\RoboData\\FileBase.Dat")) {
    ScreenWrite("Cannot Find " + state.system_directory + "\\RoboData\\FileBase.Dat", 18, 1,
                kCannotFindAttribute);
    TellNotFound("the file-area list", state.system_directory + "\\RoboData\\FileBase.Dat", false);
    ConsoleBell();
    EndEarly();
  }

  const std::string command_text = CommandText(parsed.command_words);
  if (!parsed.options.backup_folder.empty()) {
    // Before the run changes anything: without its backup it changes nothing.
    platform::BackupStart start;
    start.folder = parsed.options.backup_folder;
    start.arguments = arguments;
    start.options.assign(arguments.begin(), arguments.end() - static_cast<std::ptrdiff_t>(
                                                                  parsed.command_words.size()));
    start.command_text = command_text;
    std::string message;
    if (!platform::StartRunBackup(start, message)) {
      TellSysop("ended early: cannot keep the backup (--backup): " + ShownHostPath(message));
      EndEarly();
    }
  }
  const CommandLine command = ParseCommandText(command_text);
  state.write_files_bbs = command.write_files_bbs;
  // Readers that start now are ready by the time the first area's files are listed.
  if (state.options.archive_descriptions != ArchiveDescriptions::kOff) KitStartArchiveReaders();
  RunAreas(state, command.selector);
  std::string backup_message;
  platform::EndRunBackup(parsed.options.backup_keep, backup_message);
  if (!backup_message.empty()) TellSysop(ShownHostPath(backup_message));
  KitEndProcess(kExitDone);
}

void RunVarnock(const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {"varnock"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of words, so words must not change after this loop.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  RunVarnock(static_cast<int>(words.size()), argv.data());
}

}  // namespace varnock
