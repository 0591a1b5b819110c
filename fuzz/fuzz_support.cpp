/*
 * Builds a throwaway one-area system on the host disk and runs the whole program against it in a
 * forked child. The constructor makes the root folder and calls Reset; the Write methods then
 * replace single files with input bytes before RunVarnockInChild forks. The child sees the folder
 * through its environment and current folder, and its edge counters come back through one shared
 * mapping that is added to this process's counters. After the run, SavedFileBase and TemporaryLeft
 * look at what it left in the same folder.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "driver/area_record.h"
#include "driver/run.h"
#include "update/file_entry.h"

// The fuzzer's edge counters (the section that -fsanitize=fuzzer fills), which the linker brackets
// with these symbols.
extern "C" {
extern uint8_t __start___sancov_cntrs[];  // NOLINT: names given by the linker
extern uint8_t __stop___sancov_cntrs[];   // NOLINT
}

namespace varnock::fuzz {
namespace {

namespace fs = std::filesystem;

// A child still running after this many seconds is killed by SIGALRM, so a hang fails the
// WIFEXITED check and becomes a trap.
constexpr unsigned kChildSeconds = 20;

// Binary mode keeps CR, LF and Ctrl-Z bytes as given. The stream closes on return, so the bytes
// are in the file before a child is forked.
void WriteFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Bytes(const FileEntry& entry) {
  return std::string(reinterpret_cast<const char*>(entry.bytes.data()), entry.bytes.size());
}

FileEntry Entry(std::string_view name, std::string_view description) {
  FileEntry entry;
  SetFileName(entry, name);
  SetDescription(entry, description);
  return entry;
}

// The child's counters, handed to the parent through memory both share.
uint8_t* shared_counters = nullptr;

// The size follows from the linker's two symbols, so it grows with the instrumented code and needs
// no constant here.
std::size_t CounterBytes() {
  return static_cast<std::size_t>(__stop___sancov_cntrs - __start___sancov_cntrs);
}

// Runs in the child when the program calls exit(), before any handler the fuzzer registered (the
// fuzzer would take an exit from inside the target for a crash): hands the coverage on and ends.
void HandOverAndExit(int status, void*) {
  std::memcpy(shared_counters, __start___sancov_cntrs, CounterBytes());
  _exit(status);
}

}  // namespace

FuzzSystem::FuzzSystem() {
  // mkdtemp replaces the six X characters in place, so the string itself holds the final folder
  // name afterwards.
  std::string pattern = (fs::temp_directory_path() / "varnock-fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) __builtin_trap();
  root_ = pattern;
  Reset();
}

FuzzSystem::~FuzzSystem() {
  // With an error code remove_all reports failure without a filesystem exception, which must not
  // leave a destructor.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void FuzzSystem::Reset() {
  const fs::path root(root_);
  const fs::path drive = root / "c";
  std::error_code ignored;
  // Only the two trees below the root go; the root itself stays, so root() is the same path for
  // every input.
  fs::remove_all(drive, ignored);
  fs::remove_all(root / "work", ignored);
  fs::create_directories(drive / "bbs" / "robodata");
  fs::create_directories(drive / "bbs" / "extended");
  fs::create_directories(drive / "files" / "main" / "sub");
  fs::create_directories(root / "work");
  const AreaRecord area = MakeAreaRecord("Main", "C:\\FILES\\MAIN\\", "MAIN", 0);
  WriteAreaList(std::string(reinterpret_cast<const char*>(area.bytes.data()), area.bytes.size()));
  // OLD.ZIP and B.ZIP stand in the file base while A.ZIP stands only in FILES.BBS, so the reset
  // state offers both known entries and one to import.
  WriteFileBase(Bytes(Entry("OLD.ZIP", "An old file")) + Bytes(Entry("B.ZIP", "Listed before")));
  // Names a list may meet: plain ones, one without a dot, one with a code page 437 letter, one no
  // DOS name could be, a folder.
  for (const char* name : {"a.zip", "b.zip", "old.zip", "readme", "caf\xc3\xa9.zip", "a<b.zip"}) {
    WriteFile(drive / "files" / "main" / name, name);
  }
  WriteFilesBbs("A.ZIP A file\r\n");
}

void FuzzSystem::WriteAreaList(std::string_view bytes) const {
  WriteFile(fs::path(root_) / "c" / "bbs" / "robodata" / "filebase.dat", bytes);
}

void FuzzSystem::WriteFileBase(std::string_view bytes) const {
  WriteFile(fs::path(root_) / "c" / "bbs" / "robodata" / "main.fbs", bytes);
}

void FuzzSystem::WriteFilesBbs(std::string_view bytes) const {
  WriteFile(fs::path(root_) / "c" / "files" / "main" / "files.bbs", bytes);
}

std::string FuzzSystem::SavedFileBase() const {
  for (const auto& entry : fs::directory_iterator(fs::path(root_) / "c" / "bbs" / "robodata")) {
    // WriteFileBase creates the name in lower case and FbsPath asks for it in upper case, so
    // either spelling may be on disk after a run.
    const std::string name = entry.path().filename().string();
    if (name == "main.fbs" || name == "MAIN.FBS") return ReadFile(entry.path());
  }
  return "";
}

bool FuzzSystem::TemporaryLeft() const {
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(root_, error)) {
    if (entry.path().filename().string().starts_with(".varnock-tmp.")) return true;
  }
  return false;
}

int RunVarnockInChild(const FuzzSystem& system, const std::vector<std::string>& arguments) {
  if (shared_counters == nullptr) {
    // Mapped once and kept for later runs. MAP_SHARED lets the parent see what the child writes,
    // and the extra byte keeps the length above 0, which mmap would refuse.
    void* shared = mmap(nullptr, CounterBytes() + 1, PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) __builtin_trap();
    shared_counters = static_cast<uint8_t*>(shared);
  }
  // Cleared before each fork, so a child that dies before handing over its counters does not pass
  // on those of an earlier run.
  std::memset(shared_counters, 0, CounterBytes());

  const pid_t child = fork();
  if (child < 0) __builtin_trap();
  if (child == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    // 125 lies outside the statuses 0 to 2 of the program, so a failed setup cannot be taken for a
    // result.
    if (chdir((system.root() + "/work").c_str()) != 0) _exit(125);
    setenv("ROBOFX", "C:\\BBS", 1);
    setenv("VARNOCK_DRIVE_C", (system.root() + "/c").c_str(), 1);
    setenv("TZ", "UTC0", 1);
    // Any SIGALRM handler inherited over the fork would catch the alarm; the default action ends
    // the child.
    signal(SIGALRM, SIG_DFL);
    alarm(kChildSeconds);
    // Exit handlers run in reverse order of registration, so this one, registered last, comes
    // before those copied from the parent.
    on_exit(HandOverAndExit, nullptr);
    std::vector<std::string> argv_text = {"varnock"};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // Pointers are taken only once argv_text is complete, since a growing vector may move its
    // strings.
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The child must end inside this call; coming back would take it into the parent's waiting
    // code below.
    RunVarnock(static_cast<int>(argv_text.size()), argv.data());
  }
  int status = 0;
  // A signal may interrupt the wait, which is then simply repeated; other failures trap.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) __builtin_trap();
  }
  // The child's edges count as this process's.
  for (std::size_t i = 0; i < CounterBytes(); ++i) {
    const unsigned sum = unsigned{__start___sancov_cntrs[i]} + shared_counters[i];
    // The sum stops at 255: 200 and 56 would wrap to 0 in a byte and make a reached edge look
    // unreached.
    __start___sancov_cntrs[i] = static_cast<uint8_t>(sum > 255 ? 255 : sum);
  }
  Require(WIFEXITED(status));
  return WEXITSTATUS(status);
}

}  // namespace varnock::fuzz
