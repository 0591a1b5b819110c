/*
 * Prepares test systems with file areas, runs the program on them in a forked child process, and
 * judges the files that the run left. A builder writes host files, file bases and FILES.BBS lists,
 * and returns the listed new files whose texts LostDescriptions later looks for. Snapshots are
 * plain maps, so FilesNeitherOldNorNew compares them without touching the disk, while
 * LostDescriptions reads the system's current lists and bases. The functions share no mutable
 * state: one hands on to the next only through the system's folders and the returned values.
 */
#include "fault/fault_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "demo/system_builder.h"
#include "driver/run.h"
#include "e2e/archive_maker.h"

namespace varnock::fault {

namespace fs = std::filesystem;
using demo::DosDate;
using demo::MakeEntry;
using demo::WriteHostFile;
using e2e::TestSystem;

namespace {

std::string Lower(std::string text) {
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The value after a report's label on its row ("" when the label is not on the screen).
std::string ReportValue(const std::string& screen, const std::string& label) {
  const std::size_t at = screen.find(label);
  if (at == std::string::npos) return "";
  // On a last row without a line break, end is npos; the count below is then larger than what is
  // left, and substr stops at the end of the text.
  const std::size_t end = screen.find('\n', at);
  std::string value = screen.substr(at + label.size(), end - at - label.size());
  if (!value.empty() && value.back() == '\r') value.pop_back();
  return value;
}

// Compares names exactly, case included, and at most the first 50 characters of the description: a
// text of 48 characters must match whole, one of 80 only by its start.
bool BaseHolds(const std::vector<FileEntry>& base, const ListedFile& file) {
  for (const FileEntry& entry : base) {
    if (FileName(entry) == file.name && Description(entry) == file.description.substr(0, 50)) {
      return true;
    }
  }
  return false;
}

}  // namespace

Snapshot TakeSnapshot(const fs::path& root) {
  Snapshot snapshot;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      // Keys are relative to the root, so snapshots of two systems in different folders can be
      // compared. Folders get no entry of their own, so an empty one leaves no trace.
      snapshot[fs::relative(entry.path(), root).string()] = demo::ReadHostFile(entry.path());
    }
  }
  return snapshot;
}

std::vector<ListedFile> BuildFixture(TestSystem& system) {
  system.SetAreas({system.Area("Uploads", "uploads", "uploads"),
                   system.Area("Kept", "kept", "kept", 1), system.Area("Fresh", "fresh", "fresh")});
  const std::vector<ListedFile> listed = {
      {"uploads", "NEW1.ZIP", "A short one"},
      {"uploads", "NEW2.ZIP",
       "A description long enough to need an extended description file, and long enough to "
       "break into two lines"},
      {"kept", "KEEP1.ZIP", "Kept area: this long description goes to its own extended file"},
      {"fresh", "FRESH1.ZIP", "First file of a fresh area"},
      {"fresh", "FRESH2.ZIP", "Second file of a fresh area, with a description over 41"},
  };
  // OLD.ZIP has an entry and a file on the disk, GONE.ZIP an entry only, so a run meets both
  // cases.
  system.WriteFileBase("uploads", {MakeEntry("OLD.ZIP", "Old file", 3, DosDate(1994, 1, 1), 5),
                                   MakeEntry("GONE.ZIP", "Deleted from disk", 1)});
  WriteHostFile(system.AreaFolder("uploads") / "old.zip", "old", 1995, 5, 5);
  std::map<std::string, std::string> lists;
  // OLD.ZIP is in the list and in the base already. It is not in the returned files, so
  // LostDescriptions does not look for it.
  lists["uploads"] = "OLD.ZIP      [   3] Old file\r\n";
  for (const ListedFile& file : listed) {
    // The disk gets lower-case names while the list has upper-case ones, so a run meets names that
    // differ in case.
    WriteHostFile(system.AreaFolder(file.area_folder) / Lower(file.name), file.name, 2003, 3, 3);
    lists[file.area_folder] +=
        file.name + " " + file.description + (file.area_folder == "fresh" ? "\n" : "\r\n");
  }
  for (const auto& [folder, text] : lists) {
    WriteHostFile(system.AreaFolder(folder) / "files.bbs", text, 2004, 4, 4);
  }
  return listed;
}

std::vector<ListedFile> BuildArchiveFixture(TestSystem& system) {
  std::vector<ListedFile> listed = BuildFixture(system);
  const fs::path uploads = system.AreaFolder("uploads");
  WriteHostFile(
      uploads / "listdiz.zip",
      e2e::MakeArchive(e2e::ArchiveFormat::kZip, {{"FILE_ID.DIZ", "Listed, described inside"}}),
      2005, 5, 5);
  WriteHostFile(uploads / "unlisted.zip",
                e2e::MakeArchive(e2e::ArchiveFormat::kZip,
                                 {{"README.TXT", "read me"},
                                  {"FILE_ID.DIZ",
                                   "An upload that no list names,\r\nwith a description of "
                                   "several lines\r\nthat needs its extended description file"}}),
                2006, 6, 6);
  WriteHostFile(uploads / "plain.txt", "not an archive", 2007, 7, 7);
  const fs::path list = uploads / "files.bbs";
  // The uploads list ends in a line break, so the added name starts a row of its own. It has no
  // text that could be lost, which is why the returned files stay those of BuildFixture.
  WriteHostFile(list, demo::ReadHostFile(list) + "LISTDIZ.ZIP\r\n", 2004, 4, 4);
  return listed;
}

std::vector<ListedFile> BuildMultiLineFixture(TestSystem& system) {
  std::vector<ListedFile> listed;
  system.SetAreas({system.Area("CD-ROM", "cdrom", "cdrom")});
  system.WriteFileBase("cdrom", {MakeEntry("OLD.ZIP", "Old file", 3, DosDate(1994, 1, 1), 5)});
  const fs::path cdrom = system.AreaFolder("cdrom");
  WriteHostFile(cdrom / "old.zip", "old", 1995, 5, 5);
  // The 29 blanks put the bar under the first letter of the description: in the GAME.ZIP row the
  // name, size and date columns with their gaps take 8 + 3 + 6 + 2 + 8 + 2 = 29 characters.
  const std::string bar = std::string(29, ' ') + "| ";
  WriteHostFile(cdrom / "files.bbs",
                "CD-ROM collection, volume one\r\n==============================\r\n"
                "GAME.ZIP   237011  12-05-93  A game of skill\r\n" +
                    bar + "and luck for two or more players\r\n\r\n" +
                    "TOOL.ZIP     4711  03-02-93  A disk tool\r\n" + bar + "for floppies\r\n",
                2004, 4, 4);
  // The joined description never stands in the list in one piece, as a line break and the bar
  // divide it. The fourth field therefore gives the continuation, which LostDescriptions can find
  // there.
  const std::vector<ListedFile> cdrom_files = {
      {"cdrom", "GAME.ZIP", "A game of skill and luck for two or more players",
       "and luck for two or more players"},
      {"cdrom", "TOOL.ZIP", "A disk tool for floppies", "for floppies"}};
  for (const ListedFile& file : cdrom_files) {
    WriteHostFile(cdrom / Lower(file.name), file.name, 2003, 3, 3);
    listed.push_back(file);
  }
  return listed;
}

std::vector<ListedFile> BuildLargeFixture(TestSystem& system, int areas, int entries,
                                          int new_files) {
  std::vector<AreaRecord> records;
  std::vector<ListedFile> listed;
  char name[32];
  for (int area = 1; area <= areas; ++area) {
    std::snprintf(name, sizeof name, "a%02d", area);
    // A copy is needed because the buffer is used again for the file names below.
    const std::string folder = name;
    records.push_back(
        system.Area("Area " + std::to_string(area), folder, folder, area % 10 == 0 ? 1 : 0));
    std::vector<FileEntry> base;
    std::string list;
    for (int i = 1; i <= entries; ++i) {
      // The widths pad but do not cut: area 12, entry 34 gives O120034.ZIP. Up to 99 areas and
      // 9999 entries, names keep seven characters before the dot. The new files start with N, so
      // they never collide with these.
      std::snprintf(name, sizeof name, "O%02d%04d.ZIP", area, i);
      const std::string description =
          "Old file " + std::to_string(i) + " of area " + std::to_string(area);
      // The remainders keep the values in range for any entry count: entry 60 gets the count 60 %
      // 50 = 10 and the day 1 + 60 % 28 = 5, and the day never passes 28.
      base.push_back(MakeEntry(name, description, static_cast<int16_t>(i % 50),
                               DosDate(1994, 1, 1 + i % 28), static_cast<uint32_t>(i)));
      list += std::string(name) + " " + description + "\r\n";
      // Most files of the base have gone from the disk; the refresh keeps their entries.
      if (i % 60 == 0) WriteHostFile(system.AreaFolder(folder) / Lower(name), "old", 2001, 1, 1);
    }
    system.WriteFileBase(folder, base);
    for (int i = 1; i <= new_files; ++i) {
      std::snprintf(name, sizeof name, "N%02d%04d.ZIP", area, i);
      ListedFile file{folder, name,
                      "New file " + std::to_string(i) + " of area " + std::to_string(area) +
                          ": a description long enough for an extended description file, "
                          "broken into lines of up to 78 characters by the import"};
      WriteHostFile(system.AreaFolder(folder) / Lower(name), file.description, 2005, 5, 5);
      list += file.name + " " + file.description + "\r\n";
      // The move must stay last, since the lines above still read the file's name and description.
      listed.push_back(std::move(file));
    }
    WriteHostFile(system.AreaFolder(folder) / "files.bbs", list, 2006, 6, 6);
  }
  // The areas are set only here, when the loop has gathered all records; until then the folders
  // are reached by name alone.
  system.SetAreas(records);
  return listed;
}

// The child works on a copy of this process's memory, so nothing that in_child sets is seen here;
// results come back only through the pipe and the exit status.
ChildRun RunVarnockInChild(const TestSystem& system, const std::vector<std::string>& arguments,
                           const std::function<void()>& in_child) {
  int screen_pipe[2];
  if (pipe(screen_pipe) != 0) std::abort();
  const pid_t child = fork();
  if (child == 0) {
    const int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, STDIN_FILENO);
    dup2(screen_pipe[1], STDOUT_FILENO);
    close(screen_pipe[0]);
    setenv("ROBOFX", "C:\\BBS", 1);
    setenv("VARNOCK_DRIVE_C", system.drive().c_str(), 1);
    unsetenv("TERM");
    // Runs after the redirection and the environment are in place and just before the program, so
    // a host installed here does not see the set-up calls above.
    in_child();
    RunVarnock(arguments);
  }
  // The parent must give up its own write end, or the read loop would never see the end of the
  // child's output.
  close(screen_pipe[1]);
  ChildRun result;
  char buffer[65536];
  ssize_t got;
  // The pipe is drained before the wait: a child that prints more than the pipe holds would block
  // on its write, and waiting first would then never end.
  while ((got = read(screen_pipe[0], buffer, sizeof buffer)) > 0) {
    result.screen.append(buffer, static_cast<std::size_t>(got));
  }
  close(screen_pipe[0]);
  result.summary = e2e::SplitOffSummary(result.screen);
  int status = 0;
  waitpid(child, &status, 0);
  // A child killed by signal 9 gives 128 + 9 = 137, which cannot be mistaken for the program's own
  // results 0, 1 and 2.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

const std::set<std::string>& CheckedRoutines() {
  static const std::set<std::string> routines = {
      "KitOpenRandom",   "KitSetRecordType%",    "KitCloseFileM",     "KitGet%",
      "KitArrayFetch",   "KitArrayErase",        "KitArrayRead",      "KitFileInformation",
      "KitArrayStore%",  "KitFileOpenRead",      "KitReadFileString", "KitArraySearch",
      "KitOpenWrite",    "KitWriteFileString",   "KitKillFiles",      "KitArrayWrite",
      "KitArrayRelease", "KitReadArchiveMember", "KitListFiles"};
  return routines;
}

std::string ReportedRoutine(const std::string& screen) {
  // The blanks belong to the label: they must match the report's padding exactly, or the result is
  // empty. An empty name is not in CheckedRoutines, so the sweep fails on it.
  return ReportValue(screen, "Function:         ");
}

std::string ReportedKitError(const std::string& screen) {
  return ReportValue(screen, "Kit Error #:      ");
}

bool IsTemporaryName(const std::string& file_name) {
  return file_name.starts_with(".varnock-tmp.");
}

Snapshot WithoutTemporaries(const Snapshot& snapshot) {
  Snapshot kept;
  for (const auto& [path, bytes] : snapshot) {
    // Only the last part of the path counts; a folder with such a name does not hide the files in
    // it.
    if (!IsTemporaryName(fs::path(path).filename().string())) kept.emplace(path, bytes);
  }
  return kept;
}

std::vector<std::string> Temporaries(const Snapshot& snapshot) {
  std::vector<std::string> found;
  for (const auto& [path, bytes] : snapshot) {
    if (IsTemporaryName(fs::path(path).filename().string())) found.push_back(path);
  }
  return found;
}

std::vector<std::string> FilesNeitherOldNorNew(const Snapshot& old_files, const Snapshot& new_files,
                                               const Snapshot& now) {
  // The union of all three snapshots brings in files that are gone now as well as files that only
  // the run left behind.
  std::set<std::string> paths;
  for (const Snapshot* snapshot : {&old_files, &new_files, &now}) {
    for (const auto& [path, bytes] : *snapshot) paths.insert(path);
  }
  auto content = [](const Snapshot& snapshot,
                    const std::string& path) -> std::optional<std::string> {
    const auto found = snapshot.find(path);
    return found == snapshot.end() ? std::nullopt : std::optional<std::string>(found->second);
  };
  std::vector<std::string> problems;
  for (const std::string& path : paths) {
    const std::optional<std::string> current = content(now, path);
    // A path absent from a snapshot gives nullopt, and two of these are equal. A list that the
    // complete run deletes may thus be absent now, a file present in both old and new may not, and
    // a stray file that neither knows is reported as holding neither content.
    if (current == content(old_files, path) || current == content(new_files, path)) continue;
    problems.push_back(path +
                       (current ? " holds neither its old nor its new content" : " is missing"));
  }
  return problems;
}

std::vector<std::string> LostDescriptions(const TestSystem& system,
                                          const std::vector<ListedFile>& listed) {
  // The list and the base of an area are read once for all of its files.
  std::map<std::string, std::pair<std::string, std::vector<FileEntry>>> areas;
  std::vector<std::string> problems;
  for (const ListedFile& file : listed) {
    auto found = areas.find(file.area_folder);
    if (found == areas.end()) {
      // An empty path means that the area has no list, as after a run that deleted it. Its text
      // then counts as empty, and only the base can still hold the descriptions.
      const fs::path list = e2e::FindHost(system.AreaFolder(file.area_folder), "files.bbs");
      found = areas
                  .emplace(file.area_folder,
                           std::make_pair(list.empty() ? std::string() : demo::ReadHostFile(list),
                                          system.ReadFileBase(file.area_folder)))
                  .first;
    }
    const auto& [list_text, base] = found->second;
    const std::string& in_list = file.in_list.empty() ? file.description : file.in_list;
    // The list is searched for the text alone, anywhere in it, while the base must hold it under
    // the file's name. One of the two is enough, since a run moves descriptions from the list to
    // the base.
    if (list_text.find(in_list) != std::string::npos || BaseHolds(base, file)) continue;
    problems.push_back("the description of " + file.name + " is lost");
  }
  return problems;
}

}  // namespace varnock::fault
