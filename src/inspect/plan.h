// varnock-inspect plan: the exact preview of a run of varnock. The run itself is made, with the
// same command line, in a child process on an overlay host that keeps every change in memory; the
// update tells an observer what it decides; the child sends both back, and the plan shows per area
// what the run would change and what it would pass over.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "inspect/system_files.h"
#include "platform/host/overlay_host.h"
#include "update/run_options.h"
#include "update/update_observer.h"

namespace varnock::inspect {

// An entry whose date or size the refresh changes, or whose file is missing.
struct PlannedRefresh {
  int32_t element = 0;
  std::string name;
  uint16_t old_date = 0;
  uint16_t new_date = 0;
  uint32_t old_size = 0;
  uint32_t new_size = 0;
  bool file_found = true;
};

struct PlannedLine {
  int64_t line_number = 0;
  std::string text;  // code page 437, as in FILES.BBS
  PassedOver reason = PassedOver::kBlankLeading;
  bool comes_back = false;  // the rewritten list holds the same text again
};

struct PlannedImport {
  int64_t line_number = 0;
  int32_t element = 0;
  std::string name;
  uint16_t date = 0;
  uint32_t size = 0;
  std::string description;  // the whole description of the line
  bool stored = true;       // false: the file base was full
  std::string archive_reader;  // --diz: the reader whose archive text it took; empty: none
};

struct PlannedExtended {
  std::string path;     // the DOS name
  bool written = true;  // false: the file exists, and is left as it is
};

// --diz: an archive that gave no description, and why (damaged, too large, the reader failed).
struct PlannedUndescribed {
  std::string path;  // the DOS name
  ArchiveReason reason = ArchiveReason::kDamaged;
};

// A file the run leaves otherwise than it is now.
struct PlannedFile {
  int32_t area = 0;  // the area that last worked on it; 0: before the first (stale temporaries)
  std::string path;  // the host path
  platform::OverlayChange::Kind kind = platform::OverlayChange::Kind::kChanged;
  uint32_t permissions = 0;
  int64_t size = 0;
  std::string sha256;       // of the new bytes; empty for a deleted file
  std::string output_name;  // under --output-dir; empty without it or for a deleted file
};

struct PlannedArea {
  int32_t number = 0;
  std::string name;
  std::string area_path;
  std::string fbs_path;
  bool keep_files_bbs = false;
  std::vector<PlannedRefresh> refreshed;
  std::vector<PlannedLine> passed_over;
  std::vector<PlannedImport> imported;
  std::vector<PlannedExtended> extended;
  std::vector<PlannedUndescribed> undescribed;
  std::optional<ListOutcome> list_outcome;  // none when the run stops before

  // Passed-over lines are lost when the list is deleted, or rewritten without their text.
  bool LinesLost() const {
    return list_outcome == ListOutcome::kRewritten || list_outcome == ListOutcome::kDeleted;
  }
  bool Lost(const PlannedLine& line) const { return LinesLost() && !line.comes_back; }
  std::size_t LostLines() const {
    std::size_t lost = 0;
    for (const PlannedLine& line : passed_over) lost += Lost(line) ? 1 : 0;
    return lost;
  }
};

struct PlannedStop {
  std::string routine;
  int16_t result = 0;
  int16_t kit_error = 0;
};

// How the plan ends, as its exit status: nothing would change, files would change, or the run
// would stop with the report or end early (whatever it changed before).
inline constexpr int kPlanNothing = 0;
inline constexpr int kPlanChanges = 1;
inline constexpr int kPlanStops = 3;

struct PlannedRun {
  std::string system;        // the system directory
  RunOptions options;        // varnock's options of the run
  std::string command_text;  // as varnock reads the arguments after its options
  bool write_files_bbs = false;
  int32_t first_area = 1;
  int32_t last_area = 0;
  int32_t areas_worked_on = 0;
  std::vector<PlannedFile> files;  // by area, then by path
  std::optional<PlannedStop> stop;
  bool ended_early = false;               // the run would end early (status 1 of varnock)
  std::vector<std::string> sysop_lines;   // what the run would tell on standard error

  // True when a file would be created, changed or deleted.
  bool Changes() const;
  // kPlanNothing, kPlanChanges or kPlanStops.
  int Status() const;
};

// Makes the run of `varnock ARGUMENTS` (its options, then ALL, N or /W) on the system in a child
// process and collects what it would do. Each area goes to `area_done` once the run has left it
// (and is then forgotten, so that a plan of many areas stays small); the files that change are in
// `plan` at the end. With `output_dir` not empty, also writes each new or changed file there:
// DIR/X/... for a file of drive X: (VARNOCK_DRIVE_X), DIR/host/... for another host path. False
// with a message when the run could not be made or did not end as a run of varnock ends.
bool MakePlan(const InspectedSystem& system, const std::vector<std::string>& arguments,
              const std::string& output_dir, PlannedRun& plan,
              const std::function<void(const PlannedArea&)>& area_done, std::string& message);

enum class PlanFormat { kText, kJson };

// The plan shown in three parts, to be joined in order: its head (from the command line alone),
// each area as it is done, and its tail (the files, the stop, the total). For a person, each area
// in full or, with `area_summary`, in one line; or one JSON document. `colour`: SGR colours.
struct PlanStyle {
  PlanFormat format = PlanFormat::kText;
  bool area_summary = false;
  bool colour = false;
};
std::string RenderPlanHead(const PlannedRun& plan, const PlanStyle& style);
std::string RenderPlanArea(const PlannedArea& area, bool first, const PlanStyle& style);
std::string RenderPlanTail(const PlannedRun& plan, const PlanStyle& style);

}  // namespace varnock::inspect
