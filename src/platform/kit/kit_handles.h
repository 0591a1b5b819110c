// Inside the platform: the kit's table of file handles and what each handle holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/files/atomic_file.h"
#include "platform/files/new_file_batch.h"
#include "platform/files/stale_temporaries.h"

namespace varnock::platform {

enum class HandleKind { kRecordFile, kTextReading, kTextWriting };

// The read buffer of a text opened for reading lines. 64 KiB a read: a line too long to be kept is
// read past at the speed of the disk (reads of a few KiB take a hundredfold longer over a sparse
// file's holes).
struct LineReader {
  static constexpr std::size_t kBufferBytes = 64 * 1024;
  std::array<uint8_t, kBufferBytes> buffer{};
  std::size_t position = 0;
  std::size_t length = 0;
  int64_t offset = 0;     // where in the file the next read of the buffer starts
  bool at_end = false;    // the file is read to its end, or a Ctrl-Z ended the text
  bool after_cr = false;  // the last line ended with a CR: an LF right behind it belongs to it

  // Back to the start of the file, nothing read.
  void Rewind() {
    position = 0;
    length = 0;
    offset = 0;
    at_end = false;
    after_cr = false;
  }
};

struct KitFile {
  HandleKind kind = HandleKind::kRecordFile;
  std::string name;  // the DOS name it was opened with
  // The open file; for a text being written, the old target held open for its share marks (-1
  // when there was none).
  int fd = -1;
  uint16_t record_length = 0;  // 0 until KitSetRecordType
  std::unique_ptr<LineReader> reader;
  std::unique_ptr<AtomicFile> writer;
  std::string line;  // a text being written: the line and its end, as the last write gave it
};

inline constexpr int16_t kMaxKitHandles = 40;

// True when another handle can be had.
bool HandleAvailable();

// Takes a handle for the file (1 to kMaxKitHandles); -1 when the table is full.
int16_t AddHandle(KitFile file);

// The file of a handle, or nullptr for a handle the kit does not know.
KitFile* FindHandle(int16_t handle);

// Frees the handle (the caller has closed what it held).
void ReleaseHandle(int16_t handle);

// What the kit's files share for the run beside the handles, given to every replacement of the
// kit: the batch of new files (KitBeginFileBatch), which the lookups see too (own_new_files.h),
// and the folders whose stale temporaries the run removed.
struct KitRunFiles {
  NewFileBatch new_files;
  StaleTemporarySweep stale_temporaries;
};

// The run's files, made at the first call.
KitRunFiles& RunFiles();

}  // namespace varnock::platform
