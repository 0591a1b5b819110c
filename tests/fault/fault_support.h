// What every fault test of a whole run needs: fixture systems, snapshots of every file below the
// drive, and the checks that nothing was lost (each file holds its exact old or its exact new
// content, and each description from FILES.BBS is still in FILES.BBS or in the file base).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace varnock::fault {

// Every file below a folder: relative path -> bytes.
using Snapshot = std::map<std::string, std::string>;

Snapshot TakeSnapshot(const std::filesystem::path& root);

// A new file that a fixture's FILES.BBS lists, with its description.
struct ListedFile {
  std::string area_folder;
  std::string name;
  std::string description;
  std::string in_list = {};  // what FILES.BBS holds of it, when that is not the description whole
};

// Three areas: an existing base with new files and long descriptions, an area that keeps its
// FILES.BBS, and an area with no base yet and an LF-only list. Returns the new files listed.
std::vector<ListedFile> BuildFixture(e2e::TestSystem& system);

// The fixture of BuildFixture, and in its first area archives: a listed one without a description
// of its own, an unlisted one with a long FILE_ID.DIZ, an unlisted file that is no archive.
std::vector<ListedFile> BuildArchiveFixture(e2e::TestSystem& system);

// One area, "cdrom", with a file base of one entry and a list that is another package's: a title,
// a separator, size and date columns, continuation lines after a | and a blank line between its
// entries (for --dialect auto).
std::vector<ListedFile> BuildMultiLineFixture(e2e::TestSystem& system);

// A system whose run takes a while: `areas` areas (folders a01, a02, ...; every tenth keeps its
// FILES.BBS), each with a file base of `entries` entries (only some of their files on the disk) and
// `new_files` new files listed with descriptions long enough for extended description files.
std::vector<ListedFile> BuildLargeFixture(e2e::TestSystem& system, int areas, int entries,
                                          int new_files);

// A whole run in a forked child: its exit status (128 + signal when killed) and what it printed.
struct ChildRun {
  int status = -1;
  std::string screen;
  std::string summary;  // the run's summary after the final screen
};

// Runs `varnock` with `arguments` on the system in a forked child (standard input /dev/null, the
// screen through a pipe, ROBOFX=C:\BBS and drive C: mapped, no TERM); `in_child` runs in the child
// first, to install a host there.
ChildRun RunVarnockInChild(const e2e::TestSystem& system, const std::vector<std::string>& arguments,
                           const std::function<void()>& in_child);

// The routines whose failure the report may name.
const std::set<std::string>& CheckedRoutines();

// The routine on row 2 of a printed report ("" when the screen shows none).
std::string ReportedRoutine(const std::string& screen);
// The kit error number on row 4 of a printed report ("" when the screen shows none).
std::string ReportedKitError(const std::string& screen);

// Whether a host file name is of the naming of the program's temporary files.
bool IsTemporaryName(const std::string& file_name);

// The snapshot without the files of temporary naming, and those files alone.
Snapshot WithoutTemporaries(const Snapshot& snapshot);
std::vector<std::string> Temporaries(const Snapshot& snapshot);

// One message per path of the three snapshots whose content in `now` is neither its content in
// `old_files` nor in `new_files` (a missing file counts as content of its own).
std::vector<std::string> FilesNeitherOldNorNew(const Snapshot& old_files, const Snapshot& new_files,
                                               const Snapshot& now);

// One message per listed file whose description is neither in its area's FILES.BBS nor (its first
// 50 characters, under its name) in the area's file base.
std::vector<std::string> LostDescriptions(const e2e::TestSystem& system,
                                          const std::vector<ListedFile>& listed);

}  // namespace varnock::fault
