// What the whole-program fuzz targets share: a RoboFx system in a temporary folder of the fuzzing
// process, reset before each input, and a run of the program in a forked child.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnock::fuzz {

// A one-area system below a fresh temporary folder (removed when the process ends):
//   <root>/c                   drive C: (VARNOCK_DRIVE_C), ROBOFX=C:\BBS
//   <root>/c/bbs/robodata      FILEBASE.DAT with area 1 "Main" in C:\FILES\MAIN\, base MAIN
//   <root>/c/bbs/extended
//   <root>/c/files/main        a few files, a folder, FILES.BBS
//   <root>/work                the child's current folder
class FuzzSystem {
 public:
  FuzzSystem();
  ~FuzzSystem();
  FuzzSystem(const FuzzSystem&) = delete;
  FuzzSystem& operator=(const FuzzSystem&) = delete;

  // Puts every file back as it was made: the area list, a file base of two entries, the files of
  // the area and its FILES.BBS; empties the Extended and work folders.
  void Reset();

  void WriteAreaList(std::string_view bytes) const;
  void WriteFileBase(std::string_view bytes) const;
  void WriteFilesBbs(std::string_view bytes) const;

  // The bytes of the saved file base ("" when there is none).
  std::string SavedFileBase() const;
  // Whether any file below the root carries the name of the program's temporary files.
  bool TemporaryLeft() const;

  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

// Runs varnock with the arguments in a forked child whose current folder is the system's work
// folder, with standard input and output on /dev/null and a time limit, and returns its exit
// status. The child's coverage is handed back to this process, so the fuzzer sees what the run
// reached. A child that dies of a signal, or ends in a sanitizer report, traps this process.
int RunVarnockInChild(const FuzzSystem& system, const std::vector<std::string>& arguments);

// Traps (a crash for the fuzzer) when the condition does not hold.
inline void Require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace varnock::fuzz
