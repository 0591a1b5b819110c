#include "platform/files/archive_member.h"

#include <archive.h>
#include <archive_entry.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/dos/share_mode.h"
#include "platform/files/checked_folder.h"
#include "platform/files/dos_open.h"
#include "platform/host/host.h"

namespace varnock {
namespace {

constexpr std::size_t kReadChunkBytes = 64 * 1024;
// Below this many unpacked bytes a stream's ratio says nothing (a small header packs well).
constexpr int64_t kRatioFloorBytes = 1024 * 1024;

// Where the archive's bytes come from: a positioned read (bytes read, 0 at the end, -errno).
class ArchiveSource {
 public:
  virtual ~ArchiveSource() = default;
  virtual int64_t ReadAt(uint8_t* buffer, std::size_t bytes, int64_t offset) = 0;
  virtual int64_t Size() const = 0;
  // The archive's Size() bytes when they are all held in memory (the library then reads them
  // where they are); null otherwise.
  virtual const uint8_t* Held() const { return nullptr; }
};

class MemorySource : public ArchiveSource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  int64_t ReadAt(uint8_t* buffer, std::size_t bytes, int64_t offset) override {
    if (offset < 0 || static_cast<uint64_t>(offset) >= bytes_.size()) return 0;
    const std::size_t count = std::min(bytes, bytes_.size() - static_cast<std::size_t>(offset));
    std::copy_n(bytes_.begin() + offset, count, buffer);
    return static_cast<int64_t>(count);
  }
  int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }
  const uint8_t* Held() const override { return bytes_.data(); }

 private:
  std::span<const uint8_t> bytes_;
};

// The first chunk's buffer, kept from one archive to the next: a run reads thousands of them in a
// row. Not cleared: only read into.
uint8_t* FirstChunkBuffer() {
  thread_local const std::unique_ptr<uint8_t[]> buffer(new uint8_t[kReadChunkBytes]);
  return buffer.get();
}

// The file open as `fd`, read through the host seam (and closed with the source). Its first
// chunk is read at once: a small file (most uploads' archives are) is read whole with it, its size
// is what the read gave, and it is served from memory after, as the library reads its start and its
// end more than once. Only a larger file is asked its size, and read piece by piece.
class HostFileSource : public ArchiveSource {
 public:
  explicit HostFileSource(int fd) : fd_(fd) {}
  ~HostFileSource() override { platform::CurrentHost().Close(fd_); }
  HostFileSource(const HostFileSource&) = delete;
  HostFileSource& operator=(const HostFileSource&) = delete;

  // Reads the first chunk (and the size of a larger file); 0, or -errno.
  int Start() {
    platform::Host& host = platform::CurrentHost();
    const int64_t got = host.ReadAt(fd_, start_, kReadChunkBytes, 0);
    if (got < 0) return static_cast<int>(got);
    size_ = got;
    whole_ = got < static_cast<int64_t>(kReadChunkBytes);
    if (whole_) return 0;
    platform::HostStat stat;
    const int stat_result = host.Fstat(fd_, stat);
    if (stat_result < 0) return stat_result;
    size_ = stat.size_bytes;
    return 0;
  }
  int64_t ReadAt(uint8_t* buffer, std::size_t bytes, int64_t offset) override {
    if (!whole_) return platform::CurrentHost().ReadAt(fd_, buffer, bytes, offset);
    const std::span<const uint8_t> whole(start_, static_cast<std::size_t>(size_));
    return MemorySource(whole).ReadAt(buffer, bytes, offset);
  }
  int64_t Size() const override { return size_; }
  const uint8_t* Held() const override { return whole_ ? start_ : nullptr; }

 private:
  int fd_;
  int64_t size_ = 0;
  bool whole_ = false;
  uint8_t* start_ = FirstChunkBuffer();
};

// What libarchive's callbacks work on.
struct Reader {
  ArchiveSource& source;
  const ArchiveLimits& limits;
  std::unique_ptr<uint8_t[]> buffer{};  // for a source not held in memory; only read into
  int64_t position = 0;
  int64_t bytes_read = 0;
  int host_errno = 0;       // the host's failure, which is not the archive's fault
  bool past_limit = false;  // the archive made the search read more than it may
};

la_ssize_t ReadCallback(struct archive* archive, void* data, const void** block) {
  Reader& reader = *static_cast<Reader*>(data);
  if (reader.bytes_read >= reader.limits.read_bytes) {
    reader.past_limit = true;
    archive_set_error(archive, -1, "read limit");
    return ARCHIVE_FATAL;
  }
  int64_t got = 0;
  if (const uint8_t* held = reader.source.Held()) {
    // Handed over where it is, in the chunks a read would give.
    got = std::clamp<int64_t>(reader.source.Size() - reader.position, 0, kReadChunkBytes);
    *block = got > 0 ? held + reader.position : held;
  } else {
    if (!reader.buffer) reader.buffer.reset(new uint8_t[kReadChunkBytes]);
    got = reader.source.ReadAt(reader.buffer.get(), kReadChunkBytes, reader.position);
    if (got < 0) {
      reader.host_errno = static_cast<int>(-got);
      archive_set_error(archive, reader.host_errno, "read failed");
      return ARCHIVE_FATAL;
    }
    *block = reader.buffer.get();
  }
  reader.position += got;
  reader.bytes_read += got;
  return static_cast<la_ssize_t>(got);
}

la_int64_t SeekCallback(struct archive*, void* data, la_int64_t offset, int whence) {
  Reader& reader = *static_cast<Reader*>(data);
  int64_t base = 0;
  if (whence == SEEK_CUR) base = reader.position;
  if (whence == SEEK_END) base = reader.source.Size();
  const int64_t target = base + offset;
  if (target < 0) return ARCHIVE_FATAL;
  reader.position = target;
  return target;
}

la_int64_t SkipCallback(struct archive*, void* data, la_int64_t request) {
  Reader& reader = *static_cast<Reader*>(data);
  const int64_t room = std::max<int64_t>(0, reader.source.Size() - reader.position);
  const int64_t skipped = std::clamp<int64_t>(request, 0, room);
  reader.position += skipped;
  return skipped;
}

// The formats and filters that run inside the library: none that reads other files by the names
// it holds (mtree), and no filter that would start an outside program.
using Support = int (*)(struct archive*);
constexpr Support kFormats[] = {
    archive_read_support_format_7zip,    archive_read_support_format_ar,
    archive_read_support_format_cab,     archive_read_support_format_cpio,
    archive_read_support_format_iso9660, archive_read_support_format_lha,
    archive_read_support_format_rar,     archive_read_support_format_rar5,
    archive_read_support_format_tar,     archive_read_support_format_xar,
    archive_read_support_format_zip,
};
constexpr Support kFilters[] = {
    archive_read_support_filter_bzip2, archive_read_support_filter_compress,
    archive_read_support_filter_gzip,  archive_read_support_filter_lz4,
    archive_read_support_filter_lzip,  archive_read_support_filter_lzma,
    archive_read_support_filter_xz,    archive_read_support_filter_zstd,
};

// Whether the library unpacks the filter itself: asked once, on an archive object of its own
// (ARCHIVE_WARN would mean an outside program).
bool FilterIsBuiltIn(Support support) {
  struct archive* probe = archive_read_new();
  if (probe == nullptr) return false;
  const bool built_in = support(probe) == ARCHIVE_OK;
  archive_read_free(probe);
  return built_in;
}

// Whether the archive begins as a ZIP archive does (a local file header), so that only the ZIP
// reader need be offered it: most uploads are ZIP archives, and asking every reader costs more
// than reading the description.
bool LooksLikeZip(ArchiveSource& source) {
  uint8_t magic[4];
  return source.ReadAt(magic, sizeof magic, 0) == 4 && magic[0] == 'P' && magic[1] == 'K' &&
         magic[2] == 3 && magic[3] == 4;
}

bool SupportFormats(struct archive* archive, bool zip_only) {
  if (zip_only) return archive_read_support_format_zip(archive) == ARCHIVE_OK;
  static const std::vector<Support> built_in_filters = [] {
    std::vector<Support> filters;
    for (const Support filter : kFilters) {
      if (FilterIsBuiltIn(filter)) filters.push_back(filter);
    }
    return filters;
  }();
  for (const Support format : kFormats) {
    if (format(archive) < ARCHIVE_WARN) return false;
  }
  for (const Support filter : built_in_filters) {
    if (filter(archive) != ARCHIVE_OK) return false;
  }
  return true;
}

// The rank of a member name among `names` (0 the best); names.size() when it is none of them.
std::size_t RankOf(const char* path, std::span<const std::string_view> names) {
  return path == nullptr ? names.size() : TopLevelRank(path, names);
}

// True when the stream has unpacked beyond reason to get where it is.
bool PastUnpackLimits(struct archive* archive, const ArchiveLimits& limits) {
  const int64_t unpacked = archive_filter_bytes(archive, 0);
  const int64_t packed = std::max<int64_t>(1, archive_filter_bytes(archive, -1));
  if (unpacked > limits.unpacked_bytes) return true;
  return unpacked > kRatioFloorBytes && unpacked / packed > limits.ratio;
}

// Reads the member at hand, up to the limit. False when the archive is damaged there.
bool ReadMemberText(struct archive* archive, const ArchiveLimits& limits, std::string& text) {
  text.clear();
  char chunk[4096];
  while (text.size() < limits.member_bytes) {
    const std::size_t want = std::min(sizeof chunk, limits.member_bytes - text.size());
    const la_ssize_t got = archive_read_data(archive, chunk, want);
    if (got < 0) return false;
    if (got == 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return true;
}

// Once, before the first archive: a run may read ten thousand small archives in a row, and each
// costs the library its buffers and its time stamps' conversion. The freed buffers stay in the heap
// for the next archive (rather than going back to the system and faulting in anew), and local time
// is taken from the zone file read once: with TZ unset the C library looks at /etc/localtime again
// for every time stamp; TZ naming that same file lets it keep what it read.
void PrepareForManyArchives() {
  static const bool prepared = [] {
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
    if (getenv("TZ") == nullptr) setenv("TZ", ":/etc/localtime", 0);
    return true;
  }();
  (void)prepared;
}

// The search by one of the program's own readers (ARJ, ARC).
ArchiveMemberResult SearchWithFormatReader(ArchiveReaderKind format, ArchiveSource& source,
                                           std::span<const std::string_view> names,
                                           const ArchiveLimits& limits) {
  ArchiveBytes bytes;
  bytes.size = source.Size();
  bytes.held = source.Held();
  bytes.read_at = [&source](uint8_t* buffer, std::size_t count, int64_t offset) {
    return source.ReadAt(buffer, count, offset);
  };
  FormatMemberResult found = format == ArchiveReaderKind::kArj
                                 ? ReadArjMember(bytes, names, limits)
                                 : ReadArcMember(bytes, names, limits);
  ArchiveMemberResult result;
  result.reader = format;
  result.reason = found.reason;
  if (found.host_errno != 0) {
    result.outcome = ArchiveMemberOutcome::kHostError;
    result.error = DosErrorFromErrno(found.host_errno);
  } else if (found.reason == ArchiveReason::kDescribed) {
    result.outcome = ArchiveMemberOutcome::kFound;
    result.text = std::move(found.text);
  }
  return result;
}

ArchiveMemberResult Search(ArchiveSource& source, std::span<const std::string_view> names,
                           const ArchiveLimits& limits) {
  PrepareForManyArchives();
  ArchiveMemberResult result;
  uint8_t first[32];
  const int64_t first_got = source.ReadAt(first, sizeof first, 0);
  if (first_got < 0) {
    result.outcome = ArchiveMemberOutcome::kHostError;
    result.error = DosErrorFromErrno(static_cast<int>(-first_got));
    return result;
  }
  const std::span<const uint8_t> first_bytes(first, static_cast<std::size_t>(first_got));
  const ArchiveReaderKind format = FormatOfArchive(first_bytes);
  if (format != ArchiveReaderKind::kNone)
    return SearchWithFormatReader(format, source, names, limits);

  Reader reader{source, limits};
  struct archive* archive = archive_read_new();
  if (archive == nullptr) return result;
  std::size_t best_rank = names.size();
  std::string best_text;
  bool encrypted = false;
  // The search stopped at a limit (a bomb, too many members, too much to unpack or read).
  bool too_large = false;
  bool sound = SupportFormats(archive, LooksLikeZip(source));
  if (sound) {
    archive_read_set_read_callback(archive, ReadCallback);
    archive_read_set_seek_callback(archive, SeekCallback);
    archive_read_set_skip_callback(archive, SkipCallback);
    archive_read_set_callback_data(archive, &reader);
    sound = archive_read_open1(archive) == ARCHIVE_OK;
    if (sound) {
      result.reader = ArchiveReaderKind::kLibarchive;
    } else {
      result.reason = LooksLikeUnreadFormat(first_bytes) ? ArchiveReason::kUnknownFormat
                                                         : ArchiveReason::kNotArchive;
    }
  }
  for (int member = 0; sound && best_rank != 0; ++member) {
    if (member >= limits.members || PastUnpackLimits(archive, limits)) {
      sound = false;
      too_large = true;
      break;
    }
    struct archive_entry* entry = nullptr;
    const int next = archive_read_next_header(archive, &entry);
    if (next == ARCHIVE_EOF) break;
    if (next < ARCHIVE_WARN) {
      sound = false;
      break;
    }
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    const std::size_t rank = RankOf(archive_entry_pathname(entry), names);
    if (rank >= best_rank) continue;
    if (archive_entry_is_encrypted(entry)) {
      encrypted = true;
      continue;
    }
    // A member that claims more than a description could be, or more than the archive could
    // unpack to at a sound ratio, is a bomb: the whole archive is passed over.
    if (archive_entry_size_is_set(entry)) {
      const int64_t claimed = archive_entry_size(entry);
      if (claimed > limits.claimed_bytes ||
          claimed / std::max<int64_t>(1, source.Size()) > limits.ratio) {
        sound = false;
        too_large = true;
        break;
      }
    }
    std::string text;
    const bool read = ReadMemberText(archive, limits, text);
    if (!read || PastUnpackLimits(archive, limits)) {
      sound = false;
      too_large = read;
      break;
    }
    best_rank = rank;
    best_text = std::move(text);
  }
  // A library that ran short of memory says so (ENOMEM): the archive asked too much, it is not
  // damaged.
  const bool out_of_memory = !sound && archive_errno(archive) == ENOMEM;
  too_large = too_large || out_of_memory || reader.past_limit;
  archive_read_free(archive);

  if (reader.host_errno != 0) {
    result.outcome = ArchiveMemberOutcome::kHostError;
    result.error = DosErrorFromErrno(reader.host_errno);
  } else if (sound && !reader.past_limit && best_rank < names.size()) {
    result.outcome = ArchiveMemberOutcome::kFound;
    result.reason = ArchiveReason::kDescribed;
    result.text = std::move(best_text);
  } else if (too_large) {
    result.reason = ArchiveReason::kTooLarge;
    result.out_of_memory = out_of_memory;
  } else if (result.reader == ArchiveReaderKind::kLibarchive) {
    result.reason = !sound ? ArchiveReason::kDamaged
                    : encrypted ? ArchiveReason::kEncrypted
                                : ArchiveReason::kNoMember;
  }
  return result;
}

// The file open as `fd`, read by pread alone, of the size its opener gave; left open. A file
// smaller than a chunk is read whole by one read, its size what the read gave, and served from
// memory after (as by HostFileSource).
class DescriptorSource : public ArchiveSource {
 public:
  DescriptorSource(int fd, int64_t size) : fd_(fd), size_(size) {
    if (size_ >= static_cast<int64_t>(kReadChunkBytes)) return;
    const int64_t got = Read(start_, kReadChunkBytes, 0);
    // A failed read is met again by the reads that follow, as for a larger file.
    if (got < 0 || got >= static_cast<int64_t>(kReadChunkBytes)) return;
    size_ = got;
    whole_ = true;
  }
  int64_t ReadAt(uint8_t* buffer, std::size_t bytes, int64_t offset) override {
    if (!whole_) return Read(buffer, bytes, offset);
    const std::span<const uint8_t> whole(start_, static_cast<std::size_t>(size_));
    return MemorySource(whole).ReadAt(buffer, bytes, offset);
  }
  int64_t Size() const override { return size_; }
  const uint8_t* Held() const override { return whole_ ? start_ : nullptr; }

 private:
  int64_t Read(uint8_t* buffer, std::size_t bytes, int64_t offset) const {
    for (;;) {
      const ssize_t got = ::pread(fd_, buffer, bytes, offset);
      if (got >= 0) return got;
      if (errno != EINTR) return -errno;
    }
  }

  int fd_;
  int64_t size_;
  bool whole_ = false;
  uint8_t* start_ = FirstChunkBuffer();
};

ArchiveMemberResult HostFailure(DosError error) {
  ArchiveMemberResult failed;
  failed.outcome = ArchiveMemberOutcome::kHostError;
  failed.error = error;
  return failed;
}

// Searches the file open as `fd` (for reading, its share mode applied) and closes it.
ArchiveMemberResult SearchOpenedFile(int fd, std::span<const std::string_view> names,
                                     const ArchiveLimits& limits) {
  HostFileSource source(fd);
  const int started = source.Start();
  if (started < 0) return HostFailure(DosErrorFromErrno(-started));
  return Search(source, names, limits);
}

}  // namespace

DosError OpenArchiveFile(std::string_view dos_name, int& fd) {
  const platform::ShareMode share = platform::ShareModeFromOpenMode(platform::kOpenReadDenyNone);
  fd = -1;
  return platform::OpenExistingForRead(dos_name, share, fd);
}

std::optional<DosError> OpenListedArchiveFile(const platform::NameLookup& lookup, int folder_fd,
                                              int& fd, int64_t& size_bytes) {
  fd = -1;
  size_bytes = -1;
  bool gone = false;
  platform::HostStat facts;
  const DosError error = platform::OpenListedForRead(
      lookup, platform::ShareModeFromOpenMode(platform::kOpenReadDenyNone),
      [&](const platform::OpenRequest& request) {
        // A plain file only, a link followed by the rule (checked_folder.h): the archive is then
        // read from the descriptor that was checked.
        const int opened = folder_fd >= 0
                               ? platform::OpenPlainFileIn(folder_fd, lookup.host_name, request,
                                                           &facts)
                               : -EBADF;
        // Without the folder's descriptor, the caller opens it itself.
        gone = opened == -ENOENT || opened == -EBADF;
        return opened;
      },
      fd);
  if (gone) return std::nullopt;
  if (error == DosError::kNone) size_bytes = facts.size_bytes;
  return error;
}

ArchiveMemberResult ReadArchiveMember(std::string_view dos_name,
                                      std::span<const std::string_view> names,
                                      const ArchiveLimits& limits) {
  int fd = -1;
  const DosError error = OpenArchiveFile(dos_name, fd);
  if (error != DosError::kNone) return HostFailure(error);
  return SearchOpenedFile(fd, names, limits);
}

std::optional<ArchiveMemberResult> ReadArchiveMemberOfListed(
    const platform::NameLookup& lookup, int folder_fd, std::span<const std::string_view> names,
    const ArchiveLimits& limits) {
  int fd = -1;
  int64_t size_bytes = -1;
  const std::optional<DosError> error = OpenListedArchiveFile(lookup, folder_fd, fd, size_bytes);
  if (!error) return std::nullopt;
  if (*error != DosError::kNone) return HostFailure(*error);
  return SearchOpenedFile(fd, names, limits);
}

ArchiveMemberResult ReadArchiveMemberOfDescriptor(int fd, int64_t size_bytes,
                                                  std::span<const std::string_view> names,
                                                  const ArchiveLimits& limits) {
  DescriptorSource source(fd, size_bytes);
  return Search(source, names, limits);
}

void PrepareArchiveReads() {
  PrepareForManyArchives();
}

ArchiveMemberResult ReadArchiveMemberFromBytes(std::span<const uint8_t> bytes,
                                               std::span<const std::string_view> names,
                                               const ArchiveLimits& limits) {
  MemorySource source(bytes);
  return Search(source, names, limits);
}

}  // namespace varnock
