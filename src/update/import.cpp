#include <algorithm>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/dos/dos_name.h"
#include "platform/kit/kit_error.h"
#include "platform/kit/kit_files.h"
#include "platform/screen/screen.h"
#include "report/call_check.h"
#include "report/trim_text.h"
#include "update/archive_description.h"
#include "update/area_update.h"
#include "update/list_layout.h"
#include "update/listing.h"
#include "update/update_observer.h"

namespace varnock {
namespace {

constexpr uint16_t kAttributeMaskFiles = 63 & ~16;  // every file, no folder
constexpr std::size_t kShortDescriptionLength = 41;
constexpr int16_t kStatusOk = 0;

// Opens FILES.BBS for reading; a missing list is first created empty.
int16_t OpenList(const std::string& list_path) {
  int16_t handle = KitFileOpenRead(kShareDenyWrite, list_path);
  if (handle == -1 && KitErrorNumber() == 258) {
    // Neither call is checked: the second open below tells whether the list can be had.
    const int16_t created = KitOpenWrite(kAttributeArchive, kShareDenyNone, list_path);
    KitCloseFileM(created);
    handle = KitFileOpenRead(kShareDenyWrite, list_path);
  }
  CheckCall("KitFileOpenRead", handle, handle <= 0);
  return handle;
}

// True when the file base already holds an entry of this name (letters compared without regard to
// case). The name is left in the element buffer's FileName.
bool AlreadyListed(UpdateContext& context, const std::string& name) {
  SetFileName(context.element_buffer, name);
  ArrayControl& control = context.control;
  control.target_array = context.array_handle;
  control.first = 1;
  control.last = kArrayElements;
  control.mode = 1;  // the key starts at the length byte of FileName
  control.key_length = static_cast<uint16_t>(name.size() + 1);
  control.key_type = 2;
  control.exact_case = 0;
  const int32_t found = KitArraySearch(context.element_buffer.span(), control);
  CheckCall("KitArraySearch", found, found == -1 || found == -4);
  return found != -2;
}

// The existence test, made sure. When the test could not answer (the host failed), the directory
// search of KitFileInformation decides, and its failure goes to the report: a "no" caused by an I/O
// error would drop a listed file, whose description would then be lost with FILES.BBS.
bool FileIsThere(const std::string& path) {
  if (KitFileExists(path)) return true;
  if (KitErrorNumber() == kKitOk) return false;
  FileInformationBlock probe;
  probe.attribute = kAttributeMaskFiles;
  const int16_t found = KitFileInformation(probe, path);
  CheckCall("KitFileInformation", found, found != 0 && KitErrorNumber() != 274);
  return found == 0;
}

// The description of a new entry, and the lines of its extended description file, joined by CR LF,
// when it has lines of its own (an archive's text, another package's continuation lines);
// otherwise the description is broken into lines.
struct NewDescription {
  std::string text;
  std::string extended_text;
  std::string archive_reader;  // the reader of the archive it comes from; empty: from no archive
};

std::string JoinedLines(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) {
    if (&line != &lines.front()) joined += "\r\n";
    joined += line;
  }
  return joined;
}

void WriteExtendedDescription(const std::string& path, const NewDescription& description) {
  const int16_t handle = KitOpenWrite(kAttributeArchive, kShareDenyNone, path);
  CheckCall("KitOpenWrite", handle, handle <= 0);
  // The lines in one write: the last line's end is the write's own.
  const bool own_lines = !description.extended_text.empty();
  const std::string broken =
      own_lines ? std::string() : JoinedLines(BreakExtendedDescription(description.text));
  const int16_t written =
      KitWriteFileString(handle, own_lines ? description.extended_text : broken);
  CheckCall("KitWriteFileString", written, written != 0);
  const int16_t closed = KitCloseFileM(handle);
  CheckCall("KitCloseFileM", closed, closed == -1);
}

// The description of the archive file, when it holds one (--diz). A file that cannot be read
// because it has gone, is held by another program or may not be read gives none; any other failure
// to read it goes to the report.
std::optional<ArchiveDescription> ArchiveDescriptionOf(const std::string& path) {
  std::string member;
  const int16_t read = KitReadArchiveMember(path, kDescriptionMembers, member, DigestArchiveText);
  const int16_t error = KitErrorNumber();
  CheckCall("KitReadArchiveMember", read,
            read == -1 && error != 258 && error != 261 && error != 288);
  std::optional<ArchiveDescription> found;
  if (read == 0) found = DescriptionFromDigest(std::move(member));
  if (found) found->reader = KitLastArchiveReader();
  if (UpdateObserver* observer = CurrentUpdateObserver()) {
    observer->ArchiveDescriptionRead(path, found      ? ArchiveRead::kDescribed
                                           : read == 0 ? ArchiveRead::kEmptyMember
                                           : read == -2 ? ArchiveReadWithoutMember()
                                                        : ArchiveRead::kUnreadable);
    // The reasons worth a word, with the archive's name (the plan's).
    const ArchiveReason reason = KitLastArchiveReasonValue();
    if (read == -2 && (reason == ArchiveReason::kDamaged || reason == ArchiveReason::kTooLarge ||
                       reason == ArchiveReason::kReaderFailed)) {
      observer->ArchiveUndescribed(path, reason);
    }
  }
  return found;
}

NewDescription FromArchive(ArchiveDescription found) {
  return NewDescription{std::move(found.text), std::move(found.extended_text),
                        std::move(found.reader)};
}

// Whether a list line gives its file a description of its own: not when nothing but blanks follow
// the name, nor when the line holds the name alone (the whole line would be the description).
bool HasOwnDescription(const std::string& line, const std::string& name,
                       const std::string& description) {
  if (TrimText(description).empty()) return false;
  return line.find(' ') != std::string::npos || DosUpper(TrimText(line)) != name;
}

// A file that the list names, with the description the list gives it.
struct ListedFile {
  std::string name;
  NewDescription description;
  bool has_own_description = false;    // for --diz: the list gives it a description of its own
                                       // (only worked out under --diz)
  int64_t line_number = 0;             // its first line in the list, from 1: for an observer
  std::span<const std::string> lines;  // its lines (the entry line and its continuations)
};

// Every line of a listed file that gives no new entry is passed over, its continuations too:
// they are gone with it once the list is rewritten or deleted.
void NoteListedFilePassedOver(const ListedFile& listed, PassedOver reason) {
  for (std::size_t i = 0; i < listed.lines.size(); ++i) {
    NotePassedOver(listed.line_number + static_cast<int64_t>(i), listed.lines[i], reason);
  }
}

// The description of a listed file: the list's, or with --diz the archive's where the list gives
// none of its own, or with --diz=prefer the archive's wherever there is one.
NewDescription ListedFileDescription(const UpdateContext& context, const std::string& path,
                                     const ListedFile& listed) {
  const ArchiveDescriptions mode = context.options.archive_descriptions;
  if (mode == ArchiveDescriptions::kOff) return listed.description;
  if (mode == ArchiveDescriptions::kFill && listed.has_own_description) return listed.description;
  std::optional<ArchiveDescription> found = ArchiveDescriptionOf(path);
  return found ? FromArchive(std::move(*found)) : listed.description;
}

// Stores the new entry in the element buffer (name, date and size set) with its description into
// the first free element and writes its extended description file when due; `line_number` is the
// list line it comes from (0: a file no list names), for an observer. False when the store was
// refused because every element is in use.
bool StoreNewEntry(UpdateContext& context, int32_t& first_free, const std::string& name,
                   const NewDescription& given, int64_t line_number) {
  // --no-description: the sysop's text for a file that got no description.
  const bool fill = context.options.no_description && TrimText(given.text).empty();
  const NewDescription description =
      fill ? NewDescription{*context.options.no_description, {}, {}} : given;
  SetDescription(context.element_buffer, description.text);
  // Past the last element the store is refused; the list then keeps the description (see
  // SaveAndSettle).
  const bool stored =
      KitArrayStore(context.array_handle, first_free, context.element_buffer.span()) == 0;
  if (UpdateObserver* observer = CurrentUpdateObserver()) {
    observer->EntryImported(line_number, first_free, context.element_buffer, description.text,
                            stored);
    if (!description.archive_reader.empty())
      observer->EntryDescribedFromArchive(first_free, description.archive_reader);
  }
  ++first_free;

  if (description.text.size() <= kShortDescriptionLength) return stored;
  const std::string extended_path = ExtendedDescriptionPath(context.system_directory, name);
  const bool exists = FileIsThere(extended_path);
  if (UpdateObserver* observer = CurrentUpdateObserver()) {
    observer->ExtendedDescription(extended_path, !exists);
  }
  if (exists) return stored;
  WriteExtendedDescription(extended_path, description);
  return stored;
}

// Whether --add-unlisted passes the file over: the list itself, a file that matches an --exclude
// pattern, one that the list names or the file base holds.
bool PassedOver(UpdateContext& context, const std::string& name,
                const std::set<std::string>& listed_names) {
  if (name == "FILES.BBS" || listed_names.count(name) != 0) return true;
  for (const std::string& pattern : context.options.excluded) {
    if (platform::MatchesSearch(pattern, name)) return true;
  }
  return AlreadyListed(context, name);
}

// For an observer: a file passed over that only an --exclude pattern kept out.
void NoteIfExcluded(UpdateContext& context, const std::string& name,
                    const std::set<std::string>& listed_names) {
  UpdateObserver* observer = CurrentUpdateObserver();
  if (observer == nullptr || name == "FILES.BBS" || listed_names.count(name) != 0) return;
  for (const std::string& pattern : context.options.excluded) {
    if (!platform::MatchesSearch(pattern, name)) continue;
    if (!AlreadyListed(context, name)) observer->UnlistedPassedOver(name, "excluded");
    return;
  }
}

// For an observer: the files of the folder that --add-unlisted cannot add because their names
// are no DOS names.
void NoteNonDosNames(const RefreshResult& refreshed) {
  UpdateObserver* observer = CurrentUpdateObserver();
  if (observer == nullptr) return;
  std::vector<std::string> names;
  if (KitListNonDosNames(refreshed.area_path_text, names) != 0) return;
  for (const std::string& name : names) observer->UnlistedPassedOver(name, "no-8.3-name");
}

// The DOS name of a directory search's entry, without the blanks that fill it.
std::string NameOf(const FileInformationBlock& file) {
  std::string name(file.name.begin(), file.name.end());
  name.resize(name.find_last_not_of(' ') + 1);
  return name;
}

// The files of one read-ahead of --diz: enough to keep its threads busy, few enough that what it
// holds (at most 8 KiB of text a file) stays small beside the rest of the run.
constexpr std::size_t kReadAheadFiles = 128;
// The first read-ahead of an area's files, which the loop waits for: a few files only.
constexpr std::size_t kFirstReadAheadFiles = 16;

// --diz: has the archive descriptions of the next files that AddUnlistedFiles adds read ahead, from
// files[next] (one it adds) on, as many as the file base has room for from `first_free`, up to
// `most`. The loop still asks each file as before; a file read ahead that it passes over
// after all is only a read too many. Gives the index of the first file not looked at; `taken` is
// the number of files read ahead.
std::size_t ReadAheadDescriptions(UpdateContext& context, const RefreshResult& refreshed,
                                  const std::vector<FileInformationBlock>& files, std::size_t next,
                                  int32_t first_free, const std::set<std::string>& listed_names,
                                  std::size_t most, std::size_t& taken) {
  const std::size_t room =
      first_free > kMaxEntries
          ? 0
          : std::min(most, static_cast<std::size_t>(kMaxEntries - first_free + 1));
  std::vector<std::string> paths;
  std::size_t index = next;
  for (; index < files.size() && paths.size() < room; ++index) {
    const std::string name = NameOf(files[index]);
    if (index == next || !PassedOver(context, name, listed_names)) {
      paths.push_back(refreshed.area_path_text + name);
    }
  }
  taken = paths.size();
  // (No names at all would drop what is read ahead already.)
  if (!paths.empty()) KitPrefetchArchiveMembers(paths, kDescriptionMembers, DigestArchiveText);
  return index;
}

// The read-ahead of AddUnlistedFiles: the files of the batch being added are read already, and
// those of the next batch are read meanwhile.
struct ReadAhead {
  std::size_t next_batch = 0;   // the first file of the batch read meanwhile
  std::size_t end = 0;          // the files before this index were looked at for a read-ahead
  int32_t next_first_free = 0;  // the first free element once the batch being added is added

  // Before files[index] is added at `first_free`.
  void Reach(UpdateContext& context, const RefreshResult& refreshed,
             const std::vector<FileInformationBlock>& files, std::size_t index, int32_t first_free,
             const std::set<std::string>& listed_names) {
    if (index < end && index < next_batch) return;
    std::size_t taken = 0;
    if (index >= end) {
      // Nothing read ahead for this file: its batch is read now.
      end = ReadAheadDescriptions(context, refreshed, files, index, first_free, listed_names,
                                  kFirstReadAheadFiles, taken);
      next_first_free = first_free + static_cast<int32_t>(taken);
    }
    // The batch of this file is being added: the next one is read meanwhile.
    next_batch = end;
    if (end < files.size()) {
      const std::size_t first = end;
      end = ReadAheadDescriptions(context, refreshed, files, first, next_first_free, listed_names,
                                  kReadAheadFiles, taken);
      next_first_free += static_cast<int32_t>(taken);
    }
  }
};

// What was read ahead and not taken goes with the end of the area's files.
struct ReadAheadDropped {
  bool read_ahead;
  ~ReadAheadDropped() {
    if (read_ahead) KitPrefetchArchiveMembers({}, kDescriptionMembers, DigestArchiveText);
  }
};

// --add-unlisted: after the list's lines, the files of the area folder that neither the file base
// nor the list names, in the order of their DOS names, each with the date and size of the directory
// search. Folders, names that are no valid 8.3 name and the program's temporaries are never found.
// False when a file could not be stored because every element is in use.
bool AddUnlistedFiles(UpdateContext& context, const RefreshResult& refreshed, int32_t& first_free,
                      const std::set<std::string>& listed_names) {
  std::vector<FileInformationBlock> files;
  const int16_t listed = KitListFiles(refreshed.area_path_text + "*.*", files);
  CheckCall("KitListFiles", listed, listed != 0);
  NoteNonDosNames(refreshed);
  const bool with_descriptions = context.options.archive_descriptions != ArchiveDescriptions::kOff;
  const ReadAheadDropped dropped{with_descriptions};
  ReadAhead read_ahead;
  for (std::size_t index = 0; index < files.size(); ++index) {
    const FileInformationBlock& file = files[index];
    const std::string name = NameOf(file);
    if (PassedOver(context, name, listed_names)) {
      NoteIfExcluded(context, name, listed_names);
      continue;
    }
    // Nothing more can be stored: the rest stays unlisted, as it was.
    if (first_free > kMaxEntries) return false;
    if (with_descriptions) {
      read_ahead.Reach(context, refreshed, files, index, first_free, listed_names);
    }
    KitArrayFetch(context.array_handle, first_free, context.element_buffer.span());
    SetFileName(context.element_buffer, name);
    SetFileDate(context.element_buffer, file.date);
    SetFileSize(context.element_buffer, file.size);
    NewDescription description;
    if (with_descriptions) {
      std::optional<ArchiveDescription> found =
          ArchiveDescriptionOf(refreshed.area_path_text + name);
      if (found) description = FromArchive(std::move(*found));
    }
    if (!StoreNewEntry(context, first_free, name, description, /*line_number=*/0)) return false;
  }
  return true;
}

// What the next read of the list gave.
enum class ListRead {
  kLine,     // a line, whole
  kTooLong,  // a line longer than a list line may be, read past: `line` holds its start
  kEnd,      // the end of the list
};

// The next line of the list into `line`.
ListRead ReadListLine(int16_t list, std::string& line) {
  int16_t status = kStatusOk;
  KitReadFileStringInto(list, status, line);
  if (status == -1 && KitErrorNumber() == kKitEndOfText) return ListRead::kEnd;
  if (status == kKitLineTooLong) return ListRead::kTooLong;
  CheckCall("KitReadFileString", status, status != kStatusOk);
  return ListRead::kLine;
}

// How much of a line that was too long to be read an observer is shown: a screen row's worth, which
// tells the line from its neighbours.
constexpr std::size_t kTooLongLineShown = 80;

void NoteTooLongLine(int64_t line_number, std::string_view line) {
  NotePassedOver(line_number, line.substr(0, kTooLongLineShown), PassedOver::kLineTooLong);
}

// What the import of one list keeps track of.
struct ListImport {
  int32_t first_free = 1;
  bool all_stored = true;
  std::set<std::string> listed_names;  // listed names the folder holds, for --add-unlisted
};

// Adds a listed file that the file base lacks and the area folder holds.
void AddListedFile(UpdateContext& context, const RefreshResult& refreshed, const ListedFile& listed,
                   ListImport& import) {
  const std::string& name = listed.name;
  if (AlreadyListed(context, name)) {
    NoteListedFilePassedOver(listed, PassedOver::kAlreadyListed);
    return;
  }
  if (!FileIsThere(refreshed.area_path_text + name)) {
    NoteListedFilePassedOver(listed, PassedOver::kNotOnDisk);
    return;
  }
  // Only names of files in the folder are kept for --add-unlisted, which looks at those alone (and
  // at the file base, which holds the names passed over above): a list of a million names that the
  // folder lacks takes no memory for them.
  if (context.options.add_unlisted) import.listed_names.insert(name);

  // The new entry starts from the element it is placed into: bytes this step does not set keep
  // what that element holds.
  KitArrayFetch(context.array_handle, import.first_free, context.element_buffer.span());
  SetFileName(context.element_buffer, name);
  context.info_block.attribute = kAttributeMaskAll;
  const int16_t found = KitFileInformation(context.info_block, refreshed.area_path_text + name);
  CheckCall("KitFileInformation", found, found != 0 && KitErrorNumber() != 274);
  SetFileDate(context.element_buffer, found == 0 ? context.info_block.date : uint16_t{0});
  SetFileSize(context.element_buffer, found == 0 ? context.info_block.size : uint32_t{0});
  const NewDescription description =
      ListedFileDescription(context, refreshed.area_path_text + name, listed);
  if (!StoreNewEntry(context, import.first_free, name, description, listed.line_number)) {
    import.all_stored = false;
  }
}

// For an observer, under the RoboFx rules: whether the list is one that --dialect auto reads
// otherwise. Its first lines tell the layout (tallied as they come, so that nothing of them is
// held); every line that begins with a blank or a TAB right behind an entry line (or another such
// line) and holds text counts as a continuation, which the RoboFx rules pass over.
class LayoutWatch {
 public:
  void Take(const std::string& line) {
    if (observer_ == nullptr) return;
    if (lines_ < kLinesForLayout) {
      ++lines_;
      tally_.Add(line);
    }
    const bool blank_start = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    const bool has_text = !TrimText(line).empty();
    if (blank_start && has_text && in_entry_) {
      ++continuations_;
    } else {
      in_entry_ = !blank_start && has_text;
    }
  }
  // A line too long to be read: it continues no entry and ends the one before it.
  void PassOver() {
    if (observer_ == nullptr) return;
    if (lines_ < kLinesForLayout) {
      ++lines_;
      tally_.PassOver();
    }
    in_entry_ = false;
  }
  void Tell() const {
    if (observer_ == nullptr) return;
    const ListLayout layout = tally_.Layout();
    std::string words;
    auto add = [&](bool on, const char* what) {
      if (!on) return;
      if (!words.empty()) words += ", ";
      words += what;
    };
    add(layout.size_column, "a size column");
    add(layout.date_column, "a date column");
    add(layout.counter_column, "a counter column");
    if (layout.marker != '\0') {
      add(true, layout.marker == '|' ? "continuations after |" : "continuations after +");
    }
    if (words.empty() && continuations_ == 0) return;
    observer_->OtherLayoutSeen(words, continuations_);
  }

 private:
  static constexpr std::size_t kLinesForLayout = 2000;
  UpdateObserver* observer_ = CurrentUpdateObserver();
  std::size_t lines_ = 0;  // lines tallied
  ListLayoutTally tally_;
  int64_t continuations_ = 0;
  bool in_entry_ = false;
};

// The RoboFx rules: each line on its own; a line that begins with a blank is passed over, and so is
// a line too long to be read.
void ImportLinesByRoboFxRules(UpdateContext& context, const RefreshResult& refreshed, int16_t list,
                              ListImport& import) {
  std::string line;
  int64_t line_number = 0;  // for an observer only
  LayoutWatch watch;
  for (ListRead read; (read = ReadListLine(list, line)) != ListRead::kEnd;) {
    ++line_number;
    if (read == ListRead::kTooLong) {
      watch.PassOver();
      NoteTooLongLine(line_number, line);
      continue;
    }
    watch.Take(line);
    if (line.starts_with(' ')) {
      NotePassedOver(line_number, line, PassedOver::kBlankLeading);
      continue;
    }
    const std::string name = ListedFileName(line);
    if (!IsPlainFileName(name)) {
      NotePassedOver(line_number, line, PassedOver::kUnsafeName);
      continue;
    }
    std::string description = ListedDescription(line);
    // Only --diz (fill) asks whether the line has a description of its own; a run without it
    // spends nothing on the question.
    const bool has_own = context.options.archive_descriptions == ArchiveDescriptions::kFill &&
                         HasOwnDescription(line, name, description);
    AddListedFile(context, refreshed,
                  ListedFile{name,
                             {std::move(description), {}, {}},
                             has_own,
                             line_number,
                             std::span<const std::string>(&line, 1)},
                  import);
  }
  watch.Tell();
}

// The most that the lines of one entry of another package's list hold together: as much as one line
// may hold. An entry of more is passed over as a whole, so that one entry of endless continuations
// cannot take the memory.
constexpr std::size_t kLongestEntry = kKitLongestLine;

// The entry of another package's list being read: its lines, held until the entry ends.
struct EntryBeingRead {
  ListedEntry entry;
  std::vector<std::string> lines;
  std::size_t bytes = 0;  // the characters of its lines
  bool open = false;      // an entry is being read
  bool too_long = false;  // its lines hold more than kLongestEntry: it is passed over

  void Begin(std::size_t index, const std::string& line, const ListLayout& layout) {
    BeginListedEntry(index, line, layout, entry);
    lines.assign(1, line);
    bytes = line.size();  // at most kLongestEntry: a line holds no more
    open = true;
    too_long = false;
  }

  // A continuation line (line number `line_number`) of the entry.
  void Continue(int64_t line_number, const std::string& line, const ListLayout& layout) {
    bytes += line.size();
    if (!too_long && bytes > kLongestEntry) {
      too_long = true;
      PassOverLines();
    }
    if (too_long) {
      NotePassedOver(line_number, line, PassedOver::kEntryTooLong);
      return;
    }
    ContinueListedEntry(line, layout, entry);
    lines.push_back(line);
  }

  // Its lines so far are passed over, and its lines to come are as they are read.
  void PassOverLines() {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      NotePassedOver(static_cast<int64_t>(entry.first_line + i) + 1, lines[i],
                     PassedOver::kEntryTooLong);
    }
    lines.clear();
  }
};

// Another package's list: its layout is recognised from all its lines (a first reading of the
// list), and each entry's texts (its entry line's and its continuations') make its description,
// joined by blanks, and the lines of its extended description file (a second reading). Neither
// reading holds more than one entry's lines.
void ImportEntriesOfRecognisedLayout(UpdateContext& context, const RefreshResult& refreshed,
                                     int16_t list, ListImport& import) {
  std::string line;
  ListLayoutTally tally;
  for (ListRead read; (read = ReadListLine(list, line)) != ListRead::kEnd;) {
    if (read == ListRead::kTooLong) {
      tally.PassOver();
    } else {
      tally.Add(line);
    }
  }
  const ListLayout layout = tally.Layout();
  const int16_t rewound = KitRewindText(list);
  CheckCall("KitRewindText", rewound, rewound != 0);

  EntryBeingRead current;
  // The entry read so far is complete: it gives its file, unless it was too long.
  auto complete = [&]() {
    if (!current.open) return;
    current.open = false;
    if (current.too_long) return;
    const ListedEntry& entry = current.entry;
    const ListedFile listed{.name = entry.name,
                            .description = {JoinedDescription(entry.texts),
                                            JoinedLines(ExtendedDescriptionLines(entry.texts)),
                                            {}},
                            .has_own_description = !entry.texts.empty(),
                            .line_number = static_cast<int64_t>(entry.first_line) + 1,
                            .lines = current.lines};
    AddListedFile(context, refreshed, listed, import);
  };
  ListWalk walk;
  int64_t line_number = 0;
  for (ListRead read; (read = ReadListLine(list, line)) != ListRead::kEnd;) {
    ++line_number;
    if (read == ListRead::kTooLong) {
      // It belongs to no entry, and ends the one before it.
      walk.PassOver();
      complete();
      NoteTooLongLine(line_number, line);
      continue;
    }
    switch (walk.Next(line)) {
      case ListLinePart::kEntryLine:
        complete();
        current.Begin(static_cast<std::size_t>(line_number - 1), line, layout);
        break;
      case ListLinePart::kContinuation:
        current.Continue(line_number, line, layout);
        break;
      case ListLinePart::kNoEntry:
        // Lines between entries (headers, separators, blank lines, continuations of no entry)
        // belong to none.
        complete();
        NotePassedOver(line_number, line, PassedOver::kNoEntry);
        break;
    }
  }
  complete();
}

}  // namespace

bool ImportNewEntries(UpdateContext& context, const RefreshResult& refreshed) {
  ScreenWrite("Adding New Entries From Files.Bbs", 13, 1, kProgressAttribute);
  const int16_t list = OpenList(refreshed.area_path_text + "FILES.BBS");
  // The extended description files are made together at the end of the import: one flush of
  // their folder for many files, instead of two flushes each.
  KitBeginFileBatch();

  ListImport import;
  import.first_free = refreshed.first_free;
  if (context.options.dialect == ListDialect::kAuto) {
    ImportEntriesOfRecognisedLayout(context, refreshed, list, import);
  } else {
    ImportLinesByRoboFxRules(context, refreshed, list, import);
  }

  const int16_t closed = KitCloseFileM(list);
  CheckCall("KitCloseFileM", closed, closed != 0);
  if (context.options.add_unlisted &&
      !AddUnlistedFiles(context, refreshed, import.first_free, import.listed_names)) {
    import.all_stored = false;
  }
  // The closes of the extended description files complete with the save of the file base, which
  // is written meanwhile and put in place only once they are made (SaveFileBase).
  KitSealFileBatch();
  return import.all_stored;
}

}  // namespace varnock
