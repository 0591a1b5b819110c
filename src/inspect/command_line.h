// The command line of varnock-inspect: a command, its arguments and the options, which may stand
// anywhere ("--" ends the options).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inspect/table.h"

namespace varnock::inspect {

enum class Command { kNone, kAreas, kList, kCheck, kPlan, kFiles, kDuplicates, kBackups };

// The formats of files (text, json, html) and duplicates (text, json).
enum class ListFormat { kText, kJson, kHtml };

struct InspectArguments {
  Command command = Command::kNone;
  std::vector<std::string> operands;           // after the command
  std::optional<std::string> system;           // --system DIR
  std::optional<OutputFormat> format;          // --format table|csv|json (areas, list)
  bool report_json = false;  // --format json (plan, check, backups; text is their default)
  bool area_summary = false;                   // --area-summary (plan)
  std::optional<std::string> output_dir;       // --output-dir DIR (plan)
  std::vector<std::string> run_options;        // plan: varnock's options, the words as given
  std::vector<std::string> run_arguments;      // plan: the arguments of the varnock run
  ListFormat list_format = ListFormat::kText;  // --format of files and duplicates
  std::optional<int64_t> new_days;             // files --new DAYS
  std::optional<uint16_t> since;               // files --since YYYY-MM-DD, as a packed date
  std::optional<std::string> output;           // files --output FILE
  std::optional<std::string> link_base;        // files --link-base URL (html)
  std::optional<std::string> pages;            // files --pages DIR (html)
  bool cp437 = false;                          // files --cp437
  bool content = false;                        // duplicates --content
  bool help = false;                           // --help, -h, or the command "help"
  bool version = false;                        // --version
};

// Parses the arguments (without the program name). On bad usage returns false with the reason:
// an unknown option or command, an option without its value, a format the command does not
// have, a plan option with another command, an option of files or duplicates with another
// command, --new with --since, a bad number of days or date, --cp437 with a format other than
// text, --link-base or --pages with a format other than html (--pages alone means html), --pages
// with --output, a --link-base that CheckLinkBase refuses, or the wrong number of operands for the
// command. Help and version are never bad usage.
// The operands of plan are varnock's, taken as they are, and so are varnock's options of a run
// (--dialect, --diz, --diz=prefer, --add-unlisted, --exclude), wherever they stand: plan's
// run_arguments are those options followed by the operands, and varnock's own parser judges them
// (its message is the reason). They are bad usage with any other command.
bool ParseInspectArguments(const std::vector<std::string>& arguments, InspectArguments& parsed,
                           std::string& error);

// Takes an area number operand: decimal digits only, 1 to area_count. Otherwise false with the
// reason.
bool ParseAreaNumber(const std::string& operand, std::size_t area_count, std::size_t& area,
                     std::string& error);

}  // namespace varnock::inspect
