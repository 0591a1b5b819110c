// The plan shown: for a person, each area in full or in one line, or as one JSON document.
#include <cctype>
#include <cstdio>

#include "inspect/json_text.h"
#include "inspect/plan.h"
#include "inspect/text_forms.h"

namespace varnock::inspect {
namespace {

using platform::OverlayChange;

// Text for a person passes through here; the JSON values below convert the same fields with
// Cp437DataToUtf8.
std::string Glyphs(std::string_view text) {
  return Cp437GlyphsToUtf8(text);
}

std::string DateText(uint16_t packed) {
  // A packed date for which IsoDate has no value is shown in words, so a refresh can read "date no
  // date -> " and then the new date.
  return IsoDate(packed).value_or("no date");
}

std::string Count(std::size_t count, const std::string& one, const std::string& many) {
  // Only exactly one takes the singular, so zero reads as a plural: 0 gives "0 new entries", 1
  // gives "1 new entry".
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string Octal(uint32_t permissions) {
  // The mask below leaves at most four octal digits, which fit with their terminator: 0100644
  // becomes "0644" and 04755 becomes "4755".
  char text[8];
  std::snprintf(text, sizeof text, "%04o", permissions & 07777);
  return text;
}

// The name of a value in JSON and its words for a person.
struct Words {
  // Both pointers are borrowed. The functions below return literals or copy the pointers out of a
  // local varnock::ReasonWords, so the texts they lead to must outlive that local.
  const char* key;
  const char* text;
};

Words ReasonWords(const PlannedLine& line) {
  // An empty line passed over for its name gets plainer words for a person, while the JSON key
  // stays that of the reason, so a program reading the plan meets no extra value.
  if (line.reason == PassedOver::kUnsafeName && line.text.empty()) return {"unsafe-name", "empty line"};
  // The type needs its qualifier here, because this function has the same name and hides it.
  const varnock::ReasonWords words = PassedOverWords(line.reason);
  return {words.key, words.text};
}

Words OutcomeWords(const std::optional<ListOutcome>& outcome) {
  // An area without an outcome is one where the run never reported what became of its list.
  if (!outcome) return {"not-reached", "not reached: the run stops before"};
  const varnock::ReasonWords words = ListOutcomeWords(*outcome);
  return {words.key, words.text};
}

const char* ChangeKey(OverlayChange::Kind kind) {
  switch (kind) {
    case OverlayChange::Kind::kCreated:
      return "new";
    case OverlayChange::Kind::kChanged:
      return "changed";
    case OverlayChange::Kind::kSame:
      return "same";
    case OverlayChange::Kind::kDeleted:
      return "deleted";
  }
  // The kind was cast from a number the child sent, so a value outside the enumerators can get
  // here. Callers append the result to a std::string, which a null pointer would break.
  return "";
}

// SGR colours when wanted: red for what is lost or stops the run, bold for headings. A line end
// stays outside the colour, so that a pager's line starts nothing coloured.
struct Paint {
  bool on = false;
  std::string Red(const std::string& text) const { return With("\x1b[31m", text); }
  std::string Bold(const std::string& text) const { return With("\x1b[1m", text); }
  // With colour on, "Files\n" becomes the start code, "Files", the reset code and then the line
  // end. Just one trailing line end is moved out; one inside the text stays between the codes.
  std::string With(const char* start, const std::string& text) const {
    if (!on) return text;
    const bool line_end = !text.empty() && text.back() == '\n';
    return start + text.substr(0, text.size() - (line_end ? 1 : 0)) + "\x1b[0m" +
           (line_end ? "\n" : "");
  }
};

std::string AreaTitle(const PlannedArea& area) {
  return "area " + std::to_string(area.number) + " (" + Glyphs(area.name) + ")";
}

std::size_t Missing(const PlannedArea& area) {
  // The refreshed list holds changed entries and entries without a file side by side; this counts
  // the second sort, and AreaSummary takes the rest as updated.
  std::size_t missing = 0;
  for (const PlannedRefresh& refresh : area.refreshed) missing += refresh.file_found ? 0 : 1;
  return missing;
}

std::size_t NotStored(const PlannedArea& area) {
  std::size_t count = 0;
  for (const PlannedImport& import : area.imported) count += import.stored ? 0 : 1;
  return count;
}

std::string FileLine(const PlannedFile& file) {
  // Area 0 marks a change made before the run entered its first area. A line reads like "  area 3:
  // changed  PATH  120 bytes, mode 0644, sha256 ...".
  std::string line =
      "  " + (file.area == 0 ? std::string("before area 1") : "area " + std::to_string(file.area)) +
      ": " + ChangeKey(file.kind) + "  " + HostTextForTerminal(file.path);
  // A deleted file has no new bytes, so its size and digest were left unset and its line ends
  // after the path.
  if (file.kind != OverlayChange::Kind::kDeleted) {
    line += "  " + std::to_string(file.size) + " bytes, mode " + Octal(file.permissions) +
            ", sha256 " + file.sha256;
  }
  return line + "\n";
}

std::string AreaText(const PlannedArea& area, const Paint& paint) {
  // The parts come in a fixed order whatever order the run reported them in: refreshed entries,
  // new entries, extended descriptions, undescribed archives, the list's outcome, and last the
  // lines passed over.
  std::string text =
      paint.Bold(AreaTitle(area) + ", " + Glyphs(area.area_path) + ", " + Glyphs(area.fbs_path)) +
      "\n";
  for (const PlannedRefresh& refresh : area.refreshed) {
    text += "  entry " + std::to_string(refresh.element) + " " + Glyphs(refresh.name) + ": ";
    // With the file missing there is no change of date or size to show, so this entry skips the
    // comparison below.
    if (!refresh.file_found) {
      text += "its file is not on the disk; the entry is kept as it is\n";
      continue;
    }
    // Date and size are compared separately, since the child reports an entry when either differs.
    // If both do, they are joined: "date A -> B, size 100 -> 250"; if one does, only that one is
    // named.
    std::string what;
    if (refresh.old_date != refresh.new_date) {
      what += "date " + DateText(refresh.old_date) + " -> " + DateText(refresh.new_date);
    }
    if (refresh.old_size != refresh.new_size) {
      if (!what.empty()) what += ", ";
      what +=
          "size " + std::to_string(refresh.old_size) + " -> " + std::to_string(refresh.new_size);
    }
    text += what + "\n";
  }
  for (const PlannedImport& import : area.imported) {
    // Line number 0 stands for a file that came from the folder and not from a list.
    text += "  new entry " + std::to_string(import.element) + " " + Glyphs(import.name) +
            (import.line_number == 0 ? std::string(" (in no list)")
                                     : " (line " + std::to_string(import.line_number) + ")") +
            ", " + DateText(import.date) + ", " + std::to_string(import.size) + " bytes";
    text += import.stored ? "" : paint.Red(", not stored: the file base is full");
    text += ": " + Glyphs(import.description) + "\n";
    if (!import.archive_reader.empty())
      text += "    description from its archive, read by " + import.archive_reader + "\n";
  }
  for (const PlannedExtended& extended : area.extended) {
    text += "  extended description " + Glyphs(extended.path) +
            (extended.written ? ": written\n" : ": exists already, left as it is\n");
  }
  for (const PlannedUndescribed& archive : area.undescribed) {
    text += "  archive " + Glyphs(archive.path) + ": no description (" +
            std::string(ArchiveReasonText(archive.reason)) + ")\n";
  }
  text += std::string("  FILES.BBS: ") + OutcomeWords(area.list_outcome).text + "\n";
  for (const PlannedLine& line : area.passed_over) {
    // There are three cases: a lost line is marked so; a line in a rewritten or deleted list that
    // is not lost is "written again"; and when the list stays, nothing is added, because the line
    // is still in it.
    const std::string head = "  line " + std::to_string(line.line_number) + " passed over (" +
                             ReasonWords(line).text + ")" +
                             (area.Lost(line)             ? ", lost"
                              : area.LinesLost() ? ", written again" : "");
    // Only the head turns red. The line's own text follows uncoloured, so it can be told apart
    // from the plan's words.
    text += (area.Lost(line) ? paint.Red(head) : head) + ": " + Glyphs(line.text) + "\n";
  }
  return text;
}

std::string AreaSummary(const PlannedArea& area) {
  // "Kept" also covers an area whose list outcome never came, since LinesLost is true only for a
  // rewritten or deleted list.
  const std::string lost = area.LinesLost() ? " (" + std::to_string(area.LostLines()) + " lost)"
                                            : " (kept in FILES.BBS)";
  // With 5 refreshed entries of which 2 lack a file, this gives "3 entries updated, 2 files
  // missing". The count of new entries includes those not stored: "4 new entries (1 not stored)"
  // means that 3 went in. The note on lost lines appears only if a line was passed over.
  return AreaTitle(area) + ": " +
         Count(area.refreshed.size() - Missing(area), "entry updated", "entries updated") + ", " +
         Count(Missing(area), "file missing", "files missing") + ", " +
         Count(area.imported.size(), "new entry", "new entries") + " (" +
         std::to_string(NotStored(area)) + " not stored), " +
         Count(area.extended.size(), "extended description", "extended descriptions") +
         ", FILES.BBS " + OutcomeWords(area.list_outcome).key + ", " +
         Count(area.passed_over.size(), "line passed over", "lines passed over") +
         (area.passed_over.empty() ? "" : lost) + "\n";
}

std::string StopText(const PlannedStop& stop, const Paint& paint) {
  return paint.Red("The run stops with the unexpected-error report:") + "\n" +
         "  Function:         " + stop.routine + "\n" +
         "  Function Error #: " + std::to_string(stop.result) + "\n" +
         "  Kit Error #:      " + std::to_string(stop.kit_error) + "\n";
}

std::string TotalText(const PlannedRun& plan) {
  // Files of kind kSame are in plan.files too but enter none of the three counts, in step with
  // PlannedRun::Changes.
  std::size_t created = 0, changed = 0, deleted = 0;
  auto add = [&](const std::vector<PlannedFile>& files) {
    for (const PlannedFile& file : files) {
      created += file.kind == OverlayChange::Kind::kCreated ? 1 : 0;
      changed += file.kind == OverlayChange::Kind::kChanged ? 1 : 0;
      deleted += file.kind == OverlayChange::Kind::kDeleted ? 1 : 0;
    }
  };
  add(plan.files);
  // The text starts in lower case because the stop sentence below continues with it. One new and
  // two changed files give "3 files would change: 1 new, 2 changed, 0 deleted".
  std::string files =
      created + changed + deleted == 0
          ? std::string("nothing would change")
          : Count(created + changed + deleted, "file would change", "files would change") + ": " +
                std::to_string(created) + " new, " + std::to_string(changed) + " changed, " +
                std::to_string(deleted) + " deleted";
  const std::string status = " (exit status " + std::to_string(plan.Status()) + ").\n";
  // A stop outranks the changes in the status, but what the run did to files before it is still
  // told.
  if (plan.Status() == kPlanStops) {
    return std::string(plan.stop ? "The run would stop with the unexpected-error report"
                                 : "The run would end early") +
           "; before that, " + files + status;
  }
  // Here the text opens the sentence. It is never empty, so index 0 exists, and a leading digit
  // passes through toupper unchanged. The cast is needed because toupper is undefined for a
  // negative char.
  files[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(files[0])));
  return files + status;
}

const char* DialectKey(ListDialect dialect) {
  // Whatever is not kAuto gets the key "robofx", so a further dialect would need its own case
  // here.
  return dialect == ListDialect::kAuto ? "auto" : "robofx";
}

const char* DizKey(ArchiveDescriptions descriptions) {
  switch (descriptions) {
    case ArchiveDescriptions::kOff:
      return "off";
    case ArchiveDescriptions::kFill:
      return "fill";
    case ArchiveDescriptions::kPrefer:
      return "prefer";
  }
  return "";
}

// The options of the run as varnock's command line gives them, in one order, each once: the words
// that make the same run (none for a run without options).
std::string OptionsText(const RunOptions& options) {
  std::string text;
  // The robofx dialect is what a run without options uses, so it is not spelled out. Each piece
  // added here ends in a blank, which lets Heading put the command text straight after: "--diz
  // --add-unlisted " and "ALL".
  if (options.dialect != ListDialect::kRoboFx) {
    text += std::string("--dialect ") + DialectKey(options.dialect) + " ";
  }
  if (options.archive_descriptions == ArchiveDescriptions::kFill) text += "--diz ";
  if (options.archive_descriptions == ArchiveDescriptions::kPrefer) text += "--diz=prefer ";
  if (options.add_unlisted) text += "--add-unlisted ";
  // The option is repeated for each pattern, in the order given.
  for (const std::string& pattern : options.excluded) text += "--exclude " + Glyphs(pattern) + " ";
  return text;
}

JsonValue OptionsValue(const RunOptions& options) {
  // Unlike OptionsText this names the defaults as well, so a reader of the JSON finds the same
  // members for each run: without options "diz" is "off" and "exclude" an empty array.
  JsonValue value = JsonValue::object();
  value["dialect"] = DialectKey(options.dialect);
  value["diz"] = DizKey(options.archive_descriptions);
  value["add_unlisted"] = options.add_unlisted;
  JsonValue excluded = JsonValue::array();
  for (const std::string& pattern : options.excluded) excluded.push_back(Cp437DataToUtf8(pattern));
  value["exclude"] = std::move(excluded);
  return value;
}

std::string Heading(const PlannedRun& plan) {
  // A whole heading reads like "Plan of varnock --diz ALL on SYSTEM: areas 1 to 12, FILES.BBS
  // deleted (no /W)". It ends in a line end, which Paint keeps outside the bold.
  std::string text = "Plan of varnock " + OptionsText(plan.options) +
                     HostTextForTerminal(plan.command_text) + " on " +
                     Glyphs(plan.system) + ": ";
  text += plan.first_area == plan.last_area ? "area " + std::to_string(plan.first_area)
                                            : "areas " + std::to_string(plan.first_area) + " to " +
                                                  std::to_string(plan.last_area);
  text += plan.write_files_bbs ? ", FILES.BBS rewritten (/W)\n" : ", FILES.BBS deleted (no /W)\n";
  return text;
}

JsonValue FileValue(const PlannedFile& file) {
  JsonValue value = JsonValue::object();
  // Area 0 is no real area, so JSON gives null where FileLine says "before area 1".
  value["area"] = file.area == 0 ? JsonValue(nullptr) : JsonValue(file.area);
  value["path"] = file.path;
  value["change"] = ChangeKey(file.kind);
  // The same members for every file: a deleted one has no size, mode or digest (null).
  const bool kept = file.kind != OverlayChange::Kind::kDeleted;
  value["size"] = kept ? JsonValue(file.size) : JsonValue(nullptr);
  // The mode as a number, and as the octal text people read it in.
  value["mode"] = kept ? JsonValue(file.permissions & 07777) : JsonValue(nullptr);
  // For 0644 "mode" is 420 and "mode_octal" is "0644"; both use the same mask, so they agree.
  value["mode_octal"] = kept ? JsonValue(Octal(file.permissions)) : JsonValue(nullptr);
  value["sha256"] = kept ? JsonValue(file.sha256) : JsonValue(nullptr);
  // An empty name means that no copy was written, as without --output-dir or for a file that
  // stayed the same.
  value["output"] = file.output_name.empty() ? JsonValue(nullptr) : JsonValue(file.output_name);
  return value;
}

JsonValue FilesValue(const std::vector<PlannedFile>& files) {
  // Starting from an array makes a plan without files show [] and not null. Files of kind kSame
  // are listed here too, with "same" as their change.
  JsonValue value = JsonValue::array();
  for (const PlannedFile& file : files) value.push_back(FileValue(file));
  return value;
}

JsonValue AreaValue(const PlannedArea& area) {
  JsonValue value = JsonValue::object();
  value["area"] = area.number;
  value["name"] = Cp437DataToUtf8(area.name);
  value["path"] = Cp437DataToUtf8(area.area_path);
  value["file_base"] = Cp437DataToUtf8(area.fbs_path);
  value["keep_files_bbs"] = area.keep_files_bbs;
  // The one list of refreshed entries is split in two, since an entry without its file has no new
  // date or size to give.
  JsonValue changed = JsonValue::array();
  JsonValue missing = JsonValue::array();
  for (const PlannedRefresh& refresh : area.refreshed) {
    if (!refresh.file_found) {
      missing.push_back({{"record", refresh.element}, {"name", Cp437DataToUtf8(refresh.name)}});
      continue;
    }
    JsonValue entry = JsonValue::object();
    entry["record"] = refresh.element;
    entry["name"] = Cp437DataToUtf8(refresh.name);
    entry["old_date"] = JsonDate(refresh.old_date);
    entry["new_date"] = JsonDate(refresh.new_date);
    entry["old_size"] = refresh.old_size;
    entry["new_size"] = refresh.new_size;
    changed.push_back(std::move(entry));
  }
  value["entries_changed"] = std::move(changed);
  value["entries_missing"] = std::move(missing);
  JsonValue imported = JsonValue::array();
  for (const PlannedImport& import : area.imported) {
    JsonValue entry = JsonValue::object();
    entry["record"] = import.element;
    // A file of the folder that no list names (--add-unlisted) comes from no line.
    entry["line"] = import.line_number == 0 ? JsonValue(nullptr) : JsonValue(import.line_number);
    entry["name"] = Cp437DataToUtf8(import.name);
    entry["date"] = JsonDate(import.date);
    entry["size"] = import.size;
    entry["description"] = Cp437DataToUtf8(import.description);
    entry["stored"] = import.stored;
    entry["archive_reader"] =
        import.archive_reader.empty() ? JsonValue(nullptr) : JsonValue(import.archive_reader);
    imported.push_back(std::move(entry));
  }
  value["new_entries"] = std::move(imported);
  JsonValue extended = JsonValue::array();
  for (const PlannedExtended& file : area.extended) {
    extended.push_back({{"path", Cp437DataToUtf8(file.path)}, {"written", file.written}});
  }
  value["extended_descriptions"] = std::move(extended);
  JsonValue undescribed = JsonValue::array();
  for (const PlannedUndescribed& archive : area.undescribed) {
    undescribed.push_back({{"path", Cp437DataToUtf8(archive.path)},
                           {"reason", std::string(ArchiveReasonText(archive.reason))}});
  }
  value["archives_undescribed"] = std::move(undescribed);
  // An area that the run left before settling its list has "not-reached" here, never a missing
  // member.
  value["files_bbs"] = OutcomeWords(area.list_outcome).key;
  JsonValue lines = JsonValue::array();
  for (const PlannedLine& line : area.passed_over) {
    JsonValue entry = JsonValue::object();
    entry["line"] = line.line_number;
    entry["text"] = Cp437DataToUtf8(line.text);
    entry["reason"] = ReasonWords(line).key;
    // This is the same test that colours the line red in the text form, so both forms agree on
    // what is lost.
    entry["lost"] = area.Lost(line);
    lines.push_back(std::move(entry));
  }
  value["passed_over"] = std::move(lines);
  return value;
}

// A document's lines indented by `blanks` more, the first one too.
std::string Indented(const std::string& document, std::size_t blanks) {
  // With 2 blanks, "[\n]" becomes "  [\n  ]".
  const std::string margin(blanks, ' ');
  std::string text = margin;
  for (std::size_t i = 0; i < document.size(); ++i) {
    text.push_back(document[i]);
    // A line end that closes the document gets no margin after it, which would leave trailing
    // blanks.
    if (document[i] == '\n' && i + 1 < document.size()) text += margin;
  }
  return text;
}

}  // namespace

std::string RenderPlanHead(const PlannedRun& plan, const PlanStyle& style) {
  // The text head depends only on the command line's part of the plan, so it can be shown before
  // the run has reported anything.
  if (style.format == PlanFormat::kText) return Paint{style.colour}.Bold(Heading(plan));
  std::string text = JsonDocumentStart("plan");
  text += "  \"system\": " + JsonLine(Cp437DataToUtf8(plan.system)) + ",\n";
  text += "  \"options\": " + JsonLine(OptionsValue(plan.options)) + ",\n";
  text += "  \"command_line\": " + JsonLine(Cp437DataToUtf8(plan.command_text)) + ",\n";
  text += "  \"write_files_bbs\": " + JsonLine(plan.write_files_bbs) + ",\n";
  text += "  \"first_area\": " + JsonLine(plan.first_area) + ",\n";
  text += "  \"last_area\": " + JsonLine(plan.last_area) + ",\n";
  // The array is left open on purpose: RenderPlanArea fills it and RenderPlanTail closes it and
  // the document, so the three results are valid JSON only when joined in that order.
  return text + "  \"areas\": [";
}

// In JSON, one area at a time is a value in memory, so that a plan of many full areas stays small.
std::string RenderPlanArea(const PlannedArea& area, bool first, const PlanStyle& style) {
  if (style.format == PlanFormat::kText) {
    // The full form sets a blank line before each area; the summary keeps its lines together.
    // `first` matters only to JSON.
    return style.area_summary ? AreaSummary(area) : "\n" + AreaText(area, Paint{style.colour});
  }
  std::string value = JsonDocument(AreaValue(area));
  value.pop_back();  // its line end
  // The comma goes before an area and not after it, because it is not known at this point whether
  // another will follow. Four blanks place the value inside the array of the top-level object.
  return (first ? "\n" : ",\n") + Indented(value, 4);
}

std::string RenderPlanTail(const PlannedRun& plan, const PlanStyle& style) {
  if (style.format == PlanFormat::kText) {
    const Paint paint{style.colour};
    std::string text;
    // With --area-summary the files are only counted (in the last line).
    if (!style.area_summary) {
      if (!plan.files.empty()) text += "\n" + paint.Bold("Files:") + "\n";
      for (const PlannedFile& file : plan.files) text += FileLine(file);
    }
    // The stop and the messages are shown with --area-summary as well, since they bear on whether
    // the plan can be relied on.
    if (plan.stop) text += "\n" + StopText(*plan.stop, paint);
    if (!plan.sysop_lines.empty()) {
      text += "\n" + paint.Bold("The run would tell on standard error:") + "\n";
      for (const std::string& line : plan.sysop_lines) text += "  " + line + "\n";
    }
    // After a stop this line would add nothing, as the report already tells why no area was worked
    // on.
    if (plan.areas_worked_on == 0 && !plan.stop) text += "\nThe run would work on no area.\n";
    return text + "\n" + TotalText(plan);
  }
  // This closes the array that the head opened. With no area the bracket follows at once and gives
  // []; otherwise it goes on its own line, two blanks in. It relies on RenderPlanArea having been
  // called once for each area counted.
  std::string text = plan.areas_worked_on == 0 ? "],\n" : "\n  ],\n";
  std::string files = JsonDocument(FilesValue(plan.files));
  files.pop_back();
  // The first line follows its key, so its two blanks of margin are cut off; the later lines keep
  // theirs.
  text += "  \"files\": " + Indented(files, 2).substr(2) + ",\n";
  // Without a stop the member stays, with null as its value.
  JsonValue stop(nullptr);
  if (plan.stop) {
    stop = {{"function", plan.stop->routine},
            {"function_error", plan.stop->result},
            {"kit_error", plan.stop->kit_error}};
  }
  text += "  \"stop\": " + JsonLine(stop) + ",\n";
  text += "  \"ended_early\": " + JsonLine(plan.ended_early) + ",\n";
  JsonValue messages = JsonValue::array();
  for (const std::string& line : plan.sysop_lines) messages.push_back(line);
  text += "  \"messages\": " + JsonLine(messages) + ",\n";
  text += "  \"changes\": " + JsonLine(plan.Changes()) + ",\n";
  // The last member has no comma, so one added after it must put a comma here.
  text += "  \"status\": " + JsonLine(plan.Status()) + "\n";
  return text + "}\n";
}

}  // namespace varnock::inspect
