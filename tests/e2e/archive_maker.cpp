/*
 * Builds an archive in memory with libarchive and hands its bytes back as a string. Format, filter
 * and passphrase are set on the writer first, because libarchive takes them only before the
 * archive is opened. From the open on, the library passes its output to Append, which collects it
 * in one local string, complete once the close has succeeded. Check turns a failed step into an
 * exception that names the step.
 */
#include "e2e/archive_maker.h"

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

namespace varnock::e2e {
namespace {

// `data` is the string whose address archive_write_open was given. Returning the full length tells
// libarchive that the whole block was taken.
la_ssize_t Append(struct archive*, void* data, const void* buffer, size_t length) {
  static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

void Check(struct archive* archive, int result, const char* what) {
  // libarchive's failures lie below ARCHIVE_WARN, so ARCHIVE_OK and a warning pass, while
  // ARCHIVE_FAILED and ARCHIVE_FATAL throw.
  if (result < ARCHIVE_WARN) {
    throw std::runtime_error(std::string(what) + ": " + archive_error_string(archive));
  }
}

}  // namespace

std::string MakeArchive(ArchiveFormat format, const std::vector<ArchiveMember>& members,
                        const std::string& passphrase) {
  struct archive* archive = archive_write_new();
  std::string bytes;
  switch (format) {
    case ArchiveFormat::kZip:
      Check(archive, archive_write_set_format_zip(archive), "zip");
      break;
    case ArchiveFormat::kTar:
      Check(archive, archive_write_set_format_pax_restricted(archive), "tar");
      break;
    case ArchiveFormat::kTarGz:
      Check(archive, archive_write_set_format_pax_restricted(archive), "tar");
      Check(archive, archive_write_add_filter_gzip(archive), "gzip");
      break;
    case ArchiveFormat::kSevenZip:
      Check(archive, archive_write_set_format_7zip(archive), "7z");
      break;
    case ArchiveFormat::kCpio:
      Check(archive, archive_write_set_format_cpio_newc(archive), "cpio");
      break;
  }
  if (!passphrase.empty()) {
    Check(archive, archive_write_set_options(archive, "zip:encryption=zipcrypt"), "encryption");
    Check(archive, archive_write_set_passphrase(archive, passphrase.c_str()), "passphrase");
  }
  // No padding of the last block: the bytes are the archive's own.
  archive_write_set_bytes_in_last_block(archive, 1);
  Check(archive, archive_write_open(archive, &bytes, nullptr, Append, nullptr), "open");
  for (const ArchiveMember& member : members) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, member.name.c_str());
    archive_entry_set_filetype(entry, member.folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry, member.folder ? 0755 : 0644);
    archive_entry_set_mtime(entry, 946684800, 0);
    // The size is part of the header, so it has to be set before archive_write_header. A folder
    // gets 0 even if its `bytes` were filled, and no data is written for it below.
    archive_entry_set_size(entry, member.folder ? 0 : static_cast<la_int64_t>(member.bytes.size()));
    Check(archive, archive_write_header(archive, entry), "header");
    if (!member.folder && !member.bytes.empty()) {
      const la_ssize_t written =
          archive_write_data(archive, member.bytes.data(), member.bytes.size());
      // A short or negative count is no result code that Check could judge, so ARCHIVE_FATAL is
      // passed to make it throw.
      if (written != static_cast<la_ssize_t>(member.bytes.size()))
        Check(archive, ARCHIVE_FATAL, "data");
    }
    archive_entry_free(entry);
  }
  // Closing writes what the format puts at its end (the central directory of a ZIP, for one) and
  // flushes the filters through Append. Before this, `bytes` is not a whole archive.
  Check(archive, archive_write_close(archive), "close");
  archive_write_free(archive);
  return bytes;
}

}  // namespace varnock::e2e
