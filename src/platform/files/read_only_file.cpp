#include "platform/files/read_only_file.h"

#include "platform/dos/dos_name.h"
#include "platform/host/host.h"
#include "platform/files/dos_open.h"
#include "platform/dos/share_mode.h"

namespace varnock {
namespace {

// Read in pieces, so that a file that grows while it is read does not make one huge request.
constexpr std::size_t kReadChunkBytes = 64 * 1024;

}  // namespace

DosError ReadFileBytes(std::string_view dos_name, std::vector<uint8_t>& bytes) {
  bytes.clear();
  // A name with a wildcard names no one file; looked up literally it could find a host file that
  // DOS could never have had.
  const platform::DosPath path = platform::ParseDosName(dos_name);
  if (!path.components.empty() && platform::HasWildcards(path.components.back())) {
    return DosError::kFileNotFound;
  }

  platform::OpenedFile file;
  const platform::ShareMode share =
      platform::ShareModeFromOpenMode(platform::kOpenReadDenyNone);
  DosError error =
      platform::OpenForKit(dos_name, platform::OpenMode::kRead, /*create_missing=*/false,
                           /*create_permissions=*/0, share, file);
  if (error != DosError::kNone) return error;

  platform::Host& host = platform::CurrentHost();
  platform::HostStat stat;
  const int stat_result = host.Fstat(file.fd, stat);
  if (stat_result < 0) {
    host.Close(file.fd);
    return DosErrorFromErrno(-stat_result);
  }
  if (stat.size_bytes > 0) bytes.reserve(static_cast<std::size_t>(stat.size_bytes));
  std::vector<uint8_t> chunk(kReadChunkBytes);
  int64_t offset = 0;
  for (;;) {
    const int64_t read = host.ReadAt(file.fd, chunk.data(), chunk.size(), offset);
    if (read < 0) {
      error = DosErrorFromErrno(static_cast<int>(-read));
      break;
    }
    if (read == 0) break;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + read);
    offset += read;
  }
  host.Close(file.fd);
  if (error != DosError::kNone) bytes.clear();
  return error;
}

}  // namespace varnock
