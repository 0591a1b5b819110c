// Shared by the tests of varnock-inspect: a RoboFx system built byte by byte in a fresh temporary
// folder, a snapshot of every file in it, and a run of the built command as a process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace varnock::inspect::testing {

using Bytes = std::vector<uint8_t>;

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void WriteFile(const std::filesystem::path& path, const Bytes& bytes);
Bytes ReadFile(const std::filesystem::path& path);

// One 304-byte area record.
Bytes AreaRecordBytes(const std::string& name, const std::string& path,
                      const std::string& base_name, uint8_t keep_files_bbs);

// One 146-byte file entry; `counter` at offset 109, the packed date at 15, the size at 17.
Bytes EntryBytes(const std::string& name, uint16_t packed_date, uint32_t size, int16_t counter,
                 const std::string& description);

Bytes Join(const std::vector<Bytes>& parts);

// The bytes of a text.
inline Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

inline constexpr uint16_t PackedDate(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// What a folder holds: for every entry below it (folders too), its kind, permissions, size,
// modification time in nanoseconds and, for files, its bytes.
struct EntryState {
  bool folder = false;
  uint32_t permissions = 0;
  int64_t mtime_ns = 0;
  Bytes bytes;
  bool operator==(const EntryState&) const = default;
};
using FolderSnapshot = std::map<std::string, EntryState>;
FolderSnapshot Snapshot(const std::filesystem::path& root);

// A run of varnock-inspect as a separate process, with exactly the given environment (nothing is
// inherited, so a ROBOFX of the developer's shell cannot leak in).
struct RunResult {
  int status = -1;  // the exit status, or -1 when the process did not exit normally
  std::string out;
  std::string err;
};
RunResult RunInspectProcess(const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment);

}  // namespace varnock::inspect::testing
