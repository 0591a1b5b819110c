// The files room: DOS files on the host (paths and their lookup, folder listings and their cache,
// opens with the DOS checks, share locks, atomic replacement and its pending temporaries, the
// read-only reader). It uses the host seam and the dos room only; it never sets the kit error
// number, it returns DosError values. This header: DOS names resolved onto the host's folders,
// through a listing cache.
//
// Every component is looked up without regard to the case of ASCII letters: the host name that is
// spelled exactly like the component first, otherwise the case-insensitive match that sorts first
// by its host name's bytes. The component's bytes above 127 are code page 437: its UTF-8 form is
// looked for first, then (when the host would show such a name as the component) its raw bytes,
// each by that rule. Wildcards act only in the last component and find only host names that are
// valid 8.3 names, each DOS name once: the twin that sorts first by bytes stands for it, and a name
// of raw bytes gives way to a name that spells the same DOS name in UTF-8.
//
// A folder is listed when first needed and the listing kept while the folder is among the few used
// last (folder_listing.h); the layer's own creates, renames and deletes update it. When a name is
// not found, the folder's modification time is asked, and a folder changed by someone else since
// it was listed is listed again. The layer's temporary files (kTemporaryPrefix) never appear in a
// listing.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos_error.h"
#include "platform/host/host.h"

namespace varnock::platform {

// Every temporary file of this program starts with this (a leading dot: never a valid 8.3 name).
inline constexpr std::string_view kTemporaryPrefix = ".varnock-tmp.";

// The system folder given as a host path (a name without a drive letter): a DOS name that begins
// with `text` (letters compared without regard to case, as the program upper-cases some paths it
// builds below it) followed by a separator or its end takes `text`, trailing separators cut, byte
// for byte as its host folder; only the rest of the name follows the DOS rules. So a folder such as
// /srv/bbs-é is found although its bytes are no code page 437 text. A text with a drive letter, an
// empty one, one of separators only, or one whose bytes name no folder on the host sets no such
// folder (it clears an earlier one): the DOS rules then look its components up as before.
void SetHostPathFolder(std::string_view text);

// The outcome of looking up one name (no wildcards in its last component).
struct NameLookup {
  std::string folder;     // the host folder that holds (or would hold) the entry
  std::string host_name;  // the entry's host name, or the host spelling of a name not found;
                          // empty when the name is the folder itself (a drive root)
  bool found = false;
  // Not found, and no entry of the folder's listing bears the name (not even a link that leads
  // nowhere), the listing being current as far as the folder's stat tells.
  bool listed_absent = false;
  HostStat stat;  // when found: the entry's one stat
  std::string Path() const;
};

// Looks the name up. kNone with `found` set or clear when every folder of the path exists;
// kInvalidDrive for an unmapped drive letter; kPathNotFound when a folder is missing (or is not a
// folder, or a folder component holds a wildcard); kFileNotFound for an empty name; another
// DosError when the host fails. A trailing dot of the last component is dropped, as DOS does.
//
// `memo`: the program asks the file test and then KitFileInformation about each file it imports,
// and the file test and then the open for writing about each new file it makes; one lookup answers
// both, as if both had asked at the same moment. kRemember keeps the result of a name in a folder
// (found or not), kReuse takes it once for the same name when the layer changed nothing since and
// no more than 100 ms have passed.
enum class LookupMemo { kNone, kRemember, kReuse };
DosError LookUpName(std::string_view dos_name, NameLookup& result,
                    LookupMemo memo = LookupMemo::kNone);

// The same lookup without the stat of the entry, for a caller that opens it and takes its facts
// from the descriptor: `found` when the folder's listing names the entry, whose kind alone is set
// in `stat` (as the listing holds it). A name that stands for a folder itself is stat'ed as above.
DosError LookUpListedName(std::string_view dos_name, NameLookup& result);

// Whether the last component of the name holds a wildcard (so that a search, not a lookup, is due).
bool HasWildcardsInLastComponent(std::string_view dos_name);

// One entry a search found.
struct SearchHit {
  std::string folder;
  std::string host_name;
  std::string dos_name;  // the DOS spelling of the host name, letters as the host has them
  HostStat stat;
  std::string Path() const;
};

// Visits the entries that match the name, in host-name order, until `visit` answers false. A name
// without wildcards visits at most its one entry. The errors are those of LookUpName.
DosError SearchNames(std::string_view dos_name, const std::function<bool(const SearchHit&)>& visit);

// The layer's own changes, which keep the listings right. `folder` is the host folder as NameLookup
// gave it.
void NoteEntryAdded(const std::string& folder, const std::string& host_name, EntryKind kind);
void NoteEntryRemoved(const std::string& folder, const std::string& host_name);
// After the layer changed the folder: its modification time now, so that a later miss does not take
// the layer's own change for someone else's.
void NoteFolderStat(const std::string& folder, const HostStat& folder_stat);

// The names of this program's temporary files in the folder, as its listing saw them.
std::vector<std::string> TemporariesIn(const std::string& folder);

// Forgets every listing (tests, and code that changed folders behind the layer's back).
void ForgetFolderListings();

}  // namespace varnock::platform
