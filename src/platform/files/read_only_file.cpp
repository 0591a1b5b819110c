#include "platform/files/read_only_file.h"

#include "platform/dos/dos_name.h"
#include "platform/dos/share_mode.h"
#include "platform/files/dos_open.h"
#include "platform/host/host.h"

namespace varnock {
namespace {

// Read in pieces, so that a file that grows while it is read does not make one huge request.
constexpr std::size_t kReadChunkBytes = 64 * 1024;

}  // namespace

DosError ReadFileInPieces(std::string_view dos_name,
                          const std::function<bool(std::span<const uint8_t>)>& take) {
  // A name with a wildcard names no one file; looked up literally it could find a host file that
  // DOS could never have had.
  const platform::DosPath path = platform::ParseDosName(dos_name);
  if (!path.components.empty() && platform::HasWildcards(path.components.back())) {
    return DosError::kFileNotFound;
  }

  platform::OpenedFile file;
  const platform::ShareMode share = platform::ShareModeFromOpenMode(platform::kOpenReadDenyNone);
  DosError error =
      platform::OpenForKit(dos_name, platform::OpenMode::kRead, /*create_missing=*/false,
                           /*create_permissions=*/0, share, file);
  if (error != DosError::kNone) return error;

  platform::Host& host = platform::CurrentHost();
  std::vector<uint8_t> chunk(kReadChunkBytes);
  int64_t offset = 0;
  for (;;) {
    const int64_t read = host.ReadAt(file.fd, chunk.data(), chunk.size(), offset);
    if (read < 0) {
      error = DosErrorFromErrno(static_cast<int>(-read));
      break;
    }
    if (read == 0) break;
    if (!take(std::span<const uint8_t>(chunk.data(), static_cast<std::size_t>(read)))) break;
    offset += read;
  }
  host.Close(file.fd);
  return error;
}

DosError ReadFileBytes(std::string_view dos_name, std::vector<uint8_t>& bytes) {
  bytes.clear();
  const DosError error = ReadFileInPieces(dos_name, [&bytes](std::span<const uint8_t> piece) {
    bytes.insert(bytes.end(), piece.begin(), piece.end());
    return true;
  });
  if (error != DosError::kNone) bytes.clear();
  return error;
}

}  // namespace varnock
