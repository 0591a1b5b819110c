// The whole program on any FILES.BBS: the input is the list of a one-area system, and the import
// runs in a child, read by the RoboFx rules or with --dialect auto. Whatever the list holds, the
// run does its work (status 0, never the report), the saved file base holds whole records, at
// most 1024, and no temporary file is left.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "update/file_entry.h"

namespace {
varnock::fuzz::FuzzSystem* fuzz_system = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_system = new varnock::fuzz::FuzzSystem();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using varnock::fuzz::Require;
  fuzz_system->Reset();
  fuzz_system->WriteFilesBbs(std::string(reinterpret_cast<const char*>(data), size));
  // The switch and the dialect from the last byte, so that both ends of an area (rewrite, delete)
  // and both readings of the list are reached.
  const uint8_t last = size > 0 ? data[size - 1] : 0;
  std::vector<std::string> arguments;
  if ((last & 2) != 0) arguments = {"--dialect", "auto"};
  arguments.push_back("1");
  if ((last & 1) != 0) arguments.push_back("/W");
  const int status = varnock::fuzz::RunVarnockInChild(*fuzz_system, arguments);
  Require(status == 0);
  const std::string saved = fuzz_system->SavedFileBase();
  Require(saved.size() % varnock::kFileEntryLength == 0);
  Require(saved.size() <= varnock::kMaxEntries * varnock::kFileEntryLength);
  Require(saved.size() >= 2 * varnock::kFileEntryLength);  // the two entries it had stay
  Require(!fuzz_system->TemporaryLeft());
  return 0;
}
