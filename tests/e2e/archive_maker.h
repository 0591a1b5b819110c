// Real archives made in a test with libarchive's writer: ZIP, tar, tar.gz, 7-Zip and cpio.
#pragma once

#include <string>
#include <vector>

namespace varnock::e2e {

enum class ArchiveFormat { kZip, kTar, kTarGz, kSevenZip, kCpio };

struct ArchiveMember {
  std::string name;
  std::string bytes;
  bool folder = false;  // a folder entry (bytes unused)
};

// The bytes of an archive of the members, in their order. With a passphrase (ZIP only) every
// member is encrypted with it.
std::string MakeArchive(ArchiveFormat format, const std::vector<ArchiveMember>& members,
                        const std::string& passphrase = "");

// The formats, with a name for messages.
struct NamedFormat {
  ArchiveFormat format;
  const char* name;
};
inline constexpr NamedFormat kArchiveFormats[] = {{ArchiveFormat::kZip, "zip"},
                                                  {ArchiveFormat::kTar, "tar"},
                                                  {ArchiveFormat::kTarGz, "tar.gz"},
                                                  {ArchiveFormat::kSevenZip, "7z"},
                                                  {ArchiveFormat::kCpio, "cpio"}};

}  // namespace varnock::e2e
