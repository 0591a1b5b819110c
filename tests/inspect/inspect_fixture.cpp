/*
 * Builds the tests' input files on disk, records the state of a folder tree, and runs the inspect
 * binary as a child process with both output streams captured. RunInspectProcess hands its
 * arguments to RunProcess, which spawns the child, drains its pipes and reaps it; the result then
 * passes a schema check when the arguments ask for JSON. A failed write, lstat, pipe or spawn
 * throws std::runtime_error, while a document that breaks its schema is recorded as a test failure
 * and the result is still returned.
 */
#include "inspect/inspect_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "driver/area_record.h"
#include "inspect/json_schema_check.h"
#include "update/file_entry.h"

namespace varnock::inspect::testing {

namespace fs = std::filesystem;

TempFolder::TempFolder() {
  // mkdtemp replaces the six X's in place, so the pattern must be a writable string that ends in
  // them.
  std::string pattern = (fs::temp_directory_path() / "varnock-inspect-test.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  // One check covers a failed open too, since writing to an unopened stream leaves it failed.
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

Bytes AreaRecordBytes(const std::string& name, const std::string& path,
                      const std::string& base_name, uint8_t keep_files_bbs) {
  const AreaRecord record = MakeAreaRecord(name, path, base_name, keep_files_bbs);
  return Bytes(record.bytes.begin(), record.bytes.end());
}

Bytes EntryBytes(const std::string& name, uint16_t packed_date, uint32_t size, int16_t counter,
                 const std::string& description) {
  FileEntry entry;
  SetFileName(entry, name);
  SetFileDate(entry, packed_date);
  SetFileSize(entry, size);
  // The cast keeps the two's complement bits: a counter of -3 is stored as 0xFFFD.
  WriteLe16(entry.span(), kCounterOffset, static_cast<uint16_t>(counter));
  SetDescription(entry, description);
  return Bytes(entry.bytes.begin(), entry.bytes.end());
}

Bytes Join(const std::vector<Bytes>& parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

FolderSnapshot Snapshot(const fs::path& root) {
  FolderSnapshot snapshot;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    // lstat does not follow a symbolic link, so a link is recorded with its own mode and time.
    if (lstat(entry.path().c_str(), &info) != 0) throw std::runtime_error("lstat failed");
    EntryState state;
    state.folder = S_ISDIR(info.st_mode);
    state.permissions = info.st_mode & 07777;
    // Widened before the multiplication; 2 s and 5 ns give 2000000005.
    state.mtime_ns = int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
    if (!state.folder) state.bytes = ReadFile(entry.path());
    snapshot[fs::relative(entry.path(), root).string()] = std::move(state);
  }
  return snapshot;
}

namespace {

RunResult RunProcess(const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The actions run in the order they are added, so the pipe ends must be duplicated before the
  // loop below closes them.
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
    posix_spawn_file_actions_addclose(&actions, fd);
  }

  std::vector<std::string> argv_strings = {VARNOCK_INSPECT_BINARY};
  argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
  // The pointers lead into argv_strings, which must not grow or go away before the spawn.
  std::vector<char*> argv;
  for (std::string& argument : argv_strings) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings = environment;
  std::vector<char*> envp;
  for (std::string& variable : env_strings) envp.push_back(variable.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, VARNOCK_INSPECT_BINARY, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its write ends, or the reads below would not see end of file after the
  // child exits.
  close(out_pipe[1]);
  close(err_pipe[1]);
  // posix_spawn returns the error number itself.
  if (spawned != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(spawned));
  }

  RunResult result;
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  // Both pipes are drained together: reading one to its end first could block forever while the
  // child waits on the other, full pipe.
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else {
        close(fds[i].fd);
        // poll skips a negative descriptor, so a finished pipe no longer wakes the loop.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return result;
}

}  // namespace

RunResult RunInspectProcess(const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment) {
  RunResult result = RunProcess(arguments, environment);
  // Every JSON document a test asks for is checked against its schema: on standard output, or in
  // the file that --output names.
  const std::string document = JsonDocumentOf(arguments);
  // Only runs that end with 0 or 1 are expected to have produced a document.
  if (document.empty() || (result.status != 0 && result.status != 1)) return result;
  std::string json = result.out;
  // The bound leaves room for the option's value, so a trailing --output without one is ignored.
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == "--output") {
      const Bytes bytes = ReadFile(arguments[i + 1]);
      json.assign(bytes.begin(), bytes.end());
    }
  }
  const std::string problems = JsonSchemaProblems(document, json);
  if (!problems.empty())
    ADD_FAILURE() << "the " << document << " document breaks its schema:\n" << problems << json;
  return result;
}

}  // namespace varnock::inspect::testing
