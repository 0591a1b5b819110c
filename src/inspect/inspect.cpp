#include "inspect/inspect.h"

#include <ctime>
#include <optional>

#include "inspect/command_line.h"
#include "inspect/commands.h"
#include "inspect/list_commands.h"
#include "inspect/system_files.h"

namespace varnock::inspect {
namespace {

constexpr std::string_view kUsage =
    "Usage: varnock-inspect [--system DIR] COMMAND [ARGUMENTS]\n"
    "\n"
    "Shows what the files of a RoboFx system hold, checks its file bases and makes\n"
    "file lists. It only reads: no file of the system is written, created or\n"
    "changed (files --output writes the one file it names).\n"
    "\n"
    "Commands:\n"
    "  areas [--format F]       the file areas of FILEBASE.DAT\n"
    "  list AREA [--format F]   the entries of area AREA's file base\n"
    "  check [AREA | ALL]       checks file bases (every area when none is named)\n"
    "  files [AREA | ALL]       the file list for callers: text, a web page or JSON\n"
    "  duplicates [AREA | ALL]  files listed twice, by name or (--content) by content\n"
    "\n"
    "Options:\n"
    "  --system DIR   the system directory, a DOS path (C:\\BBS, with VARNOCK_DRIVE_C\n"
    "                 set to the drive's host folder) or a host path; default: ROBOFX\n"
    "  --format F     table (the default), csv or json; files: text, html or json;\n"
    "                 duplicates: text or json\n"
    "  --help         this help; COMMAND --help shows the help of a command\n"
    "  --version      the version\n"
    "\n"
    "Exit status: 0 done (check, duplicates: nothing found), 1 check found problems\n"
    "or duplicates found some, 2 bad usage or a system that cannot be read.\n";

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
    "in UTF-8; the table shows control bytes as their PC glyphs, CSV and JSON keep\n"
    "them (JSON escapes them as \\u00XX).\n";

constexpr std::string_view kCheckHelp =
    "Usage: varnock-inspect [--system DIR] check [AREA | ALL]\n"
    "\n"
    "Checks the file base of area AREA, or of every area (ALL, or no argument), and\n"
    "reports what it finds:\n"
    "  - bytes after the last whole record (a size that is not a multiple of 146);\n"
    "  - a record with an empty name that has used records after it;\n"
    "  - records past 1,024;\n"
    "  - length bytes past their fields (name over 12, description over 50);\n"
    "  - entries whose file is not in the area folder, and a missing area folder.\n"
    "A file base that does not exist yet is no problem. With ALL, bytes after the\n"
    "last whole record of FILEBASE.DAT are reported too.\n"
    "\n"
    "Exit status: 0 nothing found, 1 something found, 2 bad usage or a system that\n"
    "cannot be read.\n";

constexpr std::string_view kFilesHelp =
    "Usage: varnock-inspect [--system DIR] files [AREA | ALL]\n"
    "         [--new DAYS | --since DATE] [--format text|json|html] [--cp437]\n"
    "         [--output FILE]\n"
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
    "                  html: one web page with an index of the areas at the top;\n"
    "                  json: one document, for scripts\n"
    "  --cp437         the text in code page 437 with CR LF line ends, a download\n"
    "                  for DOS callers (control bytes become ?)\n"
    "  --output FILE   writes the list to FILE, a host path, instead of standard\n"
    "                  output: FILE is replaced whole once the list is complete, and\n"
    "                  left as it was when it is not\n"
    "\n"
    "Exit status: 0 done, 2 bad usage, a system that cannot be read, or a file base\n"
    "that cannot be read (its area is left out) or output that cannot be written.\n";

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

std::string_view HelpOf(Command command) {
  switch (command) {
    case Command::kAreas:
      return kAreasHelp;
    case Command::kList:
      return kListHelp;
    case Command::kCheck:
      return kCheckHelp;
    case Command::kFiles:
      return kFilesHelp;
    case Command::kDuplicates:
      return kDuplicatesHelp;
    case Command::kNone:
      break;
  }
  return kUsage;
}

int BadUsage(const std::string& reason, std::string& err) {
  err += "varnock-inspect: " + reason + "\nTry 'varnock-inspect --help'.\n";
  return kExitUsage;
}

}  // namespace

int RunInspect(const std::vector<std::string>& arguments, const char* robofx, std::string& out,
               std::string& err) {
  StringSink sink;
  const int status = RunInspect(arguments, robofx, static_cast<OutputSink&>(sink), err);
  out += sink.text;
  return status;
}

int RunInspect(const std::vector<std::string>& arguments, const char* robofx, OutputSink& out,
               std::string& err) {
  InspectArguments parsed;
  std::string error;
  if (!ParseInspectArguments(arguments, parsed, error)) return BadUsage(error, err);
  if (parsed.help) {
    out.Write(HelpOf(parsed.command));
    return kExitOk;
  }
  if (parsed.version) {
    out.Write("varnock-inspect " VARNOCK_VERSION "\n");
    return kExitOk;
  }

  std::string directory;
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

  const OutputFormat format = parsed.format.value_or(OutputFormat::kTable);
  switch (parsed.command) {
    case Command::kAreas: {
      std::string text;
      const int status = ListAreas(system, format, text);
      out.Write(text);
      return status;
    }
    case Command::kList: {
      std::size_t area = 0;
      if (!ParseAreaNumber(parsed.operands[0], system.areas.size(), area, error)) {
        return BadUsage(error, err);
      }
      std::string text;
      const int status = ListEntries(system, area, format, text, err);
      out.Write(text);
      return status;
    }
    case Command::kCheck: {
      std::optional<std::size_t> area;
      if (!SelectArea(system, parsed.operands, area, error)) return BadUsage(error, err);
      std::string text;
      const int status = CheckAreas(system, area, text);
      out.Write(text);
      return status;
    }
    case Command::kFiles:
      return RunFiles(system, parsed, static_cast<int64_t>(std::time(nullptr)), out, err);
    case Command::kDuplicates:
      return RunDuplicates(system, parsed, out, err);
    case Command::kNone:
      break;
  }
  return BadUsage("no command given", err);
}

}  // namespace varnock::inspect
