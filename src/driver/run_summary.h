// The summary of a run: what each area's update did, counted as the update decides it, with the
// run's start and end. It is told after the final screen when standard output is not a terminal
// (a log of cron or of the timer), and written as JSON to the file of --summary; a run in a
// terminal shows its screen alone.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "update/update_observer.h"

namespace varnock {

// What one area's update did (its last pass, when it started again).
struct AreaSummary {
  int32_t number = 0;
  std::string name;                            // code page 437, as the file-area list holds it
  int64_t refreshed = 0;                       // entries whose file was found
  int64_t changed = 0;                         // of them, entries whose date or size changed
  int64_t missing = 0;                         // entries whose file is not on the disk
  int64_t from_list = 0;                       // new entries from FILES.BBS
  int64_t unlisted = 0;                        // new entries of --add-unlisted
  int64_t with_archive_description = 0;        // new entries described from their archive
  int64_t not_stored = 0;                      // new entries the full file base could not take
  int64_t extended_written = 0;                // extended description files written
  std::map<std::string, int64_t> passed_over;  // lines of FILES.BBS, by reason key
  std::map<std::string, int64_t> unlisted_passed_over;  // files of --add-unlisted, by reason
  std::map<std::string, int64_t> undescribed;           // archives without a description, by reason
  std::optional<ListOutcome> list;                      // none when the run stopped before
  int restarts = 0;
  std::string other_layout;        // the layout of another package that the list is in
  bool other_layout_seen = false;  // (the words may be empty: continuations alone)
  int64_t continuation_lines = 0;  // its continuation lines, passed over under the RoboFx rules
  int64_t lines_lost = 0;  // passed-over lines whose text FILES.BBS no longer holds
  // While the area is at work: the passed-over lines that a rewrite could write again (their
  // hashes: a list may hold a million, each with whether the rewrite wrote it, kept in the order
  // of the hashes once the rewrite begins), and those that it cannot.
  std::vector<std::pair<uint64_t, bool>> passed_over_hashes;
  bool passed_over_sorted = true;
  int64_t passed_over_others = 0;
};

class RunSummary final : public UpdateObserver {
 public:
  // `next`: an observer that is told everything as well (a preview's), or nullptr.
  explicit RunSummary(UpdateObserver* next);

  // The area loop's own notes: the area's name, and a start again of its update.
  void AreaNamed(std::string_view name);
  void AreaStartsAgain();

  void AreaStarted(int32_t area_number, const AreaWork& area) override;
  void EntryRefreshed(int32_t element, const FileEntry& before, const FileEntry& after,
                      bool file_found) override;
  void LinePassedOver(int64_t line_number, std::string_view line, PassedOver reason) override;
  void EntryImported(int64_t line_number, int32_t element, const FileEntry& entry,
                     std::string_view description, bool stored) override;
  void EntryDescribedFromArchive(int32_t element, std::string_view reader) override;
  void ExtendedDescription(std::string_view path, bool written) override;
  void ListSettled(ListOutcome outcome) override;
  void ListLineWritten(std::string_view line) override;
  void ArchiveDescriptionRead(std::string_view path, ArchiveRead outcome) override;
  void OtherLayoutSeen(std::string_view layout_words, int64_t continuation_lines) override;
  void UnlistedPassedOver(std::string_view name, std::string_view reason) override;
  void ArchiveUndescribed(std::string_view path, ArchiveReason reason) override;

  const std::vector<AreaSummary>& areas() const { return areas_; }

  // The run's command line (its options and command text) and its start, now.
  void Start(std::string command_line, bool write_files_bbs);
  // The run's end with its exit status and, for a stop or an early end, the line that standard
  // error told.
  void End(int status, std::string sysop_line);

  // The summary for a person (after the final screen) and as a JSON document.
  std::string Text() const;
  std::string Json() const;

 private:
  AreaSummary* Area();

  UpdateObserver* next_;
  std::vector<AreaSummary> areas_;
  AreaSummary attempt_start_;  // the area as it stood at the start of its pass
  bool last_archive_described_ = false;
  std::string command_line_;
  bool write_files_bbs_ = false;
  std::string started_;
  std::string ended_;
  int status_ = 0;
  std::string sysop_line_;
};

// The time now in ISO 8601 with its zone, to the second: 2027-01-02T21:53:00+01:00.
std::string IsoTimeNow();

}  // namespace varnock
