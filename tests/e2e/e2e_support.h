// Whole-program tests: a RoboFx system in a fresh temporary folder (drive C: mapped there through
// VARNOCK_DRIVE_C, host names in lower case) and runs of the built varnock binary as a process.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "demo/system_builder.h"
#include "driver/area_record.h"
#include "update/file_entry.h"

namespace varnock::e2e {

struct RunResult {
  int status = -1;              // exit status, or 128 + signal
  std::string output;           // standard output
  std::vector<std::string> rows;  // the output split into lines
  std::string errors;             // standard error, when RunOptions::capture_errors asked for it
  std::string summary;            // the run's summary after the final screen (not in `output`)

  // Row n (from 1) of the printed screen; "" past the last printed row.
  std::string Row(int row) const;
};

// How a program is run: in which folder (empty: the test's own), and for how long at most (0: no
// limit; past it the child dies of SIGALRM, which shows as status 128 + 14).
struct RunOptions {
  std::string working_folder;
  unsigned time_limit_seconds = 0;
  uint64_t address_space_bytes = 0;  // RLIMIT_AS of the child (0: the test's own)
  bool capture_errors = false;       // standard error into RunResult::errors
};

class TestSystem {
 public:
  TestSystem();
  ~TestSystem();
  TestSystem(const TestSystem&) = delete;
  TestSystem& operator=(const TestSystem&) = delete;

  // The host folder of drive C:, of C:\BBS, and of C:\BBS\ROBODATA.
  const std::filesystem::path& drive() const { return drive_; }
  std::filesystem::path system() const { return drive_ / "bbs"; }
  std::filesystem::path robodata() const { return system() / "robodata"; }
  std::filesystem::path extended() const { return system() / "extended"; }

  // Writes FILEBASE.DAT with these areas.
  void SetAreas(const std::vector<AreaRecord>& areas);
  // An area record for C:\FILES\<folder>\ with base name <base>, its host folder made.
  AreaRecord Area(const std::string& name, const std::string& folder, const std::string& base,
                  uint8_t keep_files_bbs = 0);
  std::filesystem::path AreaFolder(const std::string& folder) const {
    return drive_ / "files" / folder;
  }
  // Writes <robodata>/<base>.fbs (lower-case host name).
  void WriteFileBase(const std::string& base, const std::vector<FileEntry>& entries);
  // Reads a file base back as entries.
  std::vector<FileEntry> ReadFileBase(const std::string& base) const;

  // Runs varnock with the arguments; ROBOFX=C:\BBS and the drive mapping are set unless `env`
  // overrides them (a value of nullptr-like "<unset>" removes the variable).
  RunResult Run(const std::vector<std::string>& arguments,
                const std::vector<std::pair<std::string, std::string>>& env = {},
                const RunOptions& options = {}) const;

 private:
  std::filesystem::path root_;
  std::filesystem::path drive_;
};

inline constexpr const char* kUnset = "<unset>";

// Takes the run's summary off the end of what it printed (standard output no terminal): the
// screen stays in `output`, byte for byte as the run printed it; the summary is returned ("" when
// there is none).
std::string SplitOffSummary(std::string& output);

// The host file in `folder` whose name matches `name` without regard to case; empty when none.
std::filesystem::path FindHost(const std::filesystem::path& folder, const std::string& name);

// Runs a program with arguments and a whole environment; stdin is /dev/null.
RunResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const RunOptions& options = {});

}  // namespace varnock::e2e
