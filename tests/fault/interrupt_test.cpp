// Interruptions of whole runs of the built program: SIGINT and SIGTERM at many points of a run that
// takes a while, on a pipe and on a terminal (a pty); SIGINT, SIGTERM and SIGHUP while the report
// waits for a key on a terminal; SIGKILL at many points. A signal the program handles ends it with
// 128 + the signal's number and leaves every file with its old or its new content and no temporary
// file; on a terminal the bytes it wrote end with the attributes reset and the cursor shown, and
// the terminal's settings are as they were. SIGKILL cannot be handled: its run may leave temporary
// files, which the next run removes (and no other file) while it completes the work.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "demo/system_builder.h"
#include "e2e/e2e_support.h"
#include "fault/fault_support.h"

namespace varnock::fault {
namespace {

namespace fs = std::filesystem;
using e2e::TestSystem;

// 30 areas of 300 entries and 10 new files each: long enough for signals to land all over a run.
constexpr int kAreas = 30;
constexpr int kEntries = 300;
constexpr int kNewFiles = 10;
constexpr int kSignalDelays = 25;
constexpr int kKillDelays = 20;

int64_t NowMs() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Standard output of a run: a pipe, or a pty that is also its standard input and its controlling
// terminal.
enum class Output { kPipe, kTerminal };

struct Finished {
  int status = -1;  // exit status, or 128 + the signal that ended the process
  std::string output;
  bool settings_kept = true;  // the pty's termios after the run equal those before (kTerminal)
  pid_t pid = -1;
};

bool SameSettings(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// A running `varnock [OPTION...] ALL /W` and the parent's ends of its standard output.
class ProgramRun {
 public:
  ProgramRun(const TestSystem& system, Output output, std::vector<std::string> options = {})
      : output_(output) {
    int child_end = -1;
    if (output == Output::kTerminal) {
      struct winsize size {};
      size.ws_row = 30;
      size.ws_col = 80;
      if (openpty(&read_fd_, &slave_fd_, nullptr, nullptr, &size) != 0) std::abort();
      tcgetattr(slave_fd_, &settings_before_);
      child_end = slave_fd_;
    } else {
      int fds[2];
      if (pipe(fds) != 0) std::abort();
      read_fd_ = fds[0];
      child_end = fds[1];
    }
    const std::string drive = "VARNOCK_DRIVE_C=" + system.drive().string();
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TZ=UTC0", "ROBOFX=C:\\BBS", drive};
    if (output == Output::kTerminal) env.push_back("TERM=xterm");
    pid_ = fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      // The program installs its own handlers; until then a signal must act as it would on it.
      for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(signal_number, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (output == Output::kTerminal) {
        setsid();
        ioctl(child_end, TIOCSCTTY, 0);
        dup2(child_end, STDIN_FILENO);
      } else {
        dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
      }
      dup2(child_end, STDOUT_FILENO);
      dup2(open("/dev/null", O_WRONLY), STDERR_FILENO);
      close(child_end);
      close(read_fd_);
      std::vector<char*> argv = {const_cast<char*>(VARNOCK_BINARY)};
      for (std::string& option : options) argv.push_back(option.data());
      argv.push_back(const_cast<char*>("ALL"));
      argv.push_back(const_cast<char*>("/W"));
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (std::string& variable : env) envp.push_back(variable.data());
      envp.push_back(nullptr);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    if (output == Output::kPipe) close(child_end);
    fcntl(read_fd_, F_SETFL, fcntl(read_fd_, F_GETFL) | O_NONBLOCK);
  }

  ~ProgramRun() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (read_fd_ >= 0) close(read_fd_);
    if (slave_fd_ >= 0) close(slave_fd_);
  }

  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  pid_t pid() const { return pid_; }
  int slave_fd() const { return slave_fd_; }

  // Takes in what the program wrote, waiting up to `wait_ms` for the first bytes: the number of
  // bytes, or -1 once the output has ended (a pipe whose writer is gone).
  int64_t Drain(int wait_ms) {
    struct pollfd readable {
      read_fd_, POLLIN, 0
    };
    if (poll(&readable, 1, wait_ms) <= 0) return 0;
    char buffer[65536];
    ssize_t got;
    int64_t taken = 0;
    while ((got = read(read_fd_, buffer, sizeof buffer)) > 0) {
      output_bytes_.append(buffer, static_cast<std::size_t>(got));
      taken += got;
    }
    return got == 0 && taken == 0 ? -1 : taken;
  }

  // Reads the output until `until_ms` (a NowMs time) or its end.
  void DrainUntil(int64_t until_ms) {
    for (int64_t now = NowMs(); now < until_ms; now = NowMs()) {
      if (Drain(static_cast<int>(until_ms - now)) < 0) return;
    }
  }

  // Waits for the end (killing the process after 20 s) and takes in the rest of its output.
  Finished Wait() {
    Finished finished;
    finished.pid = pid_;
    const int64_t give_up = NowMs() + 20000;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (NowMs() > give_up) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        ADD_FAILURE() << "the run did not end within 20 s";
        break;
      }
      Drain(5);
    }
    reaped_ = true;
    // A pty hands the last bytes to its master a moment after the writer is gone.
    while (Drain(output_ == Output::kTerminal ? 50 : 0) > 0) {
    }
    finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    finished.output = output_bytes_;
    if (output_ == Output::kTerminal) {
      struct termios after {};
      tcgetattr(slave_fd_, &after);
      finished.settings_kept = SameSettings(settings_before_, after);
    }
    return finished;
  }

 private:
  Output output_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int read_fd_ = -1;
  int slave_fd_ = -1;
  struct termios settings_before_ {};
  std::string output_bytes_;
};

// Starts a run, sends `signal_number` after `delay_ms` (none for 0 as the signal) and waits.
Finished RunAndSignal(const TestSystem& system, Output output, int signal_number, int delay_ms,
                      const std::vector<std::string>& options = {}) {
  ProgramRun run(system, output, options);
  if (signal_number != 0) {
    run.DrainUntil(NowMs() + delay_ms);
    kill(run.pid(), signal_number);
  }
  return run.Wait();
}

// Whether the bytes leave a terminal usable: after the last change of attributes or of the
// cursor's visibility come an attribute reset and the cursor shown. No bytes leave it untouched.
bool LeavesTerminalUsable(const std::string& bytes) {
  if (bytes.empty()) return true;
  const std::string restore = "\x1b[0m\x1b[?25h";
  const std::size_t last = bytes.rfind(restore);
  if (last == std::string::npos) return false;
  const std::string tail = bytes.substr(last + restore.size());
  if (tail.find("\x1b[?25l") != std::string::npos) return false;
  // No SGR (CSI digits and semicolons, then "m") after the reset.
  for (std::size_t at = tail.find("\x1b["); at != std::string::npos;
       at = tail.find("\x1b[", at + 1)) {
    std::size_t end = at + 2;
    while (end < tail.size() &&
           (std::isdigit(static_cast<unsigned char>(tail[end])) || tail[end] == ';')) {
      ++end;
    }
    if (end < tail.size() && tail[end] == 'm') return false;
  }
  return true;
}

// Printable bytes for a failure message.
std::string Visible(const std::string& bytes) {
  std::string text;
  for (char c : bytes.substr(bytes.size() > 200 ? bytes.size() - 200 : 0)) {
    if (c == '\x1b') {
      text += "\\e";
    } else if (static_cast<unsigned char>(c) < 32) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
      text += escaped;
    } else {
      text += c;
    }
  }
  return text;
}

// The large system before and after a clean run, and how long that run took.
struct Reference {
  Snapshot old_files;
  Snapshot new_files;
  std::vector<ListedFile> listed;
  int64_t duration_ms = 0;
};

// The duration is the shorter of two clean runs: the first meets a cold cache.
Reference MakeReference() {
  Reference reference;
  for (int attempt = 0; attempt < 2; ++attempt) {
    TestSystem system;
    reference.listed = BuildLargeFixture(system, kAreas, kEntries, kNewFiles);
    reference.old_files = TakeSnapshot(system.drive());
    const int64_t start = NowMs();
    const Finished clean = RunAndSignal(system, Output::kPipe, 0, 0);
    const int64_t duration_ms = NowMs() - start;
    reference.duration_ms =
        attempt == 0 ? duration_ms : std::min(reference.duration_ms, duration_ms);
    EXPECT_EQ(clean.status, 0) << clean.output;
    const Snapshot new_files = TakeSnapshot(system.drive());
    if (attempt == 1) {
      EXPECT_EQ(new_files, reference.new_files) << "two clean runs differ";
    }
    reference.new_files = new_files;
  }
  EXPECT_NE(reference.old_files, reference.new_files);
  return reference;
}

// `count` delays from 0 to the run's duration, evenly spread.
std::vector<int> SpreadDelays(int64_t duration_ms, int count) {
  std::vector<int> delays;
  for (int i = 0; i < count; ++i) delays.push_back(static_cast<int>(duration_ms * i / (count - 1)));
  return delays;
}

std::string DelaysText(const std::vector<int>& delays) {
  std::string text;
  for (int delay : delays) text += (text.empty() ? "" : " ") + std::to_string(delay);
  return text + " ms";
}

struct HandledSignal {
  const char* name;
  int number;
};

void PrintTo(const HandledSignal& signal, std::ostream* out) {
  *out << signal.name;
}

class HandledSignalTest : public ::testing::TestWithParam<HandledSignal> {};

TEST_P(HandledSignalTest, InterruptedRunLeavesEveryFileOldOrNew) {
  const HandledSignal signal = GetParam();
  const Reference reference = MakeReference();
  ASSERT_FALSE(::testing::Test::HasFailure());
  const std::vector<int> delays = SpreadDelays(reference.duration_ms, kSignalDelays);
  int finished_first = 0;
  int drawn_on_terminal = 0;
  for (std::size_t i = 0; i < delays.size(); ++i) {
    // Every other run draws on a terminal.
    const Output output = i % 2 == 0 ? Output::kPipe : Output::kTerminal;
    TestSystem system;
    BuildLargeFixture(system, kAreas, kEntries, kNewFiles);
    const Finished finished = RunAndSignal(system, output, signal.number, delays[i]);
    const std::string what = std::string(signal.name) + " after " + std::to_string(delays[i]) +
                             " ms" + (output == Output::kTerminal ? " on a terminal" : "");
    const Snapshot now = TakeSnapshot(system.drive());
    if (finished.status == 0) {
      ++finished_first;
      EXPECT_TRUE(now == reference.new_files) << what << ": finished, but not with the new files";
    } else {
      EXPECT_EQ(finished.status, 128 + signal.number) << what;
    }
    for (const std::string& problem :
         FilesNeitherOldNorNew(reference.old_files, reference.new_files, now)) {
      ADD_FAILURE() << what << ": " << problem;
    }
    for (const std::string& problem : LostDescriptions(system, reference.listed)) {
      ADD_FAILURE() << what << ": " << problem;
    }
    if (output == Output::kTerminal) {
      drawn_on_terminal += finished.output.empty() ? 0 : 1;
      EXPECT_TRUE(LeavesTerminalUsable(finished.output))
          << what << ": the terminal is left with: " << Visible(finished.output);
      EXPECT_TRUE(finished.settings_kept) << what << ": the terminal settings changed";
    }
    if (::testing::Test::HasFailure()) return;
  }
  // A signal that never landed inside a run would prove nothing. The delays follow a clean run
  // timed on a machine that may be busier or idler a moment later, so only a fair share of the runs
  // must have been caught by their signal.
  EXPECT_GE(kSignalDelays - finished_first, kSignalDelays / 4)
      << "too few runs were still going when their signal came";
  EXPECT_GT(drawn_on_terminal, 0) << "no run drew on its terminal before its signal";
  std::cout << signal.name << ": clean run " << reference.duration_ms << " ms; delays "
            << DelaysText(delays) << "; " << finished_first << " finished first; "
            << drawn_on_terminal << " drew on a terminal\n";
}

INSTANTIATE_TEST_SUITE_P(Signals, HandledSignalTest,
                         ::testing::Values(HandledSignal{"SIGINT", SIGINT},
                                           HandledSignal{"SIGTERM", SIGTERM}),
                         [](const ::testing::TestParamInfo<HandledSignal>& case_info) {
                           return std::string(case_info.param.name);
                         });

// A system whose first area cannot read its FILES.BBS (a folder of that name): the run stops in the
// report and, on a terminal, waits for a key with the terminal in raw mode.
TEST(KeyWaitTest, SignalDuringTheKeyWaitRestoresTheTerminal) {
  for (const HandledSignal signal :
       {HandledSignal{"SIGINT", SIGINT}, HandledSignal{"SIGTERM", SIGTERM},
        HandledSignal{"SIGHUP", SIGHUP}}) {
    TestSystem system;
    BuildFixture(system);
    fs::remove(system.AreaFolder("uploads") / "files.bbs");
    fs::create_directories(system.AreaFolder("uploads") / "files.bbs");
    ProgramRun run(system, Output::kTerminal);
    struct termios settings {};
    tcgetattr(run.slave_fd(), &settings);
    const int64_t give_up = NowMs() + 10000;
    bool raw = false;
    while (!raw && NowMs() < give_up) {
      run.Drain(5);
      tcgetattr(run.slave_fd(), &settings);
      raw = (settings.c_lflag & ICANON) == 0;
    }
    ASSERT_TRUE(raw) << signal.name << ": the run never waited for a key";
    kill(run.pid(), signal.number);
    const Finished finished = run.Wait();
    EXPECT_EQ(finished.status, 128 + signal.number) << signal.name;
    EXPECT_TRUE(LeavesTerminalUsable(finished.output))
        << signal.name << ": the terminal is left with: " << Visible(finished.output);
    EXPECT_TRUE(finished.settings_kept) << signal.name << ": the terminal stays in raw mode";
  }
}

// Opens the file and holds a write lock on all of it, as a run holds a temporary it makes.
// The caller closes the descriptor.
int HoldLocked(const fs::path& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0) << path;
  return fd;
}

// Plants a file and returns its path relative to the drive.
std::string Plant(const TestSystem& system, const fs::path& folder, const std::string& name) {
  demo::WriteHostFile(folder / name, "not the program's own: " + name);
  return fs::relative(folder / name, system.drive()).string();
}

TEST(KillTest, KilledRunIsCompletedByTheNextRunWhichRemovesOnlyItsStaleTemporaries) {
  const Reference reference = MakeReference();
  ASSERT_FALSE(::testing::Test::HasFailure());
  const std::vector<int> delays = SpreadDelays(reference.duration_ms, kKillDelays);
  int left_temporaries = 0;
  int runs_leaving_temporaries = 0;
  for (int delay : delays) {
    TestSystem system;
    BuildLargeFixture(system, kAreas, kEntries, kNewFiles);
    const Finished killed = RunAndSignal(system, Output::kPipe, SIGKILL, delay);
    const std::string what = "SIGKILL after " + std::to_string(delay) + " ms";
    EXPECT_TRUE(killed.status == 0 || killed.status == 128 + SIGKILL) << what;
    const Snapshot after_kill = TakeSnapshot(system.drive());
    for (const std::string& problem : FilesNeitherOldNorNew(
             reference.old_files, reference.new_files, WithoutTemporaries(after_kill))) {
      ADD_FAILURE() << what << ": " << problem;
    }
    for (const std::string& problem : LostDescriptions(system, reference.listed)) {
      ADD_FAILURE() << what << ": " << problem;
    }
    const std::string own_prefix = ".varnock-tmp." + std::to_string(killed.pid) + ".";
    const std::vector<std::string> temporaries = Temporaries(after_kill);
    for (const std::string& path : temporaries) {
      EXPECT_TRUE(fs::path(path).filename().string().starts_with(own_prefix))
          << what << ": " << path << " is not of the killed run";
    }
    left_temporaries += static_cast<int>(temporaries.size());
    runs_leaving_temporaries += temporaries.empty() ? 0 : 1;

    // Decoys in each kind of folder the next run writes to: names like the program's temporaries
    // that are not, and a temporary that a run still makes (held open with a lock by this one).
    std::vector<std::string> decoys;
    std::vector<int> held;
    const std::string alive = ".varnock-tmp." + std::to_string(getpid()) + ".0";
    for (const fs::path& folder :
         {system.robodata(), system.AreaFolder("a01"), system.AreaFolder("a29")}) {
      for (const std::string& name : {std::string(".varnock-tmpx"), std::string("VARNOCK.TMP"),
                                      std::string(".varnock-tmp.12.x"), alive}) {
        decoys.push_back(Plant(system, folder, name));
      }
      held.push_back(HoldLocked(folder / alive));
    }
    // And a stale temporary of the killed process where the next run surely replaces a file.
    demo::WriteHostFile(system.robodata() / (own_prefix + "999"), "stale");
    const Snapshot planted = TakeSnapshot(system.drive());

    const e2e::RunResult next = system.Run({"ALL", "/W"});
    for (const int fd : held) close(fd);
    ASSERT_EQ(next.status, 0) << what << ": the next run\n" << next.output;
    Snapshot now = TakeSnapshot(system.drive());
    for (const std::string& decoy : decoys) {
      const auto found = now.find(decoy);
      if (found == now.end()) {
        ADD_FAILURE() << what << ": the next run removed " << decoy;
        continue;
      }
      EXPECT_EQ(found->second, planted.at(decoy)) << what << ": the next run changed " << decoy;
      now.erase(found);
    }
    for (const std::string& path : Temporaries(now)) {
      ADD_FAILURE() << what << ": the next run left the stale temporary " << path;
    }
    EXPECT_TRUE(now == reference.new_files) << what << ": the next run did not complete the work";
    for (const std::string& problem :
         FilesNeitherOldNorNew(reference.new_files, reference.new_files, now)) {
      ADD_FAILURE() << what << ": after the next run " << problem;
    }
    if (::testing::Test::HasFailure()) return;
  }
  std::cout << "SIGKILL: clean run " << reference.duration_ms << " ms; delays "
            << DelaysText(delays) << "; " << runs_leaving_temporaries << " runs left "
            << left_temporaries << " temporary files\n";
}

// A run with --backup ended by a signal at any point leaves a backup whose undo gives back every
// file as it was before the run (the temporaries that SIGKILL leaves aside: the next run removes
// them).
class BackupSignalTest : public ::testing::TestWithParam<HandledSignal> {};

TEST_P(BackupSignalTest, InterruptedRunIsUndoneWhereverItStopped) {
  const Reference reference = MakeReference();
  ASSERT_FALSE(::testing::Test::HasFailure());
  const std::vector<int> delays = SpreadDelays(reference.duration_ms, kKillDelays);
  int undone = 0;
  for (const int delay : delays) {
    TestSystem system;
    BuildLargeFixture(system, kAreas, kEntries, kNewFiles);
    const fs::path backups = system.drive().parent_path() / "backups";
    const Finished stopped = RunAndSignal(system, Output::kPipe, GetParam().number, delay,
                                          {"--backup", backups.string()});
    const std::string what = std::string(GetParam().name) + " after " + std::to_string(delay) +
                             " ms (status " + std::to_string(stopped.status) + ")";
    // A run folder is made under a hidden name and given its own once its manifest is on the
    // disk: a run ended while its backup starts leaves the hidden one, which is no run (it had
    // changed nothing yet), and only runs are undone.
    std::vector<std::string> runs;
    if (fs::exists(backups)) {
      for (const auto& entry : fs::directory_iterator(backups)) {
        if (entry.path().filename().string().starts_with('.')) continue;
        runs.push_back(entry.path().string());
      }
    }
    ASSERT_LE(runs.size(), 1u) << what;
    if (!runs.empty()) {
      e2e::RunOptions options;
      options.capture_errors = true;
      const e2e::RunResult undo = system.Run({"--undo", runs[0]}, {}, options);
      EXPECT_EQ(undo.status, 0) << what << ": " << undo.errors;
      ++undone;
    }
    const Snapshot now = WithoutTemporaries(TakeSnapshot(system.drive()));
    EXPECT_TRUE(now == reference.old_files) << what << ": not every file is as before the run";
    if (::testing::Test::HasFailure()) return;
  }
  std::cout << GetParam().name << " with --backup: delays " << DelaysText(delays) << "; " << undone
            << " runs undone\n";
}

INSTANTIATE_TEST_SUITE_P(Signals, BackupSignalTest,
                         ::testing::Values(HandledSignal{"SIGTERM", SIGTERM},
                                           HandledSignal{"SIGKILL", SIGKILL}),
                         [](const ::testing::TestParamInfo<HandledSignal>& signal) {
                           return std::string(signal.param.name);
                         });

}  // namespace
}  // namespace varnock::fault
