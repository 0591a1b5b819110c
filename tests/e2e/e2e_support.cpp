/*
 * Lays out a temporary system on disk and runs programs against it as child processes. TestSystem
 * owns the folder tree, writes and reads the binary area list and file bases in it, and builds the
 * environment that points a run at it. RunProgram does the process work: it forks, applies the
 * limits, drains standard output, reaps the child and cuts the text into summary and rows. Area
 * makes an area's folder, so it has to come before files are put there.
 */
#include "e2e/e2e_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

namespace varnock::e2e {

namespace fs = std::filesystem;

std::string RunResult::Row(int row) const {
  // Row 0 needs the first test: it is not above rows.size(), and the subtraction below would wrap
  // round.
  if (row < 1 || static_cast<std::size_t>(row) > rows.size()) return "";
  return rows[static_cast<std::size_t>(row) - 1];
}

TestSystem::TestSystem() {
  // mkdtemp replaces the six X in place, so the pattern is a writable string and holds the real
  // name afterwards.
  std::string pattern = (fs::temp_directory_path() / "varnock-e2e-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  root_ = pattern;
  drive_ = root_ / "c";
  fs::create_directories(robodata());
  fs::create_directories(extended());
  // Dates of files are local time: keep them the same for the tests and the runs.
  setenv("TZ", "UTC0", 1);
  tzset();
}

TestSystem::~TestSystem() {
  // With an error code, a folder that cannot be removed does not make the destructor throw.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void TestSystem::SetAreas(const std::vector<AreaRecord>& areas) {
  demo::WriteHostFile(robodata() / "filebase.dat", demo::AreaListBytes(areas));
}

AreaRecord TestSystem::Area(const std::string& name, const std::string& folder,
                            const std::string& base, uint8_t keep_files_bbs) {
  fs::create_directories(AreaFolder(folder));
  std::string upper_folder = folder;
  for (char& c : upper_folder) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return MakeAreaRecord(name, "C:\\FILES\\" + upper_folder + "\\", base, keep_files_bbs);
}

void TestSystem::WriteFileBase(const std::string& base, const std::vector<FileEntry>& entries) {
  demo::WriteHostFile(robodata() / (base + ".fbs"), demo::FileBaseBytes(entries));
}

std::vector<FileEntry> TestSystem::ReadFileBase(const std::string& base) const {
  // The program may have created the file under its own (upper-case) name.
  const fs::path path = FindHost(robodata(), base + ".fbs");
  const std::string bytes = path.empty() ? std::string() : demo::ReadHostFile(path);
  // The division rounds down, so only whole entries are read; a missing or empty file gives an
  // empty list.
  std::vector<FileEntry> entries(bytes.size() / kFileEntryLength);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::memcpy(entries[i].bytes.data(), bytes.data() + i * kFileEntryLength, kFileEntryLength);
  }
  return entries;
}

RunResult TestSystem::Run(const std::vector<std::string>& arguments,
                          const std::vector<std::pair<std::string, std::string>>& env,
                          const RunOptions& options) const {
  // A map, so that an override replaces the default of the same name and the child never sees a
  // variable twice.
  std::map<std::string, std::string> variables = {
      {"PATH", "/usr/bin:/bin"},
      {"TZ", "UTC0"},
      {"ROBOFX", "C:\\BBS"},
      {"VARNOCK_DRIVE_C", drive_.string()},
  };
  for (const auto& [name, value] : env) {
    if (value == kUnset) {
      variables.erase(name);
    } else {
      variables[name] = value;
    }
  }
  std::vector<std::string> environment;
  for (const auto& [name, value] : variables) environment.push_back(name + "=" + value);
  std::vector<std::string> argv = {VARNOCK_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return RunProgram(argv, environment, options);
}

// Returns the first match in directory order, which is unspecified when names differ only in case.
// A folder that cannot be opened gives an empty path, like a name that is not there.
fs::path FindHost(const fs::path& folder, const std::string& name) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string host = entry.path().filename().string();
    // Equal lengths also keep the index below within both names.
    if (host.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < host.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(host[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) return entry.path();
  }
  return {};
}

// Throws only when the pipe, the temporary file or the fork fails. Trouble in the child shows as a
// status instead: 126 when the folder or the memory limit cannot be set, 127 when the program
// cannot be started.
RunResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const RunOptions& options) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
  // Standard error goes to an unnamed file, read once the child has ended.
  FILE* errors = options.capture_errors ? std::tmpfile() : nullptr;
  if (options.capture_errors && errors == nullptr) throw std::runtime_error("tmpfile");
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    const int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, STDIN_FILENO);
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    // _exit rather than exit: the child holds copies of the test's stdio buffers, which exit would
    // write out a second time.
    if (!options.working_folder.empty() && chdir(options.working_folder.c_str()) != 0) _exit(126);
    if (options.time_limit_seconds > 0) alarm(options.time_limit_seconds);  // kept across the exec
    if (errors != nullptr) dup2(fileno(errors), STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // Last of all: the test's own process may already use more than the limit allows.
    if (options.address_space_bytes > 0) {
      // The hard limit is lowered along with the soft one, so an unprivileged child cannot raise
      // it again.
      const struct rlimit limit = {options.address_space_bytes, options.address_space_bytes};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  // While the parent held this end open, the read loop below would never see the end of the
  // output.
  close(pipe_fds[1]);
  RunResult result;
  char buffer[65536];
  ssize_t got;
  // Output is read to its end before waitpid: a child that fills the pipe blocks until someone
  // reads, so waiting first could hang both. Standard error goes to a file and needs no draining.
  while ((got = read(pipe_fds[0], buffer, sizeof buffer)) != 0) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    result.output.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // An exit with 1 stays 1; a death by SIGKILL, signal 9, gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (errors != nullptr) {
    // The child wrote through a duplicate of this descriptor and so moved the shared file position
    // to the end.
    std::rewind(errors);
    while (std::fgets(buffer, sizeof buffer, errors) != nullptr) result.errors += buffer;
    std::fclose(errors);
  }
  // Taken off before the split, so that rows holds the screen alone.
  result.summary = SplitOffSummary(result.output);
  // A final newline opens no further row, but empty lines between others count: "a\n\nb\n" gives
  // "a", "" and "b".
  std::size_t start = 0;
  while (start < result.output.size()) {
    const std::size_t end = result.output.find('\n', start);
    if (end == std::string::npos) {
      result.rows.push_back(result.output.substr(start));
      break;
    }
    result.rows.push_back(result.output.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

std::string SplitOffSummary(std::string& output) {
  constexpr std::string_view kStart = "\nSummary of varnock ";
  // The summary is known by the empty line before its title. With "ab\n\nSummary of varnock ..."
  // the search finds 2, the newline that ends the screen's last line; the step to 3 leaves "ab\n"
  // as output and starts the summary with its empty line. Output that begins with the marker
  // itself has no screen, so at stays 0.
  std::size_t at = output.starts_with(kStart) ? 0 : output.find("\n" + std::string(kStart));
  if (at == std::string::npos) return {};
  if (at > 0 || !output.starts_with(kStart)) ++at;
  std::string summary = output.substr(at);
  output.resize(at);
  return summary;
}

}  // namespace varnock::e2e
