// The child's side of a plan (the run on the overlay host, the observer, the messages it sends)
// and the parent's (reading the messages back into a PlannedRun).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <utility>

#include "driver/options.h"
#include "driver/run.h"
#include "driver/selection.h"
#include "inspect/plan.h"
#include "inspect/sha256.h"
#include "platform/host/child_process.h"
#include "platform/host/output_files.h"
#include "platform/files/dos_path.h"
#include "platform/files/folder_listing.h"
#include "platform/host/host.h"
#include "platform/kit/kit_error.h"
#include "update/area_update.h"
#include "update/listing.h"
#include "report/report.h"

namespace varnock::inspect {
namespace {

using platform::OverlayChange;

// The messages from the child: a type byte, the payload's length (4 bytes, little-endian), the
// payload: numbers as 8 bytes little-endian, texts and bytes as a 4-byte length and the bytes.
enum class Message : char {
  kArea = 'A',
  kRefresh = 'R',
  kPassedOver = 'P',
  kImport = 'I',
  kFromArchive = 'D',
  kExtended = 'X',
  kUndescribed = 'U',
  kList = 'L',
  kStop = 'S',
  kFile = 'F',
  kSysopLine = 'W',  // a line the run tells on standard error
  kBack = 'B',       // a passed-over line whose text the rewritten list holds again
};

class Writer {
 public:
  explicit Writer(Message type) {
    // Type and length make a head of 5 bytes, the same 5 that Send subtracts and
    // PlanReceiver::Receive skips.
    bytes_.push_back(static_cast<char>(type));
    bytes_.append(4, '\0');  // the length, once it is known
  }
  Writer& Number(int64_t value) {
    // The lowest byte goes first: 258 is sent as 02 01 and six zero bytes. A negative number keeps
    // its two's complement bits, so -1 is eight bytes FF and Reader::Number gives -1 back.
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return *this;
  }
  Writer& Text(std::string_view text) {
    // "AB" is sent as 02 00 00 00 and then its two bytes; an empty text is four zero bytes, so it
    // still holds its place among the fields.
    const auto length = static_cast<uint32_t>(text.size());
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    bytes_.append(text);
    return *this;
  }
  void Send() {
    // Only now is the payload complete, so its length is filled into the four bytes kept free
    // after the type. The bytes are not cleared, which makes a Writer good for one message.
    const auto length = static_cast<uint32_t>(bytes_.size() - 5);
    for (int i = 0; i < 4; ++i) bytes_[1 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    platform::SendToParent(bytes_);
  }

 private:
  std::string bytes_;
};

class Reader {
 public:
  // Only a view is kept, so the payload must stay in place while the Reader is used. The fields
  // carry no names or types: they must be read in the order in which the child wrote them.
  explicit Reader(std::string_view payload) : rest_(payload) {}
  int64_t Number() {
    uint64_t value = 0;
    if (rest_.size() < 8) return Fail();
    // Each byte goes through uint8_t first, since a char of 0x80 or more could be negative and
    // would then set the higher bits too.
    for (int i = 0; i < 8; ++i) value |= uint64_t{static_cast<uint8_t>(rest_[i])} << (8 * i);
    rest_.remove_prefix(8);
    return static_cast<int64_t>(value);
  }
  std::string Text() {
    if (rest_.size() < 4) {
      Fail();
      return {};
    }
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= uint32_t{static_cast<uint8_t>(rest_[i])} << (8 * i);
    rest_.remove_prefix(4);
    // The length is checked against what is left before anything is cut out, so a text that claims
    // more than the payload holds fails and reads nothing.
    if (rest_.size() < length) {
      Fail();
      return {};
    }
    std::string text(rest_.substr(0, length));
    rest_.remove_prefix(length);
    return text;
  }
  bool ok() const { return ok_; }

 private:
  int64_t Fail() {
    // After one failure the rest is emptied, so later reads fail too and give 0 or an empty text.
    // A caller can therefore read all its fields and ask ok() once at the end.
    ok_ = false;
    rest_ = {};
    return 0;
  }
  std::string_view rest_;
  bool ok_ = true;
};

// --- The child -----------------------------------------------------------------------------------

platform::OverlayHost* child_overlay = nullptr;

// The hashes of the lines of a text file as the host (the overlay) holds it now, without their
// CR LF.
std::set<uint64_t> HostFileLines(std::string_view dos_name) {
  std::set<uint64_t> lines;
  platform::NameLookup lookup;
  // A name that cannot be looked up, or leads to no file, gives an empty set; then no passed-over
  // line counts as coming back.
  if (platform::LookUpName(dos_name, lookup) != DosError::kNone || !lookup.found) return lines;
  platform::Host& host = platform::CurrentHost();
  // A plain file only, in its walked folder, a link followed by the rule: never a FIFO waited on.
  const int fd =
      platform::OpenListedEntry(lookup.folder, lookup.host_name, platform::OpenRequest{});
  if (fd < 0) return lines;
  std::string bytes;
  char buffer[65536];
  // A read error ends the loop just as the end of the file does, and the lines are taken from what
  // was read until then.
  for (int64_t got; (got = host.Read(fd, buffer, sizeof buffer)) > 0;) {
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  host.Close(fd);
  std::size_t start = 0;
  while (start < bytes.size()) {
    // Both CR and LF end a line, and the text between two ends is hashed even when it is empty.
    std::size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string::npos) end = bytes.size();
    lines.insert(std::hash<std::string_view>{}(std::string_view(bytes).substr(start, end - start)));
    start = end + 1;
    // CR LF is one line end, so its LF is skipped; otherwise "A\r\nB" would give an empty line
    // between A and B.
    if (end + 1 < bytes.size() && bytes[end] == '\r' && bytes[end + 1] == '\n') ++start;
  }
  return lines;
}

class PlanObserver final : public UpdateObserver {
 public:
  void AreaStarted(int32_t area_number, const AreaWork& area) override {
    // Nothing is put between the two parts, so the area's path has to end in its own separator.
    list_name_ = DosUpper(area.area_path) + "FILES.BBS";
    // Lines left from an area whose list was never settled must not be compared with this area's
    // list.
    passed_over_.clear();
    // From here on the overlay marks changes with this area's number; SendChanges passes the mark
    // on and it becomes PlannedFile::area.
    child_overlay->SetTag(area_number);
    Writer(Message::kArea)
        .Number(area_number)
        .Text(area.area_path)
        .Text(area.fbs_path)
        .Number(area.keep_files_bbs ? 1 : 0)
        .Send();
  }
  void EntryRefreshed(int32_t element, const FileEntry& before, const FileEntry& after,
                      bool file_found) override {
    const bool changed = FileDate(before) != FileDate(after) || FileSize(before) != FileSize(after);
    // An entry with the same date and size and its file in place is no news, so it is not sent. A
    // missing file is sent even though nothing in the entry changes.
    if (!changed && file_found) return;
    Writer(Message::kRefresh)
        .Number(element)
        .Text(FileName(after))
        .Number(FileDate(before))
        .Number(FileDate(after))
        .Number(FileSize(before))
        .Number(FileSize(after))
        .Number(file_found ? 1 : 0)
        .Send();
  }
  void LinePassedOver(int64_t line_number, std::string_view line, PassedOver reason) override {
    // Only a line of the form a rewrite writes can come back (its hash: a list may hold a million).
    if (MayBeFilesBbsLine(line)) {
      // The hash can be compared with those of HostFileLines because both are made in this same
      // process.
      passed_over_.emplace_back(line_number, std::hash<std::string_view>{}(line));
    }
    Writer(Message::kPassedOver)
        .Number(line_number)
        .Text(line)
        .Number(static_cast<int64_t>(reason))
        .Send();
  }
  void EntryImported(int64_t line_number, int32_t element, const FileEntry& entry,
                     std::string_view description, bool stored) override {
    Writer(Message::kImport)
        .Number(line_number)
        .Number(element)
        .Text(FileName(entry))
        .Number(FileDate(entry))
        .Number(FileSize(entry))
        .Text(description)
        .Number(stored ? 1 : 0)
        .Send();
  }
  void EntryDescribedFromArchive(int32_t element, std::string_view reader) override {
    Writer(Message::kFromArchive).Number(element).Text(reader).Send();
  }
  void ExtendedDescription(std::string_view path, bool written) override {
    Writer(Message::kExtended).Text(path).Number(written ? 1 : 0).Send();
  }
  void ListSettled(ListOutcome outcome) override {
    Writer(Message::kList).Number(static_cast<int64_t>(outcome)).Send();
    // A line that the rewritten list holds again is not lost, whatever its reason.
    if (outcome != ListOutcome::kRewritten || passed_over_.empty()) return;
    // The outcome is sent first, then the list is read through the overlay, which by now holds the
    // rewritten text. The parent finds the area still open and marks its lines.
    const std::set<uint64_t> lines = HostFileLines(list_name_);
    for (const auto& [number, hash] : passed_over_) {
      // Only the line's number goes back, since the parent already has its text from kPassedOver.
      if (lines.count(hash) != 0) Writer(Message::kBack).Number(number).Send();
    }
    passed_over_.clear();
  }
  void ArchiveUndescribed(std::string_view path, ArchiveReason reason) override {
    Writer(Message::kUndescribed).Text(path).Number(static_cast<int64_t>(reason)).Send();
  }

 private:
  std::string list_name_;
  std::vector<std::pair<int64_t, uint64_t>> passed_over_;
};

void SendSysopLine(std::string_view line) {
  Writer(Message::kSysopLine).Text(line).Send();
}

void SendStop(std::string_view routine, int16_t result, int16_t error_number) {
  Writer(Message::kStop).Text(routine).Number(result).Number(error_number).Send();
}

// At the end of the child, however the run ended: what the overlay holds.
void SendChanges() {
  // Before RunOnOverlay has made the overlay there is nothing to report.
  if (child_overlay == nullptr) return;
  for (const OverlayChange& change : child_overlay->Changes()) {
    Writer message(Message::kFile);
    message.Text(change.path)
        .Number(static_cast<int64_t>(change.kind))
        .Number(change.permissions)
        .Number(change.tag);
    if (change.bytes) {
      message.Text(std::string_view(reinterpret_cast<const char*>(change.bytes->data()),
                                    change.bytes->size()));
    } else {
      // The empty text keeps the fields in place for TakeFile, which reads one for each file,
      // deleted or not.
      message.Text({});
    }
    message.Send();
  }
  // The file messages are the last the child sends, so whatever is still held back must go out
  // before the process ends.
  platform::FlushToParent();
}

// The run of varnock in the child: its own entry point, with the plan's arguments as its own and
// the system as ROBOFX, on the overlay host.
void RunOnOverlay(const std::string& system_directory, const std::vector<std::string>& arguments) {
  // This changes the environment of the child only; the parent's stays as it is.
  setenv("ROBOFX", system_directory.c_str(), 1);
  unsetenv("TERM");
  // The overlay wraps the host in use until now and takes its place, so it has to be installed
  // before the run touches a file. It is not freed here, as SendChanges still reads it at exit.
  child_overlay = new platform::OverlayHost(platform::CurrentHost());
  platform::InstallHost(child_overlay);
  // The observers are set before the run starts, or its first areas would go unreported.
  SetUpdateObserver(new PlanObserver);
  SetStopObserver(SendStop);
  SetSysopLineObserver(SendSysopLine);
  SetRunWritesNoSummaryFile();
  // An exit handler also covers a run that ends by calling exit deep inside, where nothing after
  // RunVarnock would be reached.
  std::atexit(SendChanges);
  RunVarnock(arguments);
}

// --- The parent ----------------------------------------------------------------------------------

// The name under --output-dir of a host path: X/... below the folder of drive X:, host/... else.
std::string OutputName(const std::string& host_path) {
  // Drives are tried from A to Z and the first whose folder holds the path gives the name, so if
  // one drive's folder lies inside another's, the earlier letter wins.
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string variable = std::string("VARNOCK_DRIVE_") + letter;
    const char* folder = std::getenv(variable.c_str());
    if (folder == nullptr || *folder == '\0') continue;
    std::string root = folder;
    std::string collapsed;
    // Repeated slashes are reduced to one and a trailing one is dropped, so that the folder can be
    // compared with a host path as text: "/srv//bbs/" becomes "/srv/bbs".
    for (char c : root) {
      if (c == '/' && !collapsed.empty() && collapsed.back() == '/') continue;
      collapsed.push_back(c);
    }
    while (collapsed.size() > 1 && collapsed.back() == '/') collapsed.pop_back();
    // The slash after the folder is checked as well, so "/srv/bbs2/a" is not taken as lying in
    // "/srv/bbs". With C: at "/srv/bbs", the path "/srv/bbs/files/a.zip" becomes "C/files/a.zip".
    if (host_path.size() > collapsed.size() + 1 && host_path.starts_with(collapsed) &&
        host_path[collapsed.size()] == '/') {
      return std::string(1, letter) + host_path.substr(collapsed.size());
    }
  }
  // A path on no drive keeps its full form below "host": "/etc/x" becomes "host/etc/x".
  return "host" + (host_path.starts_with('/') ? host_path : "/" + host_path);
}

class PlanReceiver {
 public:
  // `output`: the folder of --output-dir, held open; nullptr without it.
  PlanReceiver(const InspectedSystem& system, platform::OutputFolder* output, PlannedRun& plan,
               const std::function<void(const PlannedArea&)>& area_done)
      : system_(system), output_(output), plan_(plan), area_done_(area_done) {}

  // The area at work is done: the run has gone on to the next, or to its end.
  void AreaDone() {
    // The area is handed over once and then dropped, so calling this again before the next area
    // does nothing.
    if (area_) area_done_(*area_);
    area_.reset();
  }

  void Receive(std::string_view bytes) {
    // The bytes come in pieces that need not match the messages, so what is incomplete waits here
    // for the next call.
    pending_.append(bytes);
    std::size_t used = 0;
    while (pending_.size() - used >= 5) {
      uint32_t length = 0;
      for (int i = 0; i < 4; ++i) {
        length |= uint32_t{static_cast<uint8_t>(pending_[used + 1 + i])} << (8 * i);
      }
      // The payload is not all here yet, so its head stays unread too. A kList message, for
      // example, needs 13 bytes: 5 of head and 8 for its number.
      if (pending_.size() - used - 5 < length) break;
      // Take gets a view into pending_, which is why the used bytes are erased only after the
      // loop.
      Take(static_cast<Message>(pending_[used]),
           std::string_view(pending_).substr(used + 5, length));
      used += 5 + length;
    }
    pending_.erase(0, used);
  }

  bool Complete(std::string& message) const {
    // Bytes still waiting after the child's end are the start of a message whose rest never came.
    // An error noted earlier is the better answer and is given first.
    if (!pending_.empty() || !error_.empty()) {
      message = error_.empty() ? "the run's results came back cut short" : error_;
      return false;
    }
    return true;
  }

 private:
  PlannedArea* Area() {
    if (!area_) {
      // Messages about an area make sense only after its kArea message and before the first kFile,
      // which closes the last area.
      error_ = "the run's results came back out of order";
      return nullptr;
    }
    return &*area_;
  }

  void Take(Message type, std::string_view payload) {
    Reader in(payload);
    switch (type) {
      case Message::kArea: {
        PlannedArea area;
        area.number = static_cast<int32_t>(in.Number());
        area.area_path = in.Text();
        area.fbs_path = in.Text();
        area.keep_files_bbs = in.Number() != 0;
        // Area numbers start at 1 and the vector at 0, so area 1 is element 0. A number the system
        // does not have leaves the name empty.
        if (area.number >= 1 && static_cast<std::size_t>(area.number) <= system_.areas.size()) {
          area.name = AreaName(system_.areas[static_cast<std::size_t>(area.number) - 1]);
        }
        // The previous area is handed on before the new one takes its place; the other way round
        // it would be lost.
        AreaDone();
        area_ = std::move(area);
        ++plan_.areas_worked_on;
        break;
      }
      case Message::kRefresh: {
        PlannedRefresh refresh;
        refresh.element = static_cast<int32_t>(in.Number());
        refresh.name = in.Text();
        refresh.old_date = static_cast<uint16_t>(in.Number());
        refresh.new_date = static_cast<uint16_t>(in.Number());
        refresh.old_size = static_cast<uint32_t>(in.Number());
        refresh.new_size = static_cast<uint32_t>(in.Number());
        refresh.file_found = in.Number() != 0;
        if (PlannedArea* area = Area()) area->refreshed.push_back(std::move(refresh));
        break;
      }
      case Message::kPassedOver: {
        PlannedLine line;
        line.line_number = in.Number();
        line.text = in.Text();
        line.reason = static_cast<PassedOver>(in.Number());
        if (PlannedArea* area = Area()) area->passed_over.push_back(std::move(line));
        break;
      }
      case Message::kImport: {
        PlannedImport import;
        import.line_number = in.Number();
        import.element = static_cast<int32_t>(in.Number());
        import.name = in.Text();
        import.date = static_cast<uint16_t>(in.Number());
        import.size = static_cast<uint32_t>(in.Number());
        import.description = in.Text();
        import.stored = in.Number() != 0;
        if (PlannedArea* area = Area()) area->imported.push_back(std::move(import));
        break;
      }
      case Message::kFromArchive: {
        const int32_t element = static_cast<int32_t>(in.Number());
        std::string reader = in.Text();
        PlannedArea* area = Area();
        // The reader belongs to the entry imported last, so kFromArchive must follow its kImport.
        // If the record numbers differ, the message is ignored.
        if (area != nullptr && !area->imported.empty() && area->imported.back().element == element)
          area->imported.back().archive_reader = std::move(reader);
        break;
      }
      case Message::kExtended: {
        PlannedExtended extended;
        extended.path = in.Text();
        extended.written = in.Number() != 0;
        if (PlannedArea* area = Area()) area->extended.push_back(std::move(extended));
        break;
      }
      case Message::kUndescribed: {
        PlannedUndescribed undescribed;
        undescribed.path = in.Text();
        const int64_t reason = in.Number();
        // The number is checked against the last enumerator before the cast, so a reason added
        // after kReaderFailed has to be let through here.
        if (reason < 0 || reason > static_cast<int64_t>(ArchiveReason::kReaderFailed)) {
          error_ = "the run sent a reason of an unknown kind";
          break;
        }
        undescribed.reason = static_cast<ArchiveReason>(reason);
        if (PlannedArea* area = Area()) area->undescribed.push_back(std::move(undescribed));
        break;
      }
      case Message::kList: {
        const auto outcome = static_cast<ListOutcome>(in.Number());
        if (PlannedArea* area = Area()) area->list_outcome = outcome;
        break;
      }
      case Message::kStop: {
        PlannedStop stop;
        stop.routine = in.Text();
        stop.result = static_cast<int16_t>(in.Number());
        stop.kit_error = static_cast<int16_t>(in.Number());
        plan_.stop = std::move(stop);
        break;
      }
      case Message::kSysopLine:
        plan_.sysop_lines.push_back(in.Text());
        break;
      case Message::kBack: {
        const int64_t number = in.Number();
        if (PlannedArea* area = Area()) {
          // The lines are searched by number, and this runs only for lines whose text was found
          // again in the rewritten list.
          for (PlannedLine& line : area->passed_over) {
            if (line.line_number == number) line.comes_back = true;
          }
        }
        break;
      }
      case Message::kFile:
        // This matters for the first file message; for the later ones the area is already gone and
        // the call does nothing.
        AreaDone();  // the files come once the run has ended
        TakeFile(in);
        break;
      default:
        error_ = "the run sent a message of an unknown kind";
    }
    // The short message may already have added an item with zeros in it, but the error makes
    // Complete fail and MakePlan return false.
    if (!in.ok()) error_ = "the run sent a message cut short";
  }

  void TakeFile(Reader& in) {
    PlannedFile file;
    file.path = in.Text();
    file.kind = static_cast<OverlayChange::Kind>(in.Number());
    file.permissions = static_cast<uint32_t>(in.Number());
    file.area = static_cast<int32_t>(in.Number());
    const std::string bytes = in.Text();
    // The missing fields would read as zeros and empty texts, so no file is recorded or written
    // from them; Take notes the error.
    if (!in.ok()) return;
    const std::span<const uint8_t> content(reinterpret_cast<const uint8_t*>(bytes.data()),
                                           bytes.size());
    if (file.kind != OverlayChange::Kind::kDeleted) {
      // Size and digest are worked out here from the bytes sent, so they describe the very content
      // that goes to the output folder.
      file.size = static_cast<int64_t>(bytes.size());
      file.sha256 = Sha256Hex(content);
      if (output_ != nullptr && file.kind != OverlayChange::Kind::kSame) {
        file.output_name = OutputName(file.path);
        std::string failure;
        // Only the first failure is kept. The remaining files are still tried, and MakePlan
        // returns false at the end.
        if (!output_->WriteNewFile(file.output_name, content, file.permissions, failure) &&
            error_.empty()) {
          error_ = failure;
        }
      }
    }
    plan_.files.push_back(std::move(file));
  }

  const InspectedSystem& system_;
  platform::OutputFolder* output_;
  PlannedRun& plan_;
  const std::function<void(const PlannedArea&)>& area_done_;
  std::optional<PlannedArea> area_;
  std::string pending_;
  std::string error_;
};

}  // namespace

int PlannedRun::Status() const {
  // A stop or an early end comes before the changes, so a run that altered ten files and then
  // stopped has status 3, not 1.
  if (stop || ended_early) return kPlanStops;
  return Changes() ? kPlanChanges : kPlanNothing;
}

bool PlannedRun::Changes() const {
  for (const PlannedFile& file : files) {
    // The overlay also reports files that ended up as they were, so a list that is not empty does
    // not by itself mean a change.
    if (file.kind != OverlayChange::Kind::kSame) return true;
  }
  return false;
}

bool MakePlan(const InspectedSystem& system, const std::vector<std::string>& arguments,
              const std::string& output_dir, PlannedRun& plan,
              const std::function<void(const PlannedArea&)>& area_done, std::string& message) {
  // The receiver only appends and counts up, so results from an earlier use of the same plan have
  // to go first.
  plan = PlannedRun{};
  plan.system = system.directory;
  // The options and the selection as varnock reads them, from its own functions, for the heading.
  const ParsedArguments parsed = ParseArguments(arguments);
  // Help and version are valid arguments for varnock but work on no area, so they are refused
  // before a child is started.
  if (!parsed.error.empty() || parsed.help || parsed.version) {
    message = parsed.error.empty() ? "these arguments make no run of varnock" : parsed.error;
    return false;
  }
  plan.options = parsed.options;
  plan.command_text = CommandText(parsed.command_words);
  const CommandLine command = ParseCommandText(plan.command_text);
  plan.write_files_bbs = command.write_files_bbs;
  const AreaRange range = SelectAreas(command.selector, static_cast<int32_t>(system.areas.size()));
  plan.first_area = range.first_area;
  plan.last_area = range.last_area;

  // The folder is held open from its check on: the files are made relative to it.
  platform::OutputFolder output;
  // An output folder that cannot be opened ends the plan before the run is made.
  if (!output_dir.empty() && !output.Open(output_dir, message)) return false;
  // The receiver keeps references and a pointer to what is passed here, so all of it has to live
  // until the child's messages are read.
  PlanReceiver receiver(system, output_dir.empty() ? nullptr : &output, plan, area_done);
  const platform::ChildEnd end =
      platform::RunInChildProcess([&] { RunOnOverlay(system.directory, arguments); },
                                  [&](std::string_view bytes) { receiver.Receive(bytes); });
  if (!end.started) {
    message = "cannot start the run in a child process";
    return false;
  }
  if (!end.exited) {
    // When the child did not exit by itself, the status holds the number of the signal that ended
    // it.
    message = "the run ended by signal " + std::to_string(end.status);
    return false;
  }
  // A run that sent no file messages has left its last area open; this hands it over. After file
  // messages it does nothing.
  receiver.AreaDone();
  if (!receiver.Complete(message)) return false;
  // A stable sort by area alone keeps the files of one area in the order in which the overlay
  // listed them.
  std::stable_sort(plan.files.begin(), plan.files.end(),
                   [](const PlannedFile& a, const PlannedFile& b) { return a.area < b.area; });
  if (end.status == kExitNotStarted) {
    // An early end that the run told of is the plan's answer; without its line it is a failure.
    if (plan.sysop_lines.empty()) {
      message = "varnock could not start on this system";
      return false;
    }
    plan.ended_early = true;
  }
  // The stop observer sends its message before the child exits, so this status without one means
  // that the plan lacks the reason.
  if (end.status == kExitStopped && !plan.stop) {
    message = "the run stopped without its report";
    return false;
  }
  // Only the three ends that varnock itself knows make a plan; any other status is a failure of
  // the run.
  if (end.status != kExitDone && end.status != kExitStopped && end.status != kExitNotStarted) {
    message = "the run ended with status " + std::to_string(end.status);
    return false;
  }
  return true;
}

}  // namespace varnock::inspect
