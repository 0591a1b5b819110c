// varnock-inspect plan: the exact preview of a run of varnock. The run itself is made, with the
// same command line, in a child process on an overlay host that keeps every change in memory; the
// update tells an observer what it decides; the child sends both back, and the plan shows per area
// what the run would change and what it would pass over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inspect/system_files.h"
#include "platform/host/overlay_host.h"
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
};

struct PlannedImport {
  int64_t line_number = 0;
  int32_t element = 0;
  std::string name;
  uint16_t date = 0;
  uint32_t size = 0;
  std::string description;  // the whole description of the line
  bool stored = true;       // false: the file base was full
};

struct PlannedExtended {
  std::string path;     // the DOS name
  bool written = true;  // false: the file exists, and is left as it is
};

// A file the run leaves otherwise than it is now.
struct PlannedFile {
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
  std::optional<ListOutcome> list_outcome;  // none when the run stops before
  std::vector<PlannedFile> files;

  // Passed-over lines are lost when the list is rewritten or deleted.
  bool LinesLost() const {
    return list_outcome == ListOutcome::kRewritten || list_outcome == ListOutcome::kDeleted;
  }
};

struct PlannedStop {
  std::string routine;
  int16_t result = 0;
  int16_t kit_error = 0;
};

struct PlannedRun {
  std::string system;        // the system directory
  std::string command_text;  // as varnock reads its arguments
  bool write_files_bbs = false;
  int32_t first_area = 1;
  int32_t last_area = 0;
  std::vector<PlannedArea> areas;
  std::vector<PlannedFile> other_files;  // changed before the first area (stale temporaries)
  std::optional<PlannedStop> stop;

  // True when a file would be created, changed or deleted.
  bool Changes() const;
};

// Makes the run of `varnock OPERANDS` on the system in a child process and collects what it would
// do. With `output_dir` not empty, also writes each new or changed file there: DIR/X/... for a file
// of drive X: (VARNOCK_DRIVE_X), DIR/host/... for another host path. False with a message when the
// run could not be made or did not end as a run of varnock ends.
bool MakePlan(const InspectedSystem& system, const std::vector<std::string>& operands,
              const std::string& output_dir, PlannedRun& plan, std::string& message);

enum class PlanFormat { kText, kJson };

// The plan for a person (each area in full, or one line per area with `area_summary`) or as one
// JSON document. `colour`: SGR colours for a terminal.
std::string RenderPlan(const PlannedRun& plan, PlanFormat format, bool area_summary, bool colour);

}  // namespace varnock::inspect
