// Reading one small member of an archive (ZIP, LHA, RAR, 7-Zip, CAB, tar, cpio and every other
// format that libarchive reads; ARJ and ARC with the readers of archive_formats.h) without
// unpacking anything to the disk. The format is told from the archive's first bytes.
//
// Part of the files room: the archive's bytes come through the host seam (the file of a DOS name,
// opened for reading with the DOS checks and the sharing deny none), or from memory. No member name
// is ever used as a path: names are only compared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/dos/dos_error.h"
#include "platform/files/archive_formats.h"
#include "platform/files/dos_path.h"

namespace varnock {

// What a search for a member found.
enum class ArchiveMemberOutcome {
  kFound,     // `text` holds the member's first bytes
  kNone,      // no such member; no archive; a damaged, encrypted or unreasonable one
  kHostError  // the file could not be read; the DosError says why
};

struct ArchiveMemberResult {
  ArchiveMemberOutcome outcome = ArchiveMemberOutcome::kNone;
  DosError error = DosError::kNone;  // with kHostError
  std::string text;                  // with kFound: at most the limit's bytes
  // Why there is no text (kDescribed with kFound), and the reader that read the archive.
  ArchiveReason reason = ArchiveReason::kNotArchive;
  ArchiveReaderKind reader = ArchiveReaderKind::kNone;
  bool out_of_memory = false;  // with kTooLarge: the reader could not allocate what it needed
};

// The limits of a search, so that no archive can make it read, unpack or hold beyond reason.
struct ArchiveLimits {
  std::size_t member_bytes = 8 * 1024;        // bytes of the member read at most
  int64_t claimed_bytes = 1024 * 1024;        // a member that claims more is a bomb
  int64_t ratio = 1000;                       // unpacked : packed beyond this is a bomb
  int64_t unpacked_bytes = 64 * 1024 * 1024;  // bytes unpacked to reach the member, at most
  int64_t read_bytes = 256 * 1024 * 1024;     // bytes of the archive file read, at most
  int members = 10000;                        // members looked at, at most
};

// Looks through the archive for a regular file at its top level (no folder in its name but a
// leading "./") whose name, without regard to the case of ASCII letters, is one of `names`; the
// earlier a name in `names`, the better the member. Encrypted members are passed over. The best
// member's first bytes are read, up to the limit; a member that claims more than
// `claimed_bytes`, or that unpacks beyond the ratio, gives kNone, and so does a damaged archive or
// one whose search passes a limit.
ArchiveMemberResult ReadArchiveMember(std::string_view dos_name,
                                      std::span<const std::string_view> names,
                                      const ArchiveLimits& limits = {});

// The same on the file of a DOS name that LookUpListedName has looked up already, opened relative
// to `folder_fd` (the folder's descriptor that the listing cache keeps, ListedFolderDescriptor; by
// the path when it is -1): the outcome that ReadArchiveMember gives for that name. Nothing when the
// file has gone since the listing, as ReadArchiveMember then looks the name up again. Host calls
// only, on buffers of its own, and no listing cache: reads of different files may run at once on
// threads of their own (when the host takes calls from threads) while the cache stands still.
std::optional<ArchiveMemberResult> ReadArchiveMemberOfListed(
    const platform::NameLookup& lookup, int folder_fd, std::span<const std::string_view> names,
    const ArchiveLimits& limits = {});

// The opens of the two above: the file of a DOS name opened for reading (the DOS checks, the
// sharing deny none, the access time kept), `fd` the descriptor (the caller's to close); and the
// same for a name that LookUpListedName has looked up already, nothing when the file has gone
// since the listing, with `size_bytes` its size as the check of the open found it. What a run
// passes to its archive readers (archive_readers.h).
DosError OpenArchiveFile(std::string_view dos_name, int& fd);
std::optional<DosError> OpenListedArchiveFile(const platform::NameLookup& lookup, int folder_fd,
                                              int& fd, int64_t& size_bytes);

// The reader's one-time settings of the process (the allocator's, the time zone's), which every
// read makes first: called before reads start on several threads, as they must not change while
// other threads run.
void PrepareArchiveReads();

// The same on the regular file open as `fd`, of `size_bytes`, read by positioned reads alone (the
// descriptor is left open): what a reader process does with the descriptor it is passed. No other
// system call than pread is made for the file; no host call at all.
ArchiveMemberResult ReadArchiveMemberOfDescriptor(int fd, int64_t size_bytes,
                                                  std::span<const std::string_view> names,
                                                  const ArchiveLimits& limits = {});

// The same on archive bytes held in memory (the fuzz target, tests).
ArchiveMemberResult ReadArchiveMemberFromBytes(std::span<const uint8_t> bytes,
                                               std::span<const std::string_view> names,
                                               const ArchiveLimits& limits = {});

}  // namespace varnock
