/*
 * Tallies what a run decides, area by area, and turns the tallies into a text and a JSON document.
 * The update's events arrive through the observer methods; each is counted in the current area, if
 * there is one, and then passed to the next observer, if there is one. Start comes before the
 * events and End after them, because Text and Json print the times, status and message those two
 * store. Some events work in pairs: an archive's outcome is held until its entry is imported, and
 * lines passed over are matched against lines written until ListSettled works out how many were
 * lost.
 */
#include "driver/run_summary.h"

#include <time.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "platform/dos/cp437.h"
#include "platform/kit/kit_cause.h"
#include "report/report.h"
#include "report/trim_text.h"
#include "update/listing.h"

namespace varnock {
namespace {

using Json = nlohmann::ordered_json;

// The version of the summary document's shape: counted up when a member is removed, renamed or
// changes its type; new members come without a new version.
constexpr int kSummaryVersion = 1;

// Only a count of exactly 1 takes the singular, so zero gives "0 files missing".
std::string Count(int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// A status without words of its own is shown as the bare number.
std::string StatusWords(int status) {
  switch (status) {
    case kExitDone:
      return "0 (work done)";
    case kExitNotStarted:
      return "1 (ended early)";
    case kExitStopped:
      return "2 (stopped with the unexpected-error report)";
    default:
      return std::to_string(status);
  }
}

// "3 (already in the file base: 2, begins with a blank: 1)"
std::string ByReason(const std::map<std::string, int64_t>& counts,
                     const std::map<std::string, std::string>& words) {
  int64_t total = 0;
  std::string parts;
  for (const auto& [key, count] : counts) {
    total += count;
    if (!parts.empty()) parts += ", ";
    // A key without words is shown as it stands; AreaLine relies on this when it passes an empty
    // map for the unlisted files. The parts come in the order of the keys, not of the texts.
    const auto found = words.find(key);
    parts += (found == words.end() ? key : found->second) + ": " + std::to_string(count);
  }
  return total == 0 ? "0" : std::to_string(total) + " (" + parts + ")";
}

// The text for each key under which LinePassedOver counts, built once at the first call. The
// reasons are listed by hand: one that is not in the list still counts, but ByReason then prints
// its key instead of its text.
const std::map<std::string, std::string>& PassedOverTexts() {
  static const std::map<std::string, std::string> texts = [] {
    std::map<std::string, std::string> all;
    for (PassedOver reason :
         {PassedOver::kBlankLeading, PassedOver::kUnsafeName, PassedOver::kAlreadyListed,
          PassedOver::kNotOnDisk, PassedOver::kNoEntry, PassedOver::kLineTooLong,
          PassedOver::kEntryTooLong}) {
      all[PassedOverWords(reason).key] = PassedOverWords(reason).text;
    }
    return all;
  }();
  return texts;
}

// The same table for the archive outcomes. kDescribed is absent because ArchiveDescriptionRead
// counts only the other outcomes in `undescribed`.
const std::map<std::string, std::string>& ArchiveTexts() {
  static const std::map<std::string, std::string> texts = [] {
    std::map<std::string, std::string> all;
    for (ArchiveRead outcome :
         {ArchiveRead::kNotArchive, ArchiveRead::kUnknownFormat, ArchiveRead::kDamaged,
          ArchiveRead::kEncrypted, ArchiveRead::kMultiVolume, ArchiveRead::kNoMember,
          ArchiveRead::kEmptyMember, ArchiveRead::kUnreadable, ArchiveRead::kTooLarge,
          ArchiveRead::kReaderFailed}) {
      all[ArchiveReadWords(outcome).key] = ArchiveReadWords(outcome).text;
    }
    return all;
  }();
  return texts;
}

bool LinesLost(const AreaSummary& area) {
  return area.lines_lost > 0;
}

// The warning of a list in another package's layout, without "varnock: ".
std::string LayoutWarning(const AreaSummary& area) {
  std::string text = "FILES.BBS of area " + std::to_string(area.number) + " (" +
                     ShownDosName(TrimText(area.name)) + ")";
  text += area.other_layout.empty()
              ? " continues descriptions on lines of their own, as other packages' lists do"
              : " is in another package's layout (" + area.other_layout + ")";
  text += ": " + Count(area.continuation_lines, "continuation line", "continuation lines") +
          (area.continuation_lines == 1 ? " was" : " were") + " passed over";
  // This reads lines_lost and the list's outcome, so the loss is told only once ListSettled has
  // set both.
  if (LinesLost(area)) {
    text += area.list == ListOutcome::kRewritten ? " and lost with the rewrite (/W)"
                                                 : " and lost with the list";
  }
  return text + "; --dialect auto reads them into the descriptions";
}

// One area as a single line of text. Parts that matter only when something happened (not stored,
// unlisted files passed over, archives without a description) are left out when there is nothing
// to tell; the other counts are printed even when zero.
std::string AreaLine(const AreaSummary& area) {
  std::string line =
      "area " + std::to_string(area.number) + " (" + ShownDosName(TrimText(area.name)) + "): ";
  line += Count(area.refreshed, "entry refreshed", "entries refreshed") + " (" +
          std::to_string(area.changed) + " changed), " +
          Count(area.missing, "file missing", "files missing") +
          "; new entries: " + std::to_string(area.from_list) + " from FILES.BBS, " +
          std::to_string(area.unlisted) + " unlisted, " +
          std::to_string(area.with_archive_description) + " with an archive description";
  if (area.not_stored > 0) line += ", " + std::to_string(area.not_stored) + " not stored (full)";
  line += "; " + Count(area.extended_written, "extended description", "extended descriptions") +
          " written";
  line += "; lines passed over: " + ByReason(area.passed_over, PassedOverTexts());
  // Lines can be lost only by a rewrite or a deletion. An area whose list was not settled has no
  // outcome, compares unequal to both, and so reads "kept in FILES.BBS".
  if (!area.passed_over.empty()) {
    line += area.list == ListOutcome::kRewritten || area.list == ListOutcome::kDeleted
                ? ", " + std::to_string(area.lines_lost) + " lost"
                : ", kept in FILES.BBS";
  }
  if (!area.unlisted_passed_over.empty()) {
    line += "; unlisted files passed over: " + ByReason(area.unlisted_passed_over, {});
  }
  if (!area.undescribed.empty()) {
    line += "; archives without a description: " + ByReason(area.undescribed, ArchiveTexts());
  }
  // The outcome is empty when the run ended, or the area started again, without ListSettled being
  // called afterwards.
  line +=
      "; FILES.BBS " + std::string(area.list ? ListOutcomeWords(*area.list).key : "not-reached");
  line += "; " + Count(area.restarts, "restart", "restarts");
  return line;
}

// Begins as an object so that an empty map becomes {} and not null; Json adds up members by their
// type and would pass over a null.
Json CountsValue(const std::map<std::string, int64_t>& counts) {
  Json value = Json::object();
  for (const auto& [key, count] : counts) value[key] = count;
  return value;
}

// The types chosen here decide the totals: Json sums every integer member and every object of
// counts over the areas. A new integer member is therefore totalled without further code, and one
// that must not be summed has to be taken out there, as "area" is. The name is converted because
// JSON text is UTF-8.
Json AreaValue(const AreaSummary& area) {
  Json value = Json::object();
  value["area"] = area.number;
  value["name"] = Cp437ToUtf8(TrimText(area.name));
  value["entries_refreshed"] = area.refreshed;
  value["entries_changed"] = area.changed;
  value["files_missing"] = area.missing;
  value["new_from_list"] = area.from_list;
  value["new_unlisted"] = area.unlisted;
  value["new_with_archive_description"] = area.with_archive_description;
  value["new_not_stored"] = area.not_stored;
  value["extended_descriptions_written"] = area.extended_written;
  value["lines_passed_over"] = CountsValue(area.passed_over);
  value["lines_lost"] = area.lines_lost;
  value["unlisted_passed_over"] = CountsValue(area.unlisted_passed_over);
  value["archives_without_description"] = CountsValue(area.undescribed);
  value["files_bbs"] = area.list ? ListOutcomeWords(*area.list).key : "not-reached";
  value["restarts"] = area.restarts;
  if (area.other_layout_seen) {
    value["other_layout"] = {{"layout", area.other_layout},
                             {"continuation_lines", area.continuation_lines},
                             {"lost", LinesLost(area)},
                             {"warning", LayoutWarning(area)}};
  } else {
    value["other_layout"] = nullptr;
  }
  return value;
}

}  // namespace

// The local time with its offset from UTC, such as 2024-05-06T07:08:09+01:00.
std::string IsoTimeNow() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char text[40];
  const std::size_t length = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  // strftime returns 0 when the text does not fit, which makes this an empty string; the size test
  // below then keeps size() - 2 from wrapping round.
  std::string iso(text, length);
  // +0100 -> +01:00
  if (iso.size() >= 5) iso.insert(iso.size() - 2, ":");
  return iso;
}

// `next` may be null, so each method that passes an event on tests it first.
RunSummary::RunSummary(UpdateObserver* next) : next_(next) {}

// The area that events count towards: the last one started, or null before the first. Callers
// fetch it anew for each event, since AreaStarted makes another one current.
AreaSummary* RunSummary::Area() {
  return areas_.empty() ? nullptr : &areas_.back();
}

void RunSummary::AreaNamed(std::string_view name) {
  if (AreaSummary* area = Area()) area->name.assign(name);
}

// Drops the counts of the abandoned attempt, so that work done again is not counted twice. The
// number, the name and the count of restarts carry over: an area with 1 restart begins afresh with
// 2.
void RunSummary::AreaStartsAgain() {
  AreaSummary* area = Area();
  if (area == nullptr) return;
  AreaSummary fresh;
  fresh.number = area->number;
  fresh.name = std::move(area->name);
  fresh.restarts = area->restarts + 1;
  *area = std::move(fresh);
}

// The new area is added before the event is passed on, so it is already current for whatever the
// next observer does.
void RunSummary::AreaStarted(int32_t area_number, const AreaWork& area) {
  areas_.push_back(AreaSummary{});
  areas_.back().number = area_number;
  if (next_ != nullptr) next_->AreaStarted(area_number, area);
}

void RunSummary::EntryRefreshed(int32_t element, const FileEntry& before, const FileEntry& after,
                                bool file_found) {
  if (AreaSummary* area = Area()) {
    if (file_found) {
      ++area->refreshed;
      // `changed` is a part of `refreshed`, not a count beside it: an entry whose date or size
      // differs adds to both.
      if (FileDate(before) != FileDate(after) || FileSize(before) != FileSize(after)) {
        ++area->changed;
      }
    } else {
      ++area->missing;
    }
  }
  if (next_ != nullptr) next_->EntryRefreshed(element, before, after, file_found);
}

void RunSummary::LinePassedOver(int64_t line_number, std::string_view line, PassedOver reason) {
  if (AreaSummary* area = Area()) {
    ++area->passed_over[PassedOverWords(reason).key];
    // Only a hash of the line is kept, with a flag that ListLineWritten sets if the same line is
    // written to the list. Appending breaks the sort order, so the next lookup has to sort again.
    // Other lines are merely counted, and ListSettled takes them as lost in a rewrite without any
    // lookup.
    if (MayBeFilesBbsLine(line)) {
      area->passed_over_hashes.emplace_back(std::hash<std::string_view>{}(line), false);
      area->passed_over_sorted = false;
    } else {
      ++area->passed_over_others;
    }
  }
  if (next_ != nullptr) next_->LinePassedOver(line_number, line, reason);
}

void RunSummary::EntryImported(int64_t line_number, int32_t element, const FileEntry& entry,
                               std::string_view description, bool stored) {
  if (AreaSummary* area = Area()) {
    if (!stored) {
      ++area->not_stored;
    } else {
      // Line number 0 marks a file that no line of FILES.BBS named.
      ++(line_number == 0 ? area->unlisted : area->from_list);
      if (last_archive_described_) ++area->with_archive_description;
    }
  }
  // Cleared even when the entry was not stored, or the outcome of this archive would be credited
  // to the next entry.
  last_archive_described_ = false;
  if (next_ != nullptr) next_->EntryImported(line_number, element, entry, description, stored);
}

// Not counted here: ArchiveDescriptionRead and EntryImported together count the entries with an
// archive description.
void RunSummary::EntryDescribedFromArchive(int32_t element, std::string_view reader) {
  if (next_ != nullptr) next_->EntryDescribedFromArchive(element, reader);
}

void RunSummary::ExtendedDescription(std::string_view path, bool written) {
  if (AreaSummary* area = Area()) area->extended_written += written ? 1 : 0;
  if (next_ != nullptr) next_->ExtendedDescription(path, written);
}

void RunSummary::ListLineWritten(std::string_view line) {
  // Each line written is looked up among the passed-over ones (few, as a rule), not kept.
  AreaSummary* area = Area();
  if (area != nullptr && !area->passed_over_hashes.empty()) {
    auto& hashes = area->passed_over_hashes;
    // Sorting waits for the first line written after an addition, so a run of passed-over lines
    // costs one sort and not one for each line.
    if (!area->passed_over_sorted) {
      std::sort(hashes.begin(), hashes.end());
      area->passed_over_sorted = true;
    }
    const uint64_t hash = std::hash<std::string_view>{}(line);
    // false sorts before true, so the search lands on the first pair of this hash whether or not
    // it is marked. The loop marks all pairs with that hash, which leaves the vector sorted and
    // the flag above true.
    for (auto at = std::lower_bound(hashes.begin(), hashes.end(), std::make_pair(hash, false));
         at != hashes.end() && at->first == hash; ++at) {
      at->second = true;
    }
  }
  if (next_ != nullptr) next_->ListLineWritten(line);
}

// Works out the lines lost. With three hashed lines, one of them written again, and two others, a
// rewrite loses 2 + 2 = 4 and a deletion 3 + 2 = 5; any other outcome loses none.
void RunSummary::ListSettled(ListOutcome outcome) {
  if (AreaSummary* area = Area()) {
    area->list = outcome;
    // A passed-over line is lost when the list is deleted, or rewritten without its text.
    if (outcome == ListOutcome::kRewritten || outcome == ListOutcome::kDeleted) {
      area->lines_lost += area->passed_over_others;
      for (const auto& [hash, written] : area->passed_over_hashes) {
        if (outcome == ListOutcome::kDeleted || !written) ++area->lines_lost;
      }
    }
    // lines_lost is added to, so the records are emptied once counted; a second call would
    // otherwise count the same lines again.
    area->passed_over_hashes = {};
    area->passed_over_sorted = true;
    area->passed_over_others = 0;
    // Comes after the counting because the warning's words depend on lines_lost and on the
    // outcome.
    if (area->other_layout_seen) WarnSysop(LayoutWarning(*area));
  }
  if (next_ != nullptr) next_->ListSettled(outcome);
}

void RunSummary::ArchiveDescriptionRead(std::string_view path, ArchiveRead outcome) {
  // The entry stored next is the one of this archive.
  last_archive_described_ = outcome == ArchiveRead::kDescribed;
  if (AreaSummary* area = Area(); area != nullptr && outcome != ArchiveRead::kDescribed) {
    ++area->undescribed[ArchiveReadWords(outcome).key];
  }
  if (next_ != nullptr) next_->ArchiveDescriptionRead(path, outcome);
}

// The figures replace those of an earlier call for the area. The warning waits for ListSettled,
// when it is known whether the lines were lost.
void RunSummary::OtherLayoutSeen(std::string_view layout_words, int64_t continuation_lines) {
  if (AreaSummary* area = Area()) {
    area->other_layout_seen = true;
    area->other_layout.assign(layout_words);
    area->continuation_lines = continuation_lines;
  }
  if (next_ != nullptr) next_->OtherLayoutSeen(layout_words, continuation_lines);
}

void RunSummary::UnlistedPassedOver(std::string_view name, std::string_view reason) {
  if (AreaSummary* area = Area()) {
    ++area->unlisted_passed_over[std::string(reason)];
    // This reason alone is told at once, as the user can cure it by renaming the file; the others
    // are only counted.
    if (reason == "no-8.3-name") {
      WarnSysop("area " + std::to_string(area->number) + " (" + ShownDosName(TrimText(area->name)) +
                "): --add-unlisted passes over " + ShownHostPath(name) +
                ": its name is no DOS 8.3 name; rename it to one (such as NAME.ZIP) to add it");
    }
  }
  if (next_ != nullptr) next_->UnlistedPassedOver(name, reason);
}

// Counted by ArchiveDescriptionRead already: passed on.
void RunSummary::ArchiveUndescribed(std::string_view path, ArchiveReason reason) {
  if (next_ != nullptr) next_->ArchiveUndescribed(path, reason);
}

void RunSummary::Start(std::string command_line, bool write_files_bbs) {
  command_line_ = std::move(command_line);
  write_files_bbs_ = write_files_bbs;
  started_ = IsoTimeNow();
}

// An empty `sysop_line` means there was no message: Text leaves the line out and Json writes null.
void RunSummary::End(int status, std::string sysop_line) {
  ended_ = IsoTimeNow();
  status_ = status;
  sysop_line_ = std::move(sysop_line);
}

std::string RunSummary::Text() const {
  std::string text = "\nSummary of varnock " + ShownHostPath(command_line_) + "\n";
  text += "  started " + started_ + ", ended " + ended_ + ", exit status " + StatusWords(status_) +
          "\n";
  if (!sysop_line_.empty()) text += "  " + sysop_line_ + "\n";
  // Serves only as a set of sums for the last line; its number, name and list outcome are not
  // used.
  AreaSummary total;
  for (const AreaSummary& area : areas_) {
    text += "  " + AreaLine(area) + "\n";
    if (area.other_layout_seen) text += "    warning: " + LayoutWarning(area) + "\n";
    total.refreshed += area.refreshed;
    total.changed += area.changed;
    total.missing += area.missing;
    total.from_list += area.from_list;
    total.unlisted += area.unlisted;
    total.with_archive_description += area.with_archive_description;
    total.not_stored += area.not_stored;
    total.extended_written += area.extended_written;
    total.restarts += area.restarts;
    for (const auto& [key, count] : area.passed_over) total.passed_over[key] += count;
  }
  // New entries are the listed and unlisted ones together: 5 from FILES.BBS and 2 unlisted give "7
  // new entries". Those with an archive description are among the 7, not added to them.
  text += "  total: " + Count(static_cast<int64_t>(areas_.size()), "area", "areas") + ", " +
          Count(total.refreshed, "entry refreshed", "entries refreshed") + " (" +
          std::to_string(total.changed) + " changed), " +
          Count(total.missing, "file missing", "files missing") + ", " +
          Count(total.from_list + total.unlisted, "new entry", "new entries") + " (" +
          std::to_string(total.from_list) + " from FILES.BBS, " + std::to_string(total.unlisted) +
          " unlisted, " + std::to_string(total.with_archive_description) +
          " with an archive description), " +
          Count(total.extended_written, "extended description", "extended descriptions") +
          " written, lines passed over: " + ByReason(total.passed_over, PassedOverTexts()) + ", " +
          Count(total.restarts, "restart", "restarts") + "\n";
  return text;
}

std::string RunSummary::Json() const {
  // Inside this method the plain name Json means the method itself, so the type needs its
  // namespace.
  varnock::Json document = varnock::Json::object();
  document["format"] = {{"name", "varnock-summary"}, {"version", kSummaryVersion}};
  document["command_line"] = command_line_;
  document["write_files_bbs"] = write_files_bbs_;
  document["started"] = started_;
  document["ended"] = ended_;
  document["exit_status"] = status_;
  document["message"] = sysop_line_.empty() ? varnock::Json(nullptr) : varnock::Json(sysop_line_);
  varnock::Json areas = varnock::Json::array();
  varnock::Json totals = varnock::Json::object();
  for (const AreaSummary& area : areas_) {
    varnock::Json value = AreaValue(area);
    for (const auto& [key, member] : value.items()) {
      // The totals follow from the members of AreaValue by type: areas with 3 and 4
      // entries_refreshed give 7, the first addition starting from the default 0. Strings and null
      // are passed over, and "other_layout" is excluded by name because it is an object that does
      // not hold counts by reason.
      if (member.is_number_integer()) {
        totals[key] = totals.value(key, int64_t{0}) + member.get<int64_t>();
      } else if (member.is_object() && key != "other_layout") {
        // Counts by reason, summed reason by reason.
        if (!totals.contains(key)) totals[key] = varnock::Json::object();
        for (const auto& [reason, count] : member.items()) {
          totals[key][reason] = totals[key].value(reason, int64_t{0}) + count.get<int64_t>();
        }
      }
    }
    areas.push_back(std::move(value));
  }
  // The area numbers were summed with the other integers, and their sum means nothing. Without any
  // area there is nothing to erase, and the totals hold just "areas": 0.
  totals.erase("area");
  totals["areas"] = areas_.size();
  document["areas"] = std::move(areas);
  document["totals"] = std::move(totals);
  // The replace handler puts U+FFFD for bytes that are not valid UTF-8, which the command line may
  // contain; the default handler would throw and leave the run without its summary.
  return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace varnock
