// Varnock's own options: what the words before the command text ask of a run. A run without options
// has every field at its default, and then works exactly as the command text alone says.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace varnock {

// How the lines of FILES.BBS are read.
enum class ListDialect {
  kRoboFx,  // the RoboFx rules (the default)
  kAuto,    // the layout is recognised from the list itself
};

// Whether descriptions are taken from the archives (FILE_ID.DIZ, DESC.SDI).
enum class ArchiveDescriptions {
  kOff,     // never (the default)
  kFill,    // --diz: for a listed file without a description of its own, and an unlisted file
  kPrefer,  // --diz=prefer: also in place of the list's description
};

struct RunOptions {
  ListDialect dialect = ListDialect::kRoboFx;
  ArchiveDescriptions archive_descriptions = ArchiveDescriptions::kOff;
  bool add_unlisted = false;          // --add-unlisted: also the files that no list names
  std::vector<std::string> excluded;  // --exclude: DOS wildcard patterns, upper case
  std::string summary_file;           // --summary: the run's summary as JSON into this file
  // --no-description: the description of a file that gets none (from its list or, with --diz,
  // from its archive)
  std::optional<std::string> no_description;
  // --backup: the host folder where the run keeps what it replaces and deletes ("": no backup)
  std::string backup_folder;
  int backup_keep = 30;  // --backup-keep: how many run folders stay in it
};

}  // namespace varnock
