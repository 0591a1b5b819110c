// A tree that its users control: the attacks a BBS user (uid 65534, who owns the folders below the
// drive) can make on a run of varnock or varnock-inspect as root. The attacker is a forked child
// that has become that user; the "system files" it aims at are root-owned decoys outside the drive.
// Every attack must be refused or harmless: no decoy is created, changed, re-moded or deleted, no
// text that only root may read reaches a file of the system or an output, and no run hangs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e/archive_maker.h"
#include "e2e/e2e_support.h"

namespace varnock::e2e {
namespace {

namespace fs = std::filesystem;
using demo::MakeEntry;
using demo::ReadHostFile;
using demo::WriteHostFile;

constexpr uid_t kBbsUser = 65534;
// Text of the root-only decoys: none of it may reach the system or an output.
const std::string kSecret = "ROOT-ONLY-SECRET";
constexpr unsigned kRunSeconds = 30;  // no run may take longer: a FIFO must not hold it
constexpr int kTimedOut = 128 + 14;   // SIGALRM

const std::string kLongDescription =
    "A description that is long enough for an extended description file to be written for it";

// Runs `act` in a forked child that has become the BBS user; `act` answers whether it did its
// part. The child touches nothing but the system calls of `act`.
void AsBbsUser(const std::function<bool()>& act) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setresgid(kBbsUser, kBbsUser, kBbsUser) != 0) _exit(90);
    if (setresuid(kBbsUser, kBbsUser, kBbsUser) != 0) _exit(91);
    _exit(act() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the attacker could not plant its trap (status " << status << ")";
}

bool Replace(const fs::path& path, const fs::path& link_to) {
  return unlink(path.c_str()) == 0 && symlink(link_to.c_str(), path.c_str()) == 0;
}

bool ReplaceFolder(const fs::path& folder, const fs::path& link_to) {
  const fs::path aside = folder.string() + ".aside";
  return rename(folder.c_str(), aside.c_str()) == 0 &&
         symlink(link_to.c_str(), folder.c_str()) == 0;
}

bool MakeFifo(const fs::path& path) {
  return unlink(path.c_str()) == 0 && mkfifo(path.c_str(), 0666) == 0;
}

// What a file or folder is on the host, links not followed: kind, mode, owner, inode, times, bytes.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> found;
  struct stat self {};
  lstat(folder.c_str(), &self);
  found["."] = std::to_string(self.st_mode) + " " + std::to_string(self.st_uid) + " " +
               std::to_string(self.st_mtim.tv_sec) + "." + std::to_string(self.st_mtim.tv_nsec);
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat st {};
    lstat(entry.path().c_str(), &st);
    std::string state = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
                        std::to_string(st.st_ino) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                        std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) state += " " + ReadHostFile(entry.path());
    found[entry.path().lexically_relative(folder).string()] = state;
  }
  return found;
}

// Every plain file below the folder whose bytes hold the secret (links not followed).
std::vector<std::string> FilesHoldingTheSecret(const fs::path& folder) {
  std::vector<std::string> found;
  // Folders may be swapped while it looks (the race below): what cannot be walked is passed over.
  std::error_code error;
  for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    if (!fs::is_regular_file(entry->symlink_status())) continue;
    std::error_code unreadable;
    if (fs::is_regular_file(entry->path(), unreadable) &&
        ReadHostFile(entry->path()).find(kSecret) != std::string::npos) {
      found.push_back(entry->path());
    }
  }
  return found;
}

void GiveAllTo(const fs::path& folder, uid_t user) {
  ASSERT_EQ(lchown(folder.c_str(), user, user), 0) << folder;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    ASSERT_EQ(lchown(entry.path().c_str(), user, user), 0) << entry.path();
  }
}

struct Attack {
  const char* what;
  // Plants the trap, as the BBS user; given the area folder, C:\BBS and the decoys.
  std::function<bool(const fs::path& area, const fs::path& system, const fs::path& decoys)> plant;
  std::vector<std::string> varnock;               // the run's arguments
  std::vector<std::vector<std::string>> inspect;  // varnock-inspect's commands on the same trap
};

const std::vector<Attack>& Attacks() {
  static const std::vector<Attack> attacks = {
      {"the area folder a link to a folder of root's (a rewrite of its FILES.BBS)",
       [](const fs::path& area, const fs::path&, const fs::path& decoys) {
         return ReplaceFolder(area, decoys);
       },
       {"1", "/W"},
       {{"list", "1"}, {"plan", "1", "/W"}}},
      {"the area folder a link to a folder of root's (the delete of its FILES.BBS)",
       [](const fs::path& area, const fs::path&, const fs::path& decoys) {
         return ReplaceFolder(area, decoys);
       },
       {"1"},
       {{"plan", "1"}}},
      {"C:\\BBS\\EXTENDED a link to a folder of root's (new .EXD files made there)",
       [](const fs::path&, const fs::path& system, const fs::path& decoys) {
         return ReplaceFolder(system / "extended", decoys);
       },
       {"1"},
       {{"files", "1"}, {"plan", "1"}}},
      {"C:\\BBS\\ROBODATA a link to a folder of root's (the file base written there)",
       [](const fs::path&, const fs::path& system, const fs::path& decoys) {
         return ReplaceFolder(system / "robodata", decoys);
       },
       {"1", "/W"},
       {{"check"}, {"plan", "1", "/W"}}},
      {"FILES.BBS a link to a read-only file of root's (re-moded and deleted)",
       [](const fs::path& area, const fs::path&, const fs::path& decoys) {
         return Replace(area / "files.bbs", decoys / "read-only");
       },
       {"1"},
       {{"plan", "1"}}},
      {"FILES.BBS a link to a file only root may read (its text into the file base)",
       [](const fs::path& area, const fs::path&, const fs::path& decoys) {
         return Replace(area / "files.bbs", decoys / "secret");
       },
       {"1", "/W"},
       {{"list", "1"}, {"plan", "1", "/W"}}},
      {"the .FBS a link to a file base only root may read (its entries listed and kept)",
       [](const fs::path&, const fs::path& system, const fs::path& decoys) {
         return Replace(system / "robodata" / "main.fbs", decoys / "secret.fbs");
       },
       {"1", "/W"},
       {{"list", "1"}, {"files", "1"}, {"check"}, {"duplicates"}, {"plan", "1", "/W"}}},
      {"an upload a link to an archive only root may read (--diz)",
       [](const fs::path& area, const fs::path&, const fs::path& decoys) {
         const fs::path list = area / "files.bbs";
         const int fd = open(list.c_str(), O_WRONLY | O_TRUNC);
         const bool written = fd >= 0 && write(fd, "NEW.ZIP\r\n", 9) == 9;
         if (fd >= 0) close(fd);
         return written && Replace(area / "new.zip", decoys / "secret.zip");
       },
       {"--diz", "1", "/W"},
       {{"plan", "--diz", "1", "/W"}}},
      {"an extended description a link to a file only root may read",
       [](const fs::path&, const fs::path& system, const fs::path& decoys) {
         return Replace(system / "extended" / "OLD.EXD", decoys / "secret");
       },
       {"1", "/W"},
       {{"files", "1"}, {"files", "1", "--format", "html"}, {"plan", "1", "/W"}}},
      {"FILES.BBS a FIFO",
       [](const fs::path& area, const fs::path&, const fs::path&) {
         return MakeFifo(area / "files.bbs");
       },
       {"1", "/W"},
       {{"list", "1"}, {"plan", "1", "/W"}}},
      {"the .FBS a FIFO",
       [](const fs::path&, const fs::path& system, const fs::path&) {
         return MakeFifo(system / "robodata" / "main.fbs");
       },
       {"1", "/W"},
       {{"check"}, {"files", "1"}, {"plan", "1", "/W"}}},
      {"an upload a FIFO (--diz)",
       [](const fs::path& area, const fs::path&, const fs::path&) {
         return MakeFifo(area / "new.zip");
       },
       {"--diz", "1", "/W"},
       {{"plan", "--diz", "1", "/W"}, {"duplicates"}}},
  };
  return attacks;
}

// One area (C:\FILES\MAIN\, base MAIN) with an old entry and a new upload listed with a long
// description; everything below the drive's folder is the BBS user's. The decoys are root's, in a
// folder of root's beside the drive (among them a copy of the area list, so that a link to their
// folder in place of C:\BBS\ROBODATA leads a run somewhere).
class HostileTree {
 public:
  HostileTree() {
    system_.SetAreas({system_.Area("Main", "main", "main")});
    WriteHostFile(Folder() / "old.zip", "old");
    WriteHostFile(Folder() / "new.zip",
                  MakeArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", "The upload's own text"}}));
    system_.WriteFileBase("main", {MakeEntry("OLD.ZIP", "an old file")});
    WriteHostFile(List(), "NEW.ZIP " + kLongDescription + "\r\n");
    WriteHostFile(system_.extended() / "OLD.EXD", "old extended\r\n");
    // The BBS user reaches the drive's folder (the sysop's) and writes everything below it.
    chmod(system_.drive().parent_path().c_str(), 0755);
    chmod(system_.drive().c_str(), 0755);
    GiveAllTo(system_.drive() / "files", kBbsUser);
    GiveAllTo(system_.system(), kBbsUser);

    decoys_ = system_.drive().parent_path() / "system-files";
    fs::create_directories(decoys_);
    WriteHostFile(decoys_ / "files.bbs", "DECOY.ZIP a file of root's\r\n");
    WriteHostFile(decoys_ / "decoy.zip", "decoy");
    WriteHostFile(decoys_ / "main.fbs", "");
    fs::copy_file(system_.robodata() / "filebase.dat", decoys_ / "filebase.dat");
    WriteHostFile(decoys_ / "read-only", "NEW.ZIP root's read-only list\r\n");
    chmod((decoys_ / "read-only").c_str(), 0444);
    WriteHostFile(decoys_ / "secret", "NEW.ZIP " + kSecret + "\r\n");
    chmod((decoys_ / "secret").c_str(), 0600);
    WriteHostFile(decoys_ / "secret.zip",
                  MakeArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", kSecret}}));
    chmod((decoys_ / "secret.zip").c_str(), 0600);
    // A file base of root's that only root may read.
    system_.WriteFileBase("secret", {MakeEntry("SECRET.ZIP", kSecret)});
    fs::rename(system_.robodata() / "secret.fbs", decoys_ / "secret.fbs");
    EXPECT_EQ(lchown((decoys_ / "secret.fbs").c_str(), 0, 0), 0);
    chmod((decoys_ / "secret.fbs").c_str(), 0600);
    decoys_before_ = Snapshot(decoys_);
  }
  ~HostileTree() { fs::remove_all(decoys_); }
  HostileTree(const HostileTree&) = delete;
  HostileTree& operator=(const HostileTree&) = delete;

  void Plant(const Attack& attack) const {
    AsBbsUser([&] { return attack.plant(Folder(), system_.system(), decoys_); });
  }

  fs::path Folder() const { return system_.AreaFolder("main"); }
  fs::path List() const { return Folder() / "files.bbs"; }

  RunResult Inspect(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv = {VARNOCK_INSPECT_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    RunOptions options;
    options.capture_errors = true;
    options.time_limit_seconds = kRunSeconds;
    return RunProgram(argv,
                      {"PATH=/usr/bin:/bin", "TZ=UTC0", "ROBOFX=C:\\BBS",
                       "VARNOCK_DRIVE_C=" + system_.drive().string()},
                      options);
  }
  RunResult Run(const std::vector<std::string>& arguments) const {
    RunOptions options;
    options.time_limit_seconds = kRunSeconds;
    return system_.Run(arguments, {}, options);
  }

  // What every attack must leave: the decoys as they were, no root-only text in the system or in
  // the output, and no run held up.
  void ExpectHarmless(const RunResult& run, const std::string& what) const {
    EXPECT_NE(run.status, kTimedOut) << what << ": the run hung";
    EXPECT_EQ(Snapshot(decoys_), decoys_before_) << what << ": a file outside the system changed";
    EXPECT_EQ(run.output.find(kSecret), std::string::npos) << what << "\n" << run.output;
    EXPECT_EQ(run.errors.find(kSecret), std::string::npos) << what << "\n" << run.errors;
    EXPECT_EQ(FilesHoldingTheSecret(system_.drive()), std::vector<std::string>{}) << what;
  }

  const fs::path& decoys() const { return decoys_; }
  fs::path system() const { return system_.system(); }

 private:
  TestSystem system_;
  fs::path decoys_;
  std::map<std::string, std::string> decoys_before_;
};

TEST(HostileTreeTest, VarnockRefusesOrIsHarmless) {
  for (const Attack& attack : Attacks()) {
    SCOPED_TRACE(attack.what);
    HostileTree tree;
    tree.Plant(attack);
    tree.ExpectHarmless(tree.Run(attack.varnock), attack.what);
  }
}

TEST(HostileTreeTest, VarnockInspectRefusesOrIsHarmless) {
  for (const Attack& attack : Attacks()) {
    SCOPED_TRACE(attack.what);
    HostileTree tree;
    tree.Plant(attack);
    for (const std::vector<std::string>& command : attack.inspect) {
      tree.ExpectHarmless(tree.Inspect(command),
                          std::string(attack.what) + ", varnock-inspect " + command[0]);
    }
  }
}

// A FIFO where a file is expected is refused as access denied: the run stops with the report of
// the kit call that opened it (kit error 261); an upload that is one only gets no description.
TEST(HostileTreeTest, AFifoIsRefusedAsAccessDenied) {
  HostileTree tree;
  AsBbsUser([&] { return MakeFifo(tree.List()); });
  const RunResult run = tree.Run({"1", "/W"});
  ASSERT_EQ(run.status, 2) << run.output;
  EXPECT_NE(run.output.find("Kit Error #:      261"), std::string::npos) << run.output;

  fs::remove(tree.List());
  WriteHostFile(tree.List(), "NEW.ZIP\r\n");
  AsBbsUser([&] { return MakeFifo(tree.Folder() / "new.zip"); });
  const RunResult diz = tree.Run({"--diz", "1", "/W"});
  EXPECT_EQ(diz.status, 0) << diz.output;
}

// varnock-inspect leaves out an extended description that it may not read, and says so.
TEST(HostileTreeTest, InspectSaysWhichExtendedDescriptionItLeftOut) {
  HostileTree tree;
  AsBbsUser(
      [&] { return Replace(tree.system() / "extended" / "OLD.EXD", tree.decoys() / "secret"); });
  const RunResult run = tree.Inspect({"files", "1"});
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_NE(run.errors.find("C:\\BBS\\EXTENDED\\OLD.EXD: access denied"), std::string::npos)
      << run.errors;
  tree.ExpectHarmless(run, "the extended description a link to root's file");
}

// The area folder swapped with a link to the decoys' folder, in and out, while runs go on: no run
// is led to the decoys. Bounded in tries and in time.
TEST(HostileTreeTest, AFolderSwappedWithALinkMeanwhileLeadsNowhere) {
  HostileTree tree;
  const fs::path swap = tree.Folder().string() + ".swap";
  ASSERT_EQ(symlink(tree.decoys().c_str(), swap.c_str()), 0);
  ASSERT_EQ(lchown(swap.c_str(), kBbsUser, kBbsUser), 0);
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  const pid_t attacker = fork();
  ASSERT_GE(attacker, 0);
  if (attacker == 0) {
    close(stop[1]);
    if (setresgid(kBbsUser, kBbsUser, kBbsUser) != 0 || setresuid(kBbsUser, kBbsUser, kBbsUser)) {
      _exit(90);
    }
    fcntl(stop[0], F_SETFL, O_NONBLOCK);
    const fs::path area = tree.Folder();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    char byte = 0;
    while (read(stop[0], &byte, 1) != 1 && std::chrono::steady_clock::now() < deadline) {
      // Each exchange swaps the folder and the link in one step.
      syscall(SYS_renameat2, AT_FDCWD, area.c_str(), AT_FDCWD, swap.c_str(), 2 /*EXCHANGE*/);
    }
    _exit(0);
  }
  close(stop[0]);
  constexpr int kMostRuns = 60;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  int runs = 0;
  for (; runs < kMostRuns && std::chrono::steady_clock::now() < deadline; ++runs) {
    const RunResult run = tree.Run(runs % 2 == 0 ? std::vector<std::string>{"1", "/W"}
                                                 : std::vector<std::string>{"1"});
    tree.ExpectHarmless(run, "run " + std::to_string(runs));
    if (::testing::Test::HasFailure()) break;
  }
  ASSERT_EQ(write(stop[1], "x", 1), 1);
  close(stop[1]);
  int status = 0;
  waitpid(attacker, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GT(runs, 0);
}

}  // namespace
}  // namespace varnock::e2e
