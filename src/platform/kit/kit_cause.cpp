/*
 * Puts a failed file call into words: a cause, the host path concerned and, where one is known, a
 * remedy. DescribeKitFailure finds where the DOS name lies on the host, chooses by the kit error
 * number, and leaves missing names and refused access to helpers that look closer; FailureText
 * then joins cause and remedy into one line. The look at the host comes after the failure, so the
 * words tell how things stand now, which may differ from the moment of the call. DescribeDosError
 * is the short form, which works from the error code and the drive's variable without looking at
 * the file.
 */
#include "platform/kit/kit_cause.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/dos/cp437.h"
#include "platform/files/dos_open.h"
#include "platform/files/dos_path.h"
#include "platform/host/host.h"
#include "platform/kit/kit_error.h"
#include "platform/kit/kit_files.h"

namespace varnock {
namespace {

using platform::EntryKind;
using platform::HostStat;

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

char DriveLetter(std::string_view dos_name) {
  if (dos_name.size() < 2 || dos_name[1] != ':') return '\0';
  char letter = dos_name[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  return letter >= 'A' && letter <= 'Z' ? letter : '\0';
}

std::string DriveVariable(char letter) {
  return std::string("VARNOCK_DRIVE_") + letter;
}

// The mask drops the file type and keeps the set-id and sticky bits, so at most four digits are
// printed and the buffer is large enough: 0100644 gives "0644".
std::string Octal(uint32_t permissions) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", permissions & 07777);
  return text;
}

// Numbers only: a name would need the name service, which a run that stops must not wait for.
std::string UserName(uint32_t uid) {
  return "uid " + std::to_string(uid);
}

std::string GroupName(uint32_t gid) {
  return "gid " + std::to_string(gid);
}

std::string Ownership(const HostStat& stat) {
  return "owner " + UserName(stat.owner) + ", group " + GroupName(stat.group) + ", mode " +
         Octal(stat.permissions);
}

// Where a DOS name lies on the host, as far as its folders exist.
struct Place {
  // The missing_ fields below are filled only when this is kPathNotFound. With kNone, `found` may
  // still be false: the folder exists, the entry does not.
  DosError error = DosError::kNone;
  std::string host_path;  // the entry's (or the name it would have), when its folder exists
  bool found = false;
  HostStat stat;                  // when found
  std::string missing_dos;        // the first component that does not exist as a folder
  std::string missing_host;       // its host spelling, below the last folder that exists
  bool missing_is_other = false;  // it exists, but is no folder
  std::string last_folder;        // the host path of the last folder that exists
};

// An empty host_name means that the lookup ended at the folder itself, as for the root of a drive,
// so there is no last part to join to it.
std::string LookupPath(const platform::NameLookup& lookup) {
  return lookup.host_name.empty() ? lookup.folder : lookup.Path();
}

// Looks up the whole name first, and only when a folder of the path is missing walks the name from
// the left to learn which one. The caller must look at `error` before it trusts the other fields.
Place Locate(std::string_view dos_name) {
  Place place;
  platform::NameLookup lookup;
  place.error = platform::LookUpName(dos_name, lookup);
  if (place.error == DosError::kNone) {
    place.host_path = LookupPath(lookup);
    place.found = lookup.found;
    place.stat = lookup.stat;
    place.last_folder = lookup.folder;
    return place;
  }
  // Any other error says nothing about a missing folder, so the walk is left out and the rest of
  // the place stays empty.
  if (place.error != DosError::kPathNotFound) return place;
  // The folder that is missing: each prefix of the name in turn, up to the first that is no folder.
  std::size_t at = 0;
  // The drive is no component of its own: in "C:\UP\X.ZIP" the walk passes over "C:" and the
  // separator and starts at index 3.
  if (DriveLetter(dos_name) != '\0') at = 2;
  while (at < dos_name.size() && IsSeparator(dos_name[at])) ++at;
  // The root counts as the last folder that exists until the walk gets further. A relative name
  // has no such prefix (`at` is 0), and last_folder then stays empty unless the walk finds a
  // folder.
  if (at > 0) {
    platform::NameLookup root;
    if (platform::LookUpName(dos_name.substr(0, at), root) == DosError::kNone) {
      place.last_folder = LookupPath(root);
    }
  }
  // For "C:\A\B\F.TXT" the prefixes are "C:\A", then "C:\A\B". If B is missing, missing_dos
  // becomes "C:\A\B" and last_folder stays at the host path of A. If each prefix turns out to be a
  // folder after all, missing_dos stays empty.
  while (at < dos_name.size()) {
    std::size_t end = at;
    while (end < dos_name.size() && !IsSeparator(dos_name[end])) ++end;
    const std::string_view prefix = dos_name.substr(0, end);
    platform::NameLookup step;
    const DosError error = platform::LookUpName(prefix, step);
    if (error != DosError::kNone || !step.found || step.stat.kind != EntryKind::kFolder) {
      place.missing_dos = std::string(prefix);
      // Only a lookup that succeeded gives a host spelling; after a failed one the DOS prefix
      // alone is reported.
      if (error == DosError::kNone) {
        place.missing_host = step.Path();
        place.missing_is_other = step.found;
      }
      break;
    }
    place.last_folder = LookupPath(step);
    at = end;
    while (at < dos_name.size() && IsSeparator(dos_name[at])) ++at;
  }
  return place;
}

// The parent folder of a host path.
std::string FolderOf(const std::string& host_path) {
  // "/a/b" gives "/a", and a name without a slash gives ".". The slash at index 0 needs its own
  // case, since cutting "/a" there would leave an empty path.
  const std::size_t slash = host_path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : host_path.substr(0, slash);
}

// The routines whose refused access or short transfer is explained as a failed write. A routine
// not listed here is taken for a reader: its short transfer is put down to a file that is too
// short, not to a full disk.
bool IsWriting(std::string_view routine) {
  return routine == "KitOpenWrite" || routine == "KitWriteFileString" ||
         routine == "KitCloseFileM" || routine == "KitArrayWrite" || routine == "KitKillFiles" ||
         routine == "KitEndFileBatch" || routine == "KitOpenRandom";
}

std::string FreeSpace(const std::string& folder) {
  struct statvfs facts {};
  // Empty when the folder is not known or cannot be asked; the caller then leaves the figure out.
  if (folder.empty() || statvfs(folder.c_str(), &facts) != 0) return {};
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
  // give 4096000 bytes. The cast comes before the product so that it is made in the wide type.
  const auto free_bytes = static_cast<unsigned long long>(facts.f_bavail) * facts.f_frsize;
  return std::to_string(free_bytes) + " bytes free in " + ShownHostPath(folder);
}

void DescribeMissingFolder(const Place& place, FailureWords& words) {
  // The walk in Locate met no component to blame, for instance because the folder was made in the
  // meantime, so none can be named.
  if (place.missing_dos.empty()) {
    words.cause = "a folder of the path does not exist";
    return;
  }
  const std::string shown = ShownDosName(place.missing_dos);
  const std::string host =
      place.missing_host.empty() ? "" : " (host " + ShownHostPath(place.missing_host) + ")";
  if (place.missing_is_other) {
    words.cause = shown + host + " is not a folder";
    words.remedy = "put the folder in its place, or correct the path that names it";
  } else {
    words.cause = "the folder " + shown + host + " does not exist";
    words.remedy = "create it, or correct the path that names it";
  }
}

// The order of the tests matters: what the entry is (link, folder, device) comes before its
// permissions, and the folder is blamed only when nothing was found at the name. Each test
// returns, so the first that fits gives the words.
void DescribeAccessDenied(std::string_view routine, const Place& place, FailureWords& words) {
  HostStat link;
  // Lstat describes the link itself, not its target. This has to be asked first, because the later
  // tests would explain the refusal by a kind or a mode that is not the reason for it.
  if (!place.host_path.empty() && platform::CurrentHost().Lstat(place.host_path, link) == 0 &&
      link.symbolic_link) {
    std::string target;
    platform::CurrentHost().ReadLink(place.host_path, target);
    words.cause = "it is a symbolic link (to " + ShownHostPath(target) +
                  "), which the run does not follow: a link that the BBS's user may have planted";
    words.remedy = "put the file itself in its place, or remove the link";
    return;
  }
  if (place.found && place.stat.kind == EntryKind::kFolder) {
    words.cause = "it is a folder, not a file";
    words.remedy = "move the folder away, or rename it";
    return;
  }
  if (place.found && place.stat.kind == EntryKind::kOther) {
    words.cause = "it is not a regular file (a device, pipe or socket)";
    words.remedy = "remove it and put the file in its place";
    return;
  }
  const bool writing = IsWriting(routine);
  // A read-only file explains a refused write only; for a reading routine the case goes on to the
  // owner and mode below.
  if (place.found && writing && platform::IsReadOnly(place.stat)) {
    words.cause = "the file is read-only (" + Ownership(place.stat) + ")";
    words.remedy = "make it writable (chmod u+w) if the run is to change it";
    return;
  }
  const uint32_t user = platform::CurrentHost().UserId();
  if (place.found) {
    words.cause = "access to the file is refused (" + Ownership(place.stat) + "; the run is " +
                  UserName(user) + ")";
    words.remedy = "run as the file's owner, or give the run's user access (chown, chmod)";
    return;
  }
  // Nothing stands at the name, so the refusal is put down to the folder in which the entry would
  // have been made or changed.
  HostStat folder;
  const std::string folder_path =
      place.last_folder.empty() ? FolderOf(place.host_path) : place.last_folder;
  if (!folder_path.empty() && platform::CurrentHost().Stat(folder_path, folder) == 0) {
    words.cause = "the folder " + ShownHostPath(folder_path) + " refuses the change (" +
                  Ownership(folder) + "; the run is " + UserName(user) + ")";
    words.remedy = "run as the folder's owner, or give the run's user write access (chown, chmod)";
    return;
  }
  // Reached when the folder cannot be asked either, so there is neither a reason nor a remedy to
  // give.
  words.cause = "access denied";
}

// The drive of a DOS name is the reason it is not found: its variable is not set, or names no
// folder.
bool DriveFault(std::string_view dos_name, FailureWords& words) {
  // Fills `words` only when it returns true; a name without a drive letter cannot have this fault.
  const char letter = DriveLetter(dos_name);
  if (letter == '\0') return false;
  const std::string variable = DriveVariable(letter);
  const char* folder = std::getenv(variable.c_str());
  // A variable set to nothing counts as not set.
  if (folder == nullptr || *folder == '\0') {
    words.cause = std::string("drive ") + letter + ": is not mapped";
    words.remedy = "set " + variable + " to its host folder";
    return true;
  }
  HostStat stat;
  if (platform::CurrentHost().Stat(folder, stat) == 0 && stat.kind == EntryKind::kFolder) {
    return false;
  }
  words.cause = std::string("drive ") + letter + ": is mapped to " + ShownHostPath(folder) + " (" +
                variable + "), which is not a folder";
  words.remedy = "set " + variable + " to the drive's host folder";
  return true;
}

}  // namespace

std::string ShownDosName(std::string_view dos_name) {
  std::string shown;
  // The cast keeps bytes above 127 from turning negative where char is signed.
  for (const char c : dos_name) shown.append(Cp437Glyph(static_cast<uint8_t>(c)));
  return shown;
}

// Control bytes become '?', so that a path cannot break the line or steer the terminal: "a", a
// newline and "b" are shown as "a?b". Bytes above 127 pass unchanged, which keeps UTF-8 names
// readable.
std::string ShownHostPath(std::string_view host_path) {
  std::string shown;
  for (const char c : host_path) {
    const auto byte = static_cast<unsigned char>(c);
    shown.push_back(byte < 32 || byte == 127 ? '?' : c);
  }
  return shown;
}

// Looks only at whether the variable is set, not at whether its folder exists, which DriveFault
// also tests. Empty when there is nothing to hint at.
std::string UnmappedDriveHint(std::string_view dos_name) {
  const char letter = DriveLetter(dos_name);
  if (letter == '\0') return {};
  const std::string variable = DriveVariable(letter);
  const char* folder = std::getenv(variable.c_str());
  if (folder != nullptr && *folder != '\0') return {};
  return std::string("drive ") + letter + ": is not mapped: set " + variable +
         " to its host folder";
}

std::string DescribeDosError(DosError error, std::string_view dos_name) {
  const std::string code = " (DOS error " + std::to_string(static_cast<int>(error)) + ")";
  const std::string hint = UnmappedDriveHint(dos_name);
  // Added only to the two errors that an unmapped drive can explain: a missing path and an invalid
  // drive.
  const std::string drive = hint.empty() ? "" : " (" + hint + ")";
  switch (error) {
    case DosError::kNone:
      return "no error";
    case DosError::kFileNotFound:
      return "no such file" + code;
    case DosError::kPathNotFound:
      return "a folder of the path does not exist" + code + drive;
    case DosError::kInvalidDrive:
      return "invalid drive" + code + drive;
    case DosError::kAccessDenied:
      return "access denied" + code;
    case DosError::kTooManyOpenFiles:
      return "too many open files" + code;
    case DosError::kSharingViolation:
      return "another program holds it open and denies reading" + code;
    case DosError::kDriveNotReady:
      return "the drive is not ready" + code;
    case DosError::kGeneralFailure:
      return "the disk failed to read (general failure)" + code;
    default:
      // The number is the whole text here, so the bracketed code is not added a second time.
      return "DOS error " + std::to_string(static_cast<int>(error));
  }
}

// `folder` tells what the caller was looking for and chooses the words alone; it has no part in
// the lookup.
FailureWords DescribeNotFound(std::string_view dos_name, bool folder) {
  FailureWords words;
  // Asked before the lookup, so that an unmapped drive is named as such and not as a missing
  // folder.
  if (DriveFault(dos_name, words)) return words;
  const Place place = Locate(dos_name);
  words.host_path = place.host_path;
  if (place.error == DosError::kPathNotFound) {
    DescribeMissingFolder(place, words);
    // The entry has no host path when a folder above it is missing, so the path of that folder is
    // given in its place.
    if (words.host_path.empty()) words.host_path = place.missing_host;
    return words;
  }
  if (place.error != DosError::kNone) {
    words.cause = DescribeDosError(place.error, dos_name);
    return words;
  }
  // Something does stand at the name, so the caller's "not found" is taken to mean that it is of
  // the wrong kind.
  if (place.found) {
    words.cause = folder ? "it is not a folder" : "it is a folder, not a file";
    words.remedy = folder ? "put the folder in its place" : "put the file in its place";
    return words;
  }
  // No remedy is set, so FailureText gives the cause alone.
  words.cause = std::string(folder ? "the folder" : "the file") + " does not exist";
  return words;
}

// DOS errors come as 256 plus their DOS code, so that code 5 arrives as 261; the kit's own errors
// are below that. An empty `dos_name` means that the call was not about a file by name: `place`
// then stays empty, and the not-found cases are left to the words at the end.
FailureWords DescribeKitFailure(std::string_view routine, int16_t kit_error,
                                std::string_view dos_name) {
  FailureWords words;
  const bool on_file = !dos_name.empty();
  Place place;
  if (on_file) {
    place = Locate(dos_name);
    words.host_path = place.host_path.empty() ? place.missing_host : place.host_path;
  }
  switch (kit_error) {
    case 256 + static_cast<int>(DosError::kInvalidDrive):
    case 256 + static_cast<int>(DosError::kPathNotFound):
    case 256 + static_cast<int>(DosError::kFileNotFound):
      if (on_file) {
        // DescribeNotFound builds its words afresh and returns without a host path when the drive
        // is at fault, so the path found above is kept and put back.
        const std::string host_path = words.host_path;
        words = DescribeNotFound(dos_name, false);
        if (words.host_path.empty()) words.host_path = host_path;
      }
      break;
    case 256 + static_cast<int>(DosError::kAccessDenied):
      DescribeAccessDenied(routine, place, words);
      break;
    case 339:
      words.cause =
          "the file system is read-only to the run (mounted read-only, or outside the "
          "service's writable paths)";
      words.remedy =
          "add the folder to ReadWritePaths= of varnock.service (systemctl edit "
          "varnock.service), or mount it read-write";
      break;
    case 256 + static_cast<int>(DosError::kSharingViolation):
    case 256 + static_cast<int>(DosError::kLockViolation):
      // The same errors reach this point for two events, and this question parts them: a file
      // changed during the run's work, or one that another program holds open now.
      if (KitFileChangedSinceRead()) {
        words.cause =
            "another program (a node of the BBS?) changed the file while the run worked "
            "on it, again after each restart of the area";
        words.remedy = "run again when the BBS is quiet";
        break;
      }
      words.cause =
          "another program holds the file open and denies this access (a node of the "
          "BBS?)";
      words.remedy = "run again once it has closed the file";
      break;
    case kKitEndOfText:
      // For other routines this error has no words of its own and ends with the bare error number
      // below.
      if (routine != "KitArrayWrite") break;
      [[fallthrough]];  // a file base written short
    case 256 + static_cast<int>(DosError::kCannotMake):
    case kKitShortTransfer:
      // A short transfer means a full disk only when writing; when reading, the file itself ended
      // too early.
      if (kit_error == kKitShortTransfer && !IsWriting(routine)) {
        words.cause =
            "the file ended before the record that was read (it is shorter than it "
            "should be)";
        break;
      }
      {
        const std::string folder =
            place.last_folder.empty() ? FolderOf(words.host_path) : place.last_folder;
        const std::string free = FreeSpace(folder);
        words.cause =
            "the disk is full (or the user's quota used up)" + (free.empty() ? "" : ": " + free);
        words.remedy = "free some space on it and run again";
      }
      break;
    case 256 + static_cast<int>(DosError::kTooManyOpenFiles):
      words.cause = "too many open files";
      words.remedy = "raise the limit of open files (ulimit -n, LimitNOFILE= of the service)";
      break;
    case 2:
    case 12:
      words.cause = "the disk failed (an input/output error)";
      words.remedy = "check the disk and the kernel's log";
      break;
    case 256 + static_cast<int>(DosError::kFileExists):
      words.cause = "another program made the file at the same moment";
      words.remedy = "run again";
      break;
    default:
      break;
  }
  // Catches unknown error numbers and the cases above that left without a cause. A host path
  // already found stays in `words`.
  if (words.cause.empty()) {
    if (!on_file) {
      words.cause =
          "the file base in memory refused the call (kit error " + std::to_string(kit_error) + ")";
      words.remedy = "report it at the project's issue tracker";
    } else {
      words.cause = "kit error " + std::to_string(kit_error);
      words.remedy = "report it at the project's issue tracker";
    }
  }
  return words;
}

std::string FailureText(const FailureWords& words) {
  return words.remedy.empty() ? words.cause : words.cause + "; " + words.remedy;
}

}  // namespace varnock
