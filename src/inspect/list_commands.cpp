/*
 * Runs the files and duplicates commands over a range of areas and turns the outcome into an exit
 * status. RunFiles works out the range and the cutoff date, picks a renderer and a destination,
 * and lets WriteFileList drive the renderer; RunDuplicates does the same with FindDuplicates and a
 * writer. Output that can be withheld, the --output file and the --pages folder, is kept only when
 * the list is complete.
 */
#include "inspect/list_commands.h"

#include <memory>

#include "inspect/commands.h"
#include "inspect/duplicates.h"
#include "inspect/file_list_html.h"
#include "inspect/file_list_json.h"
#include "inspect/file_list_text.h"
#include "inspect/output_sinks.h"
#include "platform/host/output_files.h"
#include "update/area_update.h"

namespace varnock::inspect {

namespace {

// The first and last area of the selection, or false after telling why.
bool SelectedRange(const InspectedSystem& system, const std::vector<std::string>& operands,
                   std::size_t& first, std::size_t& last, std::string& err) {
  std::optional<std::size_t> area;
  std::string error;
  if (!SelectArea(system, operands, area, error)) {
    err += "varnock-inspect: " + error + "\nTry 'varnock-inspect --help'.\n";
    return false;
  }
  // Areas count from 1. In a system of 12 areas, operand 3 gives 3 to 3 and ALL gives 1 to 12;
  // with no areas, last is 0, below first, and the range is empty.
  first = area.value_or(1);
  last = area.value_or(system.areas.size());
  return true;
}

// files --pages: the pages in a new folder (or an empty one of the user's), all or nothing: a list
// with areas left out, or a page that cannot be written, leaves no page behind.
int WritePages(const InspectedSystem& system, std::size_t first, std::size_t last, uint16_t since,
               const std::string& folder_path, const HtmlOptions& html, std::string& err) {
  platform::OutputFolder folder;
  std::string error;
  if (!folder.Open(folder_path, error)) {
    err += "varnock-inspect: " + error + "\n";
    return kExitUsage;
  }
  HtmlPages pages(folder, html);
  const bool complete = WriteFileList(system, first, last, since, pages, err);
  // Two separate failures are checked: an area that was left out, and a page that could not be
  // written. Either one removes the pages already written.
  if (complete && pages.Error().empty()) return kExitOk;
  pages.RemoveWritten();
  if (!pages.Error().empty()) err += "varnock-inspect: " + pages.Error() + "\n";
  err += "varnock-inspect: no page is left in " + folder_path + "\n";
  return kExitUsage;
}

}  // namespace

bool SelectArea(const InspectedSystem& system, const std::vector<std::string>& operands,
                std::optional<std::size_t>& area, std::string& error) {
  // Cleared first, so that a value left from the caller cannot pass for a selection when the
  // operand is ALL or refused.
  area.reset();
  if (operands.empty()) return true;
  if (DosUpper(operands[0]) == "ALL") return true;
  std::size_t number = 0;
  if (!ParseAreaNumber(operands[0], system.areas.size(), number, error)) return false;
  area = number;
  return true;
}

int RunFiles(const InspectedSystem& system, const InspectArguments& arguments, int64_t now_seconds,
             OutputSink& out, std::string& err) {
  std::size_t first = 0;
  std::size_t last = 0;
  if (!SelectedRange(system, arguments.operands, first, last, err)) return kExitUsage;
  std::string error;
  // 0 stands for no cutoff. If --new is present it replaces the date from --since.
  uint16_t since = arguments.since.value_or(0);
  if (arguments.new_days) since = PackedDateDaysBefore(*arguments.new_days, now_seconds);
  const HtmlOptions html{now_seconds, arguments.link_base.value_or("")};
  // Leaves before any sink is chosen, so with --pages nothing goes to `out` or to an --output
  // file.
  if (arguments.pages) return WritePages(system, first, last, since, *arguments.pages, html, err);

  ReplacedFileSink file;
  if (arguments.output && !file.Begin(*arguments.output, error)) {
    err += "varnock-inspect: " + error + "\n";
    return kExitUsage;
  }
  OutputSink& sink = arguments.output ? static_cast<OutputSink&>(file) : out;
  // The text and JSON renderers keep a reference to the sink, so `file` is declared before the
  // renderer and outlives it.
  std::unique_ptr<FileListRenderer> renderer;
  switch (arguments.list_format) {
    case ListFormat::kText:
      renderer = std::make_unique<TextFileList>(
          sink, arguments.cp437 ? TextEncoding::kCp437 : TextEncoding::kUtf8);
      break;
    case ListFormat::kJson:
      renderer = std::make_unique<JsonFileList>(sink);
      break;
    case ListFormat::kHtml:
      renderer = std::make_unique<HtmlFileList>(sink, html);
      break;
  }
  const bool complete = WriteFileList(system, first, last, since, *renderer, err);
  // Without --output the pieces have already gone to `out` and cannot be taken back; only the
  // status tells that the list is incomplete.
  if (!arguments.output) return complete ? kExitOk : kExitUsage;
  if (!complete) {
    // A list with areas left out does not replace a complete one.
    file.Abandon();
    err += "varnock-inspect: " + *arguments.output + " is left as it was\n";
    return kExitUsage;
  }
  // The last step, reached only with a complete list; a failure here is still reported as 2.
  if (!file.Commit(error)) {
    err += "varnock-inspect: " + error + "\n";
    return kExitUsage;
  }
  return kExitOk;
}

int RunDuplicates(const InspectedSystem& system, const InspectArguments& arguments, OutputSink& out,
                  std::string& err) {
  std::size_t first = 0;
  std::size_t last = 0;
  if (!SelectedRange(system, arguments.operands, first, last, err)) return kExitUsage;
  // Both writers are set up on the same sink, but only the chosen one is handed to FindDuplicates.
  DuplicateTextWriter text(system, out);
  DuplicateJsonWriter json(out);
  DuplicateWriter& writer = arguments.list_format == ListFormat::kJson
                                ? static_cast<DuplicateWriter&>(json)
                                : static_cast<DuplicateWriter&>(text);
  bool complete = true;
  const std::size_t groups = FindDuplicates(
      system, first, last, arguments.content ? DuplicateKind::kContent : DuplicateKind::kName,
      FileSha256, writer, complete, err);
  // Comes before the count: with something unreadable, finding no sets proves nothing, and sets
  // that were found may not be all.
  if (!complete) return kExitUsage;
  return groups == 0 ? kExitOk : kExitFound;
}

}  // namespace varnock::inspect
