// The kit room: the kit face that the program calls (files, text lines, records, the directory
// search, the record array, number formatting, the kit error number, the start and end of the
// process with its signal handling). It uses the files, screen, dos and host rooms, and is the
// only room that sets the kit error number.
//
// The file operations of the kit: existence tests, record files, text files, the directory search,
// deleting, and the number formatting of the counter field.
//
// Names are DOS names (code page 437 bytes): an optional drive letter mapped through
// VARNOCK_DRIVE_X, `\` or `/` between components, components looked up without regard to case, and
// the wildcards `?` and `*` in the last component where a directory search takes them. Every
// operation sets the kit error number (kit_error.h) as its contract says; most clear it to 0 first.
//
// Files are known by kit handles (small positive numbers). Sharing modes follow DOS: access in bits
// 0-2, sharing in bits 4-6 (0x20 deny write, 0x40 deny none); they are enforced between processes,
// so a conflicting open fails with kit error 288 (sharing violation).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/archive_formats.h"
#include "platform/files/archive_member.h"

namespace varnock {

inline constexpr int16_t kAttributeArchive = 32;
inline constexpr int16_t kShareDenyWrite = 32;
inline constexpr int16_t kShareDenyNone = 64;

// Names the system directory before it is used. When it is a host path (no drive letter), every
// name that begins with it takes it byte for byte as its host folder, and only what the program
// appends below it follows the DOS name rules: a folder such as /srv/bbs-é is found although its
// bytes are no code page 437 text. A name with a drive letter, or a host path whose bytes name no
// folder, changes nothing: its components are looked up by the DOS name rules (without regard to
// case) as before.
void KitSetSystemDirectory(std::string_view name);

// The directory test: true when a folder of that name exists. "\" is the root of the current drive
// and "X:" followed by one separator the root of drive X (true when the drive is mapped); otherwise
// a trailing separator is ignored. An empty name, an unmapped drive or any host error gives false.
bool KitDirectoryExists(std::string_view name);

// The file test: true when at least one file (not a folder) matches the name; wildcards match as in
// a directory search. A trailing separator is ignored; an empty name or any host error gives false.
// The kit error number tells the two kinds of false apart: 0 when the test could answer (nothing
// matches, a folder of the path or the drive is missing), otherwise the number of the host's
// failure (12 for an I/O error, for example), so that a caller for whom a wrong "no" would lose
// data can make sure.
bool KitFileExists(std::string_view name);

// Opens a file for reading and writing with the given sharing (a missing file is created with the
// attribute). Returns the handle, or -1 with the kit error number (258, 259, 261 for a read-only
// file, 288 for a sharing conflict, 271 for an unmapped drive, ...).
int16_t KitOpenRandom(int16_t attribute, int16_t sharing, std::string_view name);

// Sets the record length that KitRecordCount and KitGet use for the handle. 0, or -1 when the
// handle is unknown or the kit's table of record lengths is full.
int16_t KitSetRecordType(int16_t record_length, int16_t handle);

// The file size divided by the record length, whole records only; -1 on failure. The file position
// does not change.
int32_t KitRecordCount(int16_t handle);

// Reads record `record_number` (from 1) at offset (number - 1) x record length into the first
// record-length bytes of `buffer`. 0, or -1: kit error 11 when the record lies wholly or partly
// beyond the end of the file, 256 + DOS code (or a critical-error code) for a failed read, -2 for
// an unknown handle or a handle without a record length.
int16_t KitGet(std::span<uint8_t> buffer, int32_t record_number, int16_t handle);

// Closes any kit handle (record file, text file being read, text file being written) and forgets
// its record length and line buffer. Closing a handle from KitOpenWrite completes its file: the new
// text is flushed to disk and replaces the old file atomically. 0, or -1 with the kit error number.
int16_t KitCloseFileM(int16_t handle);

// Opens a text file for reading line by line with the given sharing. A handle greater than 0, or -1
// with the kit error number: 258 when the file does not exist, 259 when its folder does not, 288
// when another process holds it open in a conflicting way.
int16_t KitFileOpenRead(int16_t sharing, std::string_view name);

// Creates a text file anew for writing. The new content is written to a temporary file in the same
// folder and replaces the file only when the handle is closed, so the old content stays whole until
// then and a run that stops early leaves it unchanged. An existing read-only file cannot be created
// anew: -1 with kit error 261. A name that DOS could not create (a control character or one of
// " * / : < > ? \ | in a component) is refused with 261 and nothing is created. A handle greater
// than 0, or -1 with the kit error number.
int16_t KitOpenWrite(int16_t attribute, int16_t sharing, std::string_view name);

// Opens a batch of new files: until KitSealFileBatch or KitEndFileBatch, a file that KitOpenWrite
// creates (one that did not exist) is, at its KitCloseFileM, written whole but not yet flushed or
// put in place; the files of the batch are flushed together and put in place, with one flush of
// their folder. Nothing the program does can tell: a lookup or a search that comes to a waiting
// file's name or folder makes the waiting files first, and so does the end of the process (other
// than by a signal, which removes them). A file that cannot be made is removed with every file that
// waited after it, so the files made are always those closed before the first failure.
void KitBeginFileBatch();

// Closes the batch to new files without waiting for its files: a file committed from now on is
// made at once, as outside a batch. The waiting files are made by KitEndFileBatch, or earlier, just
// before the next file that replaces another is put in place (the file base saved after an
// import): its bytes are written and flushed while the batch's files are still being made, and it
// is renamed only once they are. Should they fail, that file is not put in place and fails with
// their kit error; KitEndFileBatch then reports their failure as well.
void KitSealFileBatch();

// Ends the batch, open or sealed, and makes every waiting file. 0, or -1 with the kit error number
// of the first file that could not be made (a failure that a lookup met included); after a sealed
// batch whose files were made before a replacement, the outcome they had then.
int16_t KitEndFileBatch();

// The longest line that KitReadFileString gathers: 64 KiB, far beyond any line of a real list, and
// little enough that a file of any size is read in bounded memory.
inline constexpr std::size_t kKitLongestLine = 64 * 1024;
// The status of KitReadFileString for a line longer than kKitLongestLine.
inline constexpr int16_t kKitLineTooLong = 1;

// Reads the next line of a text opened with KitFileOpenRead and sets status to 0. A CR LF pair, a
// lone CR and a lone LF each end one line; a Ctrl-Z (26) ends the text; the last line may lack its
// end. A line of up to kKitLongestLine characters is returned whole (the file is read in pieces
// of 64 KiB, and a line that two pieces share is gathered rather than cut). A longer line is read
// past to its end without being gathered: status kKitLineTooLong (kit error 0), the text its first
// kKitLongestLine characters; the next call reads the line after it. At the end of the text: an
// empty text, status -1, kit error 10. Any other failure: status -1 with another kit error number.
std::string KitReadFileString(int16_t handle, int16_t& status);
// The same, into `line` (emptied first; its room is kept, so that a loop over the lines of a long
// list does not allocate for each).
void KitReadFileStringInto(int16_t handle, int16_t& status, std::string& line);

// Reads a text opened with KitFileOpenRead once more from its first line: the next
// KitReadFileString gives the first line again (the file as it is now). 0, or -1 with kit error
// -2 for a handle that reads no text.
int16_t KitRewindText(int16_t handle);

// Writes the text followed by CR LF to a file opened with KitOpenWrite. 0, or -1 with the kit error
// number (11 when the disk takes fewer bytes than given).
int16_t KitWriteFileString(int16_t handle, std::string_view text);

// While the run keeps a backup (--backup): after the last line of a file opened with KitOpenWrite,
// keeps the file that it replaces in the backup now rather than at its KitCloseFileM. The
// backup's notes of it, and its new text, are flushed together with the next file put in place
// (the file base saved before FILES.BBS is closed), once for both. A failure is the
// KitCloseFileM's, which then replaces nothing. Nothing without a backup, or when the content
// written is the old one.
void KitBackUpWrittenFile(int16_t handle);

// Closes a handle from KitOpenWrite without completing its file: the old file stays as it is.
void KitAbandonWrittenFile(int16_t handle);

// Whether the most recent KitOpenWrite, KitCloseFileM, KitArrayWrite or KitKillFiles failed
// (kit error 288) because the file it was to replace or delete is no longer the one that the run
// read: another program changed it (its identity, size, modification or change time) since
// KitArrayRead or KitFileOpenRead read it, or created it since they found it missing. Nothing of
// the file was written or deleted. Those four calls check every file that was read that way.
bool KitFileChangedSinceRead();

// The block that KitFileInformation fills: attribute mask in, the entry found out.
struct FileInformationBlock {
  uint16_t attribute = 0;       // in: attribute mask; out: the entry's attribute byte
  uint16_t time = 0;            // MS-DOS packed time
  uint16_t reserved = 0;        // always 0
  uint16_t date = 0;            // MS-DOS packed date
  uint32_t size = 0;            // bytes; 0 for a folder
  std::array<char, 12> name{};  // the entry's DOS name, blank filled on the right
};

// Finds the first directory entry that matches the name (wildcards as in a DOS directory search, in
// host-name order) among entries whose attributes agree with the mask (read-only and archive files
// always qualify; hidden, system and folders only with their bits; 63 finds files and folders) and
// fills the block. 0, or -1 with kit error 274 when nothing matches, 259 when a folder of the path
// is missing, 271 for an unmapped drive; the block is unchanged on failure.
int16_t KitFileInformation(FileInformationBlock& block, std::string_view name);

// Says that the caller now asks KitFileInformation for file after file of a folder and changes
// nothing on the disk until KitEndFactsOnly: meanwhile the kit may take the facts of the folder's
// files ahead, on another thread, a little before each is asked for. Every other call goes on as
// before; the end of the process ends it too.
void KitBeginFactsOnly();
void KitEndFactsOnly();

// The directory search over a whole folder: one block (filled as KitFileInformation fills it) for
// every file, not folder, whose DOS name matches the pattern (wildcards in its last component),
// in the order of the DOS names' bytes, upper case. Each DOS name comes once (of host names that
// differ only in case, the one that sorts first by bytes); host names that are no valid 8.3 name
// and this program's temporaries are never found. 0 (also when nothing matches), or -1 with the kit
// error number: 259 when a folder of the path is missing, 271 for an unmapped drive, a host
// failure.
int16_t KitListFiles(std::string_view pattern, std::vector<FileInformationBlock>& found);

// The files of the folder `folder` (a DOS name ending in a backslash) that KitListFiles never
// finds because their host names are no valid 8.3 name ("Long File Name.zip"), as the host spells
// them, in the host's order; folders and this program's temporaries left out. For telling the
// sysop what --add-unlisted passes over. 0, or -1 with the kit error number.
int16_t KitListNonDosNames(std::string_view folder, std::vector<std::string>& host_names);

// Work on a member's text that KitReadArchiveMember does where the text is read: it replaces the
// text by what the caller is to have, and depends on the text alone.
using ArchiveTextDigest = void (*)(std::string& text);

// The digest that the archive reader processes make themselves (the reader program's digest
// number 1, which it links): a read with it has its text digested in the reader. A read with any
// other digest has it made here, once the text is in.
void KitSetReaderDigest(ArchiveTextDigest digest);

// Starts the archive reader processes ahead of the first archive read, for a run that will read
// archives: they make themselves ready meanwhile. Nothing is reported here.
void KitStartArchiveReaders();

// Reads the first bytes (at most 8 KiB) of a member of the archive file `name` into `text`: the
// regular file at the archive's top level whose name is, without regard to case, the first of
// `members` that the archive holds (encrypted members passed over). Every format that libarchive
// reads is read, and ARJ and ARC (told from the file's first bytes), by a reader process
// (platform/files/archive_readers.h) to which this process passes the file it opened; nothing is
// unpacked to the disk and no member name is used as a path. 0 when the text was read; -2 when
// there is no such member or none to be had (not an archive, a damaged one, a member that claims
// more than 1 MiB or more than a thousandfold of the archive, a search that would unpack or read
// beyond reason, a reader that failed on it), kit error number 0; -1 with the kit error number
// when the file cannot be read (258 when it is missing, 288 when another process denies reading
// it, 12 for an I/O error or when no reader can be asked, ...). With a `digest`, the text read is
// handed to it and `text` is what it leaves.
int16_t KitReadArchiveMember(std::string_view name, std::span<const std::string_view> members,
                             std::string& text, ArchiveTextDigest digest = nullptr);

// What the last KitReadArchiveMember of this thread found out: the reader that read the archive
// ("libarchive", "ARJ", "ARC"; "" when none could), and why it gave no text ("not an archive",
// "a format no reader knows", "damaged", "encrypted", "one volume of several", "no description
// member", "too large", "the reader failed"; "described" when it gave one; "" when the file could
// not be read).
std::string_view KitLastArchiveReader();
std::string_view KitLastArchiveReason();
// The same reason as a value, for counting by reason (kDescribed also when the file could not be
// read: the call's status tells that).
ArchiveReason KitLastArchiveReasonValue();

// Reads ahead what KitReadArchiveMember would read for each of the archive files `names` with
// `members`, so that a run over many uploads has its readers work while it goes on: the next
// KitReadArchiveMember of one of these names with the same members and digest takes its outcome
// (return value, text, kit error number) ready-made, once, the digest done already; a name read
// again reads anew. The names are looked up and the files opened on the calling thread, a few
// files per reader at a time, handed over as earlier ones are taken; a read that takes an outcome
// waits for that file's read alone. What the last two calls read ahead stays to be taken; an
// older batch is dropped once its reads are in, and an empty `names` drops everything. Nothing is
// read ahead for one name. Nothing is written; the kit error number is left as it is.
void KitPrefetchArchiveMembers(std::span<const std::string> names,
                               std::span<const std::string_view> members,
                               ArchiveTextDigest digest = nullptr);

// With flag -1 deletes every file matching the name (wildcards allowed), clearing a read-only
// attribute first. Returns 0 when at least one file was deleted; otherwise returns the kit error
// number, which is also set: 274 when nothing matches, 261 when clearing or deleting fails.
int16_t KitKillFiles(int16_t flag, std::string_view name);

// The kit's number formatting: lays the decimal text of a number into the digit places (#) of the
// mask, filled on the left with `fill`. A minus sign takes a place before the digits; when the sign
// does not fit, it is put in front of the full places; when the digits themselves do not fit, the
// result is "%" followed by the last digits, as many as there are places, without a sign. With the
// mask "####" and fill ' ': 5 -> "   5", -5 -> "  -5", -1000 -> "-1000", 10000 -> "%0000".
std::string KitFormatNumber(char fill, std::string_view number_text, std::string_view mask);

}  // namespace varnock
