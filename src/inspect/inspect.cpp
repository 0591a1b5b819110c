/*
 * Turns a command line into one run of one command and an exit status. RunInspect first settles
 * what needs no system (a parse error, help, the version, backups), then finds the system
 * directory, reads it once into an InspectedSystem and hands that to the chosen command. Results
 * are appended to `out` or, for plan, files and duplicates, streamed through the caller's writer;
 * messages are appended to `err`. RunPlan renders a plan while MakePlan is still producing it, so
 * its pieces depend on the order in which the callback runs.
 */
#include "inspect/inspect.h"

#include <ctime>
#include <optional>

#include "inspect/backups.h"
#include "inspect/command_line.h"
#include "inspect/commands.h"
#include "inspect/list_commands.h"
#include "inspect/output_sinks.h"
#include "inspect/plan.h"
#include "inspect/system_files.h"
#include "platform/screen/standard_output.h"

namespace varnock::inspect {
namespace {

// Shown for --help without a command, through the fallthrough of HelpOf. The exit statuses
// promised here are the ones the commands return below, so a change to either has to be made in
// both.
constexpr std::string_view kUsage =
    "Usage: varnock-inspect [--system DIR] COMMAND [ARGUMENTS]\n"
    "\n"
    "Shows what the files of a RoboFx system hold, checks its file bases and makes\n"
    "file lists. It only reads: no file of the system is written, created or\n"
    "changed (plan --output-dir and files --output write where they are told).\n"
    "\n"
    "Commands:\n"
    "  areas [--format F]       the file areas of FILEBASE.DAT\n"
    "  list AREA [--format F]   the entries of area AREA's file base\n"
    "  check [AREA | ALL]       checks file bases (every area when none is named)\n"
    "  plan [OPTIONS] [ALL | N] [/W]\n"
    "                           what varnock would do with those, without doing it\n"
    "  files [AREA | ALL]       the file list for callers: text, a web page or JSON\n"
    "  duplicates [AREA | ALL]  files listed twice, by name or (--content) by content\n"
    "  backups DIR              the runs of varnock --backup DIR and their files\n"
    "\n"
    "Options:\n"
    "  --system DIR   the system directory, a DOS path (C:\\BBS, with VARNOCK_DRIVE_C\n"
    "                 set to the drive's host folder) or a host path; default: ROBOFX\n"
    "  --format F     table (the default), csv or json\n"
    "  --help         this help; COMMAND --help shows the help of a command\n"
    "  --version      the version\n"
    "\n"
    "Exit status: 0 done (check, duplicates: nothing found; plan: nothing would\n"
    "change), 1 check found problems, duplicates found some or plan would change\n"
    "something, 2 bad usage or a system that cannot be read.\n";

// A string_view over a literal, like the other help texts: the characters live as long as the
// program, so HelpOf can return it without a copy.
constexpr std::string_view kAreasHelp =
    "Usage: varnock-inspect [--system DIR] areas [--format table|csv|json]\n"
    "\n"
    "Lists the file areas of the system's ROBODATA\\FILEBASE.DAT, one per record:\n"
    "its number (the number varnock takes), name, path, the base name of its file\n"
    "base (ROBODATA\\BASE.FBS) and whether its FILES.BBS is kept.\n";

constexpr std::string_view kListHelp =
    "Usage: varnock-inspect [--system DIR] list AREA [--format table|csv|json]\n"
    "\n"
    "Lists the entries of area AREA's file base as varnock loads them: the records\n"
    "from the first on, up to the first with an empty name, at most 1,024. For each:\n"
    "record number, name, date (YYYY-MM-DD; empty, or null in JSON, for no date),\n"
    "size in bytes, download counter and description. Code page 437 text is shown\n"
    "in UTF-8; the table and CSV show control bytes as their PC glyphs, JSON keeps\n"
    "them (escaped as \\u00XX). A CSV text that begins with = + - @, a tab or a\n"
    "carriage return gets an apostrophe before it, so that a spreadsheet does not\n"
    "take it for a formula.\n";

// The limits named here (146, 1,024, 12, 50) are plain text, not built from constants, so they
// have to be edited by hand when the checks change.
constexpr std::string_view kCheckHelp =
    "Usage: varnock-inspect [--system DIR] check [AREA | ALL] [--format text|json]\n"
    "\n"
    "Checks the file base of area AREA, or of every area (ALL, or no argument), and\n"
    "reports what it finds:\n"
    "  - bytes after the last whole record (a size that is not a multiple of 146);\n"
    "  - a record with an empty name that has used records after it;\n"
    "  - records past 1,024;\n"
    "  - length bytes past their fields (name over 12, description over 50);\n"
    "  - entries whose file is not in the area folder, and a missing area folder.\n"
    "A file base that does not exist yet is no problem. With ALL, bytes after the\n"
    "last whole record of FILEBASE.DAT are reported too. --format json gives one\n"
    "document instead of the report, for scripts.\n"
    "\n"
    "Exit status: 0 nothing found, 1 something found, 2 bad usage or a system that\n"
    "cannot be read.\n";

// The synopsis mixes two sets of options: the three on its second line shape the report and reach
// RunPlan as fields of their own, while varnock's options travel separately in run_arguments.
constexpr std::string_view kPlanHelp =
    "Usage: varnock-inspect [--system DIR] plan [VARNOCK-OPTION...] [ALL | N] [/W]\n"
    "                       [--format text|json] [--area-summary] [--output-dir DIR]\n"
    "\n"
    "Shows exactly what varnock would do with the same command line (the same\n"
    "options, selection of areas, ROBOFX and VARNOCK_DRIVE_X), without changing a\n"
    "file: the run itself is made, in a separate process, on a copy in memory of\n"
    "every file it writes. For each area worked on:\n"
    "  - entries whose date or size changes, and entries whose file is missing;\n"
    "  - new entries with their descriptions, and those the full file base refuses;\n"
    "  - extended description files to be written;\n"
    "  - what becomes of FILES.BBS (rewritten, deleted, kept, left: base full);\n"
    "  - every line of FILES.BBS passed over, with its number and the reason,\n"
    "    marked lost when the list is then rewritten or deleted;\n"
    "  - the files that change, with their new size, mode and SHA-256;\n"
    "and the unexpected-error report the run would stop with, if any.\n"
    "\n"
    "  --format F        text (the default) or json (one document)\n"
    "  --area-summary    one line per area\n"
    "  --output-dir DIR  also writes each new or changed file under DIR (which must\n"
    "                    be new or empty): DIR/C/... for drive C:, so that\n"
    "                    diff -r shows the changes; the only place plan writes\n"
    "\n"
    "varnock's options go to the run as they are, read by varnock itself (see\n"
    "varnock --help; a wrong one is bad usage): --diz, --diz=prefer, --add-unlisted,\n"
    "--exclude PATTERN (repeatable), --dialect robofx|auto. Files that\n"
    "--add-unlisted adds show as new entries \"in no list\"; with --dialect auto,\n"
    "the lines that belong to no entry are passed over as such, and every line of\n"
    "an entry that gives none.\n"
    "\n"
    "On a terminal the text goes through $PAGER when it is set; NO_COLOR turns\n"
    "colours off. Exit status: 0 nothing would change, 1 something would change,\n"
    "2 bad usage or a system that cannot be read.\n";

// The status 2 for an area left out comes from RunFiles, which returns it when the list is not
// complete even though the other areas were listed.
constexpr std::string_view kFilesHelp =
    "Usage: varnock-inspect [--system DIR] files [AREA | ALL]\n"
    "         [--new DAYS | --since DATE] [--format text|json|html] [--cp437]\n"
    "         [--output FILE | --pages DIR] [--link-base URL]\n"
    "\n"
    "Lists the entries of area AREA, or of every area (ALL, or no argument), for\n"
    "callers: per area its number, name, count of files and their total size, then\n"
    "each entry's name, size, date, download counter and description. An entry\n"
    "with an extended description file (EXTENDED\\NAME.EXD under the system\n"
    "directory) shows that file's lines instead. An entry whose file is not in the\n"
    "area folder is listed and marked \"(file missing)\". The totals come last.\n"
    "\n"
    "  --new DAYS      only entries dated DAYS days before today or later (0: today)\n"
    "  --since DATE    only entries dated DATE (YYYY-MM-DD) or later; with either,\n"
    "                  areas without such entries and entries without a date are\n"
    "                  left out\n"
    "  --format F      text (the default): lines of at most 79 characters, in UTF-8;\n"
    "                  html: one web page with an index of the areas at the top,\n"
    "                  sorting and finding (by a small script; the page is complete\n"
    "                  without it);\n"
    "                  json: one document, for scripts\n"
    "  --cp437         the text in code page 437 with CR LF line ends, a download\n"
    "                  for DOS callers (control bytes become ?)\n"
    "  --output FILE   writes the list to FILE, a host path, instead of standard\n"
    "                  output: FILE is replaced whole once the list is complete, and\n"
    "                  left as it was when it is not\n"
    "  --pages DIR     (html) one page per area, DIR/area-N.html, and DIR/index.html\n"
    "                  linking to them; DIR must be new or an empty folder of yours,\n"
    "                  and is left without pages when the list is not complete\n"
    "  --link-base URL (html) links each name to URL followed by the file name;\n"
    "                  {area} in URL stands for the area number\n"
    "\n"
    "Exit status: 0 done, 2 bad usage, a system that cannot be read, or a file base\n"
    "that cannot be read (its area is left out) or output that cannot be written.\n";

// Status 2 takes precedence over 1: RunDuplicates looks at whether everything could be read before
// it looks at the number of sets found.
constexpr std::string_view kDuplicatesHelp =
    "Usage: varnock-inspect [--system DIR] duplicates [AREA | ALL] [--content]\n"
    "                       [--format text|json]\n"
    "\n"
    "Finds the files listed more than once among the entries of area AREA, or of\n"
    "every area (ALL, or no argument): the same DOS name in two areas or twice in\n"
    "one, letters compared without regard to case. With --content, files of equal\n"
    "content whatever their names, instead: files of the same size on the disk are\n"
    "read and compared by their SHA-256 digests. Each set shows every entry that\n"
    "names one of its files; entries whose file is missing, and files of 0 bytes,\n"
    "take no part.\n"
    "\n"
    "Exit status: 0 none found, 1 some found, 2 bad usage, a system that cannot be\n"
    "read, or a file base or file that cannot be read.\n";

// No --system in the synopsis, because RunInspect runs backups before it looks for a system
// directory.
constexpr std::string_view kBackupsHelp =
    "Usage: varnock-inspect backups DIR [--format text|json]\n"
    "\n"
    "Lists the runs that the backup folder DIR of varnock --backup DIR holds, oldest\n"
    "first: each run's folder (the name to give varnock --undo DIR/RUN), its command\n"
    "line, whether it was undone or ended early, and each file it replaced, deleted\n"
    "or created, by its DOS and its host path. JSON adds the old owner, group and\n"
    "mode and the SHA-256 digests of the old and the new content. It reads no system\n"
    "(no ROBOFX, no --system).\n"
    "\n"
    "Exit status: 0 done, 1 a run's manifest could not be read (named on standard\n"
    "error, and left out), 2 bad usage or a folder that cannot be read.\n";

// Picks the text for `COMMAND --help`. The switch has no default, so a compiler that warns about
// unhandled enumerators points at a command added without help; until then such a command would
// get the general usage.
std::string_view HelpOf(Command command) {
  switch (command) {
    case Command::kAreas:
      return kAreasHelp;
    case Command::kList:
      return kListHelp;
    case Command::kCheck:
      return kCheckHelp;
    case Command::kPlan:
      return kPlanHelp;
    case Command::kFiles:
      return kFilesHelp;
    case Command::kDuplicates:
      return kDuplicatesHelp;
    case Command::kBackups:
      return kBackupsHelp;
    case Command::kNone:
      break;
  }
  return kUsage;
}

// Returns the status as well as adding the message, so that a caller can report and leave in one
// statement. The reason "no command given" becomes "varnock-inspect: no command given", followed
// by the line that points to --help.
int BadUsage(const std::string& reason, std::string& err) {
  err += "varnock-inspect: " + reason + "\nTry 'varnock-inspect --help'.\n";
  return kExitUsage;
}

// Makes the plan and renders it in the order head, areas, tail. MakePlan calls back for each area
// it has finished, so a long plan appears piece by piece. With a null `writer` the pieces gather
// in `out` instead.
int RunPlan(const InspectedSystem& system, const InspectArguments& parsed, std::string& out,
            std::string& err, const ReportWriter* writer) {
  PlanStyle style;
  style.format = parsed.report_json ? PlanFormat::kJson : PlanFormat::kText;
  style.area_summary = parsed.area_summary;
  // Colour needs all three: the text format, a terminal and the user's consent. JSON is tested
  // first, so a document for a script never carries colour codes, even when it is shown on a
  // terminal.
  style.colour = !parsed.report_json && StandardOutputIsTerminal() && ColoursWanted();
  // Goes false at the first piece the writer refuses and stays false: later pieces are dropped,
  // but the callback cannot stop MakePlan, which runs on. The failure is reported once, after the
  // tail.
  bool written = true;
  // The second argument to the writer is its for_person flag: a text plan may go through a pager,
  // a JSON plan may not.
  auto emit = [&](const std::string& piece) {
    if (writer == nullptr) {
      out += piece;
    } else if (written) {
      written = (*writer)(piece, style.format == PlanFormat::kText);
    }
  };
  PlannedRun plan;
  std::string message;
  bool first = true;
  bool head_done = false;
  // The head needs the selection, which MakePlan works out before the run starts.
  const auto area_done = [&](const PlannedArea& area) {
    // The comma joins both actions into the one statement the `if` governs; with a semicolon
    // instead, head_done would be set outside the condition.
    if (!head_done) emit(RenderPlanHead(plan, style)), head_done = true;
    emit(RenderPlanArea(area, first, style));
    first = false;
  };
  // An absent --output-dir is passed as an empty string. When MakePlan fails after some areas were
  // done, their pieces have already been emitted; the reason goes to `err`, no tail follows and
  // the status is 2.
  if (!MakePlan(system, parsed.run_arguments, parsed.output_dir.value_or(""), plan, area_done,
                message)) {
    err += "varnock-inspect: " + message + "\n";
    return kExitUsage;
  }
  // When no area was reported, the callback never ran and the head is still due. It has to come
  // before the tail, or the output would lack its beginning.
  if (!head_done) emit(RenderPlanHead(plan, style));
  emit(RenderPlanTail(plan, style));
  // Tested before the plan's own status, since a plan that did not reach its reader in full must
  // not be reported as 0 or 1.
  if (!written) {
    err += "varnock-inspect: cannot write the plan to standard output\n";
    return kExitUsage;
  }
  return plan.Status();
}

}  // namespace

// The order of the steps decides what works without a system: everything up to the backups command
// returns before ROBOFX is looked at. `out` and `err` are only appended to, so what the caller had
// in them stays.
int RunInspect(const std::vector<std::string>& arguments, const char* robofx, std::string& out,
               std::string& err, const ReportWriter* writer) {
  InspectArguments parsed;
  std::string error;
  if (!ParseInspectArguments(arguments, parsed, error)) return BadUsage(error, err);
  // Help is tested before the version, so a command line that sets both shows the help.
  if (parsed.help) {
    out += HelpOf(parsed.command);
    return kExitOk;
  }
  if (parsed.version) {
    // The version is joined by literal concatenation, so VARNOCK_VERSION has to be a macro that
    // expands to a string literal.
    out += "varnock-inspect " VARNOCK_VERSION "\n";
    return kExitOk;
  }

  // A backup folder stands on its own, so this must stay above the directory lookup, or the
  // command would fail where ROBOFX is not set. operands[0] is read without a size check: the
  // parser has to have supplied the folder.
  if (parsed.command == Command::kBackups) {
    return ListBackups(parsed.operands[0], parsed.report_json, out, err);
  }

  std::string directory;
  // --system wins whenever it is given, even as an empty string: that ends in the message below
  // and does not fall back to ROBOFX. A ROBOFX set to nothing counts as not set.
  if (parsed.system) {
    directory = *parsed.system;
  } else if (robofx != nullptr) {
    directory = robofx;
  }
  if (directory.empty()) {
    err +=
        "varnock-inspect: ROBOFX is not set: set it to the system directory (C:\\BBS with\n"
        "VARNOCK_DRIVE_C set, or a host path), or give --system DIR\n";
    return kExitUsage;
  }
  InspectedSystem system;
  if (!ReadSystem(directory, system, error)) {
    err += "varnock-inspect: " + error + "\n";
    return kExitUsage;
  }

  // Only areas and list use this three-way format. check, plan and backups go by report_json,
  // files and duplicates by list_format.
  const OutputFormat format = parsed.format.value_or(OutputFormat::kTable);
  switch (parsed.command) {
    case Command::kAreas:
      return ListAreas(system, format, out);
    case Command::kList: {
      std::size_t area = 0;
      // The number of areas is passed as the bound, so an operand that names no area is refused
      // here as bad usage and ListEntries gets a number that belongs to the system.
      if (!ParseAreaNumber(parsed.operands[0], system.areas.size(), area, error)) {
        return BadUsage(error, err);
      }
      return ListEntries(system, area, format, out, err);
    }
    case Command::kCheck: {
      // Left empty, it means every area, which is what SelectArea gives for ALL or for no operand.
      std::optional<std::size_t> area;
      if (!SelectArea(system, parsed.operands, area, error)) return BadUsage(error, err);
      return CheckAreas(system, area, parsed.report_json, out);
    }
    case Command::kFiles:
    // Both commands write to an OutputSink, so they share the choice of where the output goes and
    // the handling of a failed write.
    case Command::kDuplicates: {
      // Text for a terminal may go through the pager; a page, JSON or a download does not.
      const bool for_person = parsed.list_format == ListFormat::kText && !parsed.cp437;
      // Takes the output when there is no writer. With one it stays empty, and appending it to
      // `out` further down adds nothing.
      StringSink kept;
      std::optional<WriterSink> streamed;
      if (writer != nullptr) streamed.emplace(*writer, for_person);
      // The cast gives both branches the type OutputSink&; the two sink classes have no common
      // type that the conditional could find by itself.
      OutputSink& sink = streamed ? static_cast<OutputSink&>(*streamed) : kept;
      // The clock is read once here and passed down, so the cutoff of --new and the time given to
      // the HTML output belong to the same moment.
      int status =
          parsed.command == Command::kFiles
              ? RunFiles(system, parsed, static_cast<int64_t>(std::time(nullptr)), sink, err)
              : RunDuplicates(system, parsed, sink, err);
      out += kept.text;
      // Flushed only after the command has finished writing. A failure replaces the command's
      // status, so duplicates that found some (1) still ends with 2 when its output was not
      // delivered.
      if (streamed && !streamed->Flush()) {
        err += "varnock-inspect: cannot write to standard output\n";
        status = kExitUsage;
      }
      return status;
    }
    case Command::kPlan:
      return RunPlan(system, parsed, out, err, writer);
    // kBackups has returned above already. It is named beside kNone so that the switch needs no
    // default, which would hide a command added later.
    case Command::kBackups:
    case Command::kNone:
      break;
  }
  return BadUsage("no command given", err);
}

}  // namespace varnock::inspect
