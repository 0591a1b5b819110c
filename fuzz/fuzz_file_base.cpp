// The whole program on any .Fbs file (or, built with VARNOCK_FUZZ_AREA_LIST, any FILEBASE.DAT) of a
// one-area system, run in a child. The run either does its work or stops in the report (status 0
// or 2); no temporary file is left; a saved file base holds whole records, at most 1024.
#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/area_record.h"
#include "fuzz/fuzz_support.h"
#include "update/file_entry.h"

namespace {

varnock::fuzz::FuzzSystem* fuzz_system = nullptr;

#ifdef VARNOCK_FUZZ_AREA_LIST
// An area path without a drive is a host path: one that starts with a separator begins at the
// host's root, and a ".." in one climbs the host's folders. Either would let the run write outside
// the fuzzing folder, so such paths are bent into harmless ones (the table tests cover both).
std::string Harmless(std::string bytes) {
  constexpr std::size_t kPathField = 36;
  constexpr std::size_t kPathWidth = 43;
  for (std::size_t at = 0; at + varnock::kAreaRecordLength <= bytes.size();
       at += varnock::kAreaRecordLength) {
    char* path = bytes.data() + at + kPathField + 1;
    if (path[0] == '\\' || path[0] == '/') path[0] = 'x';
    for (std::size_t i = 1; i + 1 < kPathWidth; ++i) {
      if (path[i - 1] == '.' && path[i] == '.') path[i] = '_';
    }
  }
  return bytes;
}
#endif

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_system = new varnock::fuzz::FuzzSystem();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using varnock::fuzz::Require;
  fuzz_system->Reset();
  const std::string input(reinterpret_cast<const char*>(data), size);
#ifdef VARNOCK_FUZZ_AREA_LIST
  const std::string area_list = Harmless(input);
  fuzz_system->WriteAreaList(area_list);
  const std::vector<std::string> arguments = {"ALL", "/W"};
#else
  fuzz_system->WriteFileBase(input);
  fuzz_system->WriteFilesBbs("");  // nothing to add: the saved base is the loaded one
  const std::vector<std::string> arguments = {"1", "/W"};
#endif
  const int status = varnock::fuzz::RunVarnockInChild(*fuzz_system, arguments);
  Require(status == 0 || status == 2);
  Require(!fuzz_system->TemporaryLeft());
  const std::string saved = fuzz_system->SavedFileBase();
  if (status == 2) {
#ifndef VARNOCK_FUZZ_AREA_LIST
    Require(saved == input);  // a stopped run left the file as it was
#endif
    return 0;
  }
  Require(saved.size() % varnock::kFileEntryLength == 0);
  Require(saved.size() <= varnock::kMaxEntries * varnock::kFileEntryLength);
#ifndef VARNOCK_FUZZ_AREA_LIST
  // The base keeps its records: the saved one is the loaded one up to its first free element,
  // with only dates and sizes changed.
  Require(saved.size() <= input.size());
  for (std::size_t i = 0; i < saved.size(); ++i) {
    const std::size_t field = i % varnock::kFileEntryLength;
    if (field >= varnock::kFileDateOffset && field < varnock::kFileSizeOffset + 4) continue;
    Require(saved[i] == input[i]);
  }
#endif
  return 0;
}
