// Attacks on the folders that varnock-inspect writes its output in, made as a hostile local user
// would: the attacker is a forked child that takes uid 65534 (setresuid) and plants links, folders
// and files where root's run writes (plan --output-dir DIR, files --output FILE), aimed at "system
// files" that are root-owned decoys in the test's temporary folder. Whatever the attacker does and
// whenever, no file outside the output folder is created, changed or re-moded; a run either
// completes with its files where it was told, or refuses. Each race is bounded in tries and time.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "inspect/inspect_fixture.h"

namespace varnock::inspect {
namespace {

namespace fs = std::filesystem;
using testing::AreaRecordBytes;
using testing::EntryBytes;
using testing::FolderSnapshot;
using testing::Join;
using testing::PackedDate;
using testing::RunInspectProcess;
using testing::RunResult;
using testing::Snapshot;
using testing::Text;
using testing::WriteFile;

constexpr uid_t kAttacker = 65534;  // nobody
constexpr int kMostTries = 24;
constexpr auto kMostTime = std::chrono::seconds(8);

// The attacker: a child process that drops to uid and gid 65534 and runs `attack` until it
// returns or the test stops it. Started by Start, stopped (killed, waited for) by Stop or at the
// end of its scope.
class Attacker {
 public:
  Attacker() = default;
  Attacker(const Attacker&) = delete;
  Attacker& operator=(const Attacker&) = delete;
  ~Attacker() { Stop(); }

  void Start(const std::function<void()>& attack) {
    Stop();
    pid_ = fork();
    if (pid_ != 0) return;
    if (setgroups(0, nullptr) != 0 || setresgid(kAttacker, kAttacker, kAttacker) != 0 ||
        setresuid(kAttacker, kAttacker, kAttacker) != 0 || geteuid() != kAttacker) {
      _exit(3);
    }
    attack();
    _exit(0);
  }

  // Runs `attack` to its end as the attacker; its exit status (0: it ran as the attacker).
  int RunToEnd(const std::function<void()>& attack) {
    Start(attack);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

class OutputAttackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the attacks need root, to take another uid";
    // The attacker may pass through the test's folder, and write in shared/ (like /tmp) and in
    // web/ (its own folder, that a web server serves), nowhere else.
    fs::permissions(root_.path(), fs::perms(0755));
    fs::create_directories(Shared());
    fs::permissions(Shared(), fs::perms(01777));
    fs::create_directories(Web());
    ASSERT_EQ(chown(Web().c_str(), kAttacker, kAttacker), 0);

    // A system whose plan changes the file base and writes a new FILES.BBS (/W).
    WriteFile(Drive() / "BBS" / "RoboData" / "FileBase.Dat",
              AreaRecordBytes("Main", "C:\\FILES\\MAIN\\", "MAIN", 0));
    WriteFile(Drive() / "BBS" / "RoboData" / "MAIN.FBS",
              Join({EntryBytes("ABC.ZIP", PackedDate(2024, 3, 5), 10240, 5, "Test file"),
                    EntryBytes("NEW.ZIP", PackedDate(2024, 3, 6), 1, 0, "Another")}));
    WriteFile(Drive() / "files" / "main" / "abc.zip", Text("x"));
    WriteFile(Drive() / "files" / "main" / "new.zip", Text("yy"));

    // The decoys: root's files under every name the outputs take, and an empty root folder.
    for (const char* name : {"C/BBS/RoboData/MAIN.FBS", "C/files/main/FILES.BBS", "files.txt"}) {
      WriteFile(Decoys() / name, Text(std::string("root's own ") + name + "\n"));
      fs::permissions(Decoys() / name, fs::perms(0600));
    }
    fs::create_directories(Decoys() / "empty");
    decoys_ = Snapshot(Decoys());
    system_ = Snapshot(Drive());
  }

  fs::path Drive() const { return root_.path() / "c"; }
  fs::path Decoys() const { return root_.path() / "decoys"; }
  fs::path Shared() const { return root_.path() / "shared"; }
  fs::path Web() const { return root_.path() / "web"; }

  RunResult Run(const std::vector<std::string>& arguments) const {
    return RunInspectProcess(arguments,
                             {"ROBOFX=C:\\BBS", "VARNOCK_DRIVE_C=" + Drive().string(), "TZ=UTC0"});
  }

  // Nothing outside the output folders changed, and nothing new is in the test's folder but them.
  void ExpectNothingOutsideChanged(const std::string& what) const {
    EXPECT_EQ(Snapshot(Decoys()), decoys_) << what << ": a decoy was changed, made or re-moded";
    EXPECT_EQ(Snapshot(Drive()), system_) << what << ": the system was changed";
    std::vector<std::string> top;
    for (const auto& entry : fs::directory_iterator(root_.path())) {
      top.push_back(entry.path().filename().string());
    }
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"c", "decoys", "shared", "web"})) << what;
  }

  testing::TempFolder root_;
  FolderSnapshot decoys_;
  FolderSnapshot system_;
};

// The attacker's symbolic link at `link`, leading to `target`. A name that is taken (by the run, or
// by the attacker's last try) is no failure of the test: the attack goes on.
void PlantLink(const fs::path& target, const fs::path& link) {
  if (symlink(target.c_str(), link.c_str()) != 0) return;
}

// What the attacker does in the output folder of plan --output-dir, again and again after a delay
// that grows from try to try over the time a plan takes, so that tries plant it before the check
// that the folder is empty, between the check and the writes, and after.
struct PlanAttack {
  const char* what;
  std::function<void(const fs::path& dir, const fs::path& decoys)> plant;
};

TEST_F(OutputAttackTest, PlanOutputFolderRefusesWhatIsPlantedInIt) {
  const std::vector<PlanAttack> attacks = {
      {"a link to root's folder in place of C",
       [](const fs::path& dir, const fs::path& decoys) {
         PlantLink(decoys / "C", dir / "C");
       }},
      {"the attacker's own folders on the way, with links to root's files at the ends",
       [](const fs::path& dir, const fs::path& decoys) {
         for (const char* folder : {"C", "C/BBS", "C/BBS/RoboData", "C/files", "C/files/main"}) {
           mkdir((dir / folder).c_str(), 0777);
         }
         for (const char* name : {"C/BBS/RoboData/MAIN.FBS", "C/files/main/FILES.BBS"}) {
           PlantLink(decoys / name, dir / name);
         }
       }},
  };
  // How long a plan takes from its start: the attacker's delays spread over it.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(Run({"plan", "ALL", "/W", "--output-dir", (Shared() / "timed").string()}).status, 1);
  const auto plan_time = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  fs::remove_all(Shared() / "timed");
  for (std::size_t a = 0; a < attacks.size(); ++a) {
    const PlanAttack& attack = attacks[a];
    const auto end = std::chrono::steady_clock::now() + kMostTime;
    int completed = 0;
    int refused = 0;
    for (int attempt = 0; attempt < kMostTries && std::chrono::steady_clock::now() < end;
         ++attempt) {
      // A folder of root's that others may write in, empty when the run checks it.
      const fs::path dir = Shared() / ("plan-" + std::to_string(a) + "-" + std::to_string(attempt));
      fs::create_directory(dir);
      fs::permissions(dir, fs::perms(0777));
      const fs::path decoys = Decoys();
      Attacker attacker;
      attacker.Start([&] {
        usleep(static_cast<useconds_t>(plan_time.count() * attempt / kMostTries));
        for (int i = 0; i < 2000; ++i) {
          attack.plant(dir, decoys);
          usleep(100);
        }
      });
      const RunResult run = Run({"plan", "ALL", "/W", "--output-dir", dir.string()});
      attacker.Stop();
      const std::string what = std::string(attack.what) + ", try " + std::to_string(attempt);
      ExpectNothingOutsideChanged(what);
      if (run.status == 2) {
        ++refused;
        EXPECT_NE(run.err, "") << what;
        continue;
      }
      // A completed plan wrote its files in folders of root's own, none of them a link.
      ++completed;
      EXPECT_EQ(run.status, 1) << what << "\n" << run.err;
      for (const char* name : {"C", "C/BBS/RoboData", "C/BBS/RoboData/MAIN.FBS"}) {
        struct stat st {};
        ASSERT_EQ(lstat((dir / name).c_str(), &st), 0) << what << ": " << name;
        EXPECT_FALSE(S_ISLNK(st.st_mode)) << what << ": " << name;
        EXPECT_EQ(st.st_uid, 0u) << what << ": " << name;
      }
    }
    // Both ends of the race were met: a plant before the check refuses the folder as not empty.
    EXPECT_GT(refused, 0) << attack.what;
    std::printf("%s: %d plans completed, %d refused\n", attack.what, completed, refused);
  }
}

// The attacker makes the output folder's name before the run: a link to an empty folder of root's,
// or a folder of its own. Neither is taken, and nothing is written.
TEST_F(OutputAttackTest, PlanOutputFolderPlantedBeforeTheRunIsRefused) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& dir)> plant;
    std::string reason;
  };
  const fs::path empty = Decoys() / "empty";
  const std::vector<Case> cases = {
      {"a link to root's empty folder",
       [&](const fs::path& dir) { PlantLink(empty, dir); },
       "is a symbolic link that another user made"},
      {"the attacker's own empty folder", [](const fs::path& dir) { mkdir(dir.c_str(), 0777); },
       "belongs to another user"},
  };
  for (const Case& c : cases) {
    const fs::path dir = Shared() / "planted";
    fs::remove_all(dir);
    Attacker attacker;
    ASSERT_EQ(attacker.RunToEnd([&] { c.plant(dir); }), 0) << c.what;
    const RunResult run = Run({"plan", "ALL", "/W", "--output-dir", dir.string()});
    EXPECT_EQ(run.status, 2) << c.what;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << c.what << ": " << run.err;
    ExpectNothingOutsideChanged(c.what);
    EXPECT_TRUE(fs::is_empty(empty)) << c.what;
  }
}

// files --output in a folder the attacker owns: its name is a link to root's file, or flips between
// such a link and a file of the attacker's own while runs go on. Root's file is never written or
// re-moded; the name ends as a plain file or the attacker's link.
TEST_F(OutputAttackTest, FilesOutputIsNeverWrittenThroughAPlantedLink) {
  const fs::path output = Web() / "files.txt";
  const fs::path decoy = Decoys() / "files.txt";
  Attacker attacker;
  ASSERT_EQ(attacker.RunToEnd([&] { PlantLink(decoy, output); }), 0);
  RunResult run = Run({"files", "--output", output.string()});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("symbolic link that another user made"), std::string::npos) << run.err;
  ExpectNothingOutsideChanged("a link planted before");

  // The race: the name is swapped, by renames, between the link and a file of the attacker's.
  const auto end = std::chrono::steady_clock::now() + kMostTime;
  int completed = 0;
  for (int attempt = 0; attempt < kMostTries && std::chrono::steady_clock::now() < end; ++attempt) {
    attacker.Start([&] {
      const fs::path link = Web() / "link";
      const fs::path file = Web() / "file";
      for (int i = 0; i < 20000; ++i) {
        PlantLink(decoy, link);
        rename(link.c_str(), output.c_str());
        FILE* own = std::fopen(file.c_str(), "w");
        if (own != nullptr) std::fclose(own);
        rename(file.c_str(), output.c_str());
      }
    });
    run = Run({"files", "--output", output.string()});
    attacker.Stop();
    const std::string what = "swapped, try " + std::to_string(attempt);
    ExpectNothingOutsideChanged(what);
    if (run.status == 0) ++completed;
    EXPECT_TRUE(run.status == 0 || run.status == 2) << what << ": " << run.err;
  }
  std::printf("files --output under swaps: %d runs completed\n", completed);
}

}  // namespace
}  // namespace varnock::inspect
