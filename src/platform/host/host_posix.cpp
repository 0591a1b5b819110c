// The POSIX host: each call is the system call of the same name, EINTR retried, errors as -errno.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/host/background_threads.h"
#include "platform/host/host.h"
#include "platform/host/out_of_memory.h"

namespace varnock::platform {
namespace {

HostStat FromStat(const struct stat& st) {
  HostStat result;
  if (S_ISREG(st.st_mode)) {
    result.kind = EntryKind::kFile;
  } else if (S_ISDIR(st.st_mode)) {
    result.kind = EntryKind::kFolder;
  } else {
    result.kind = EntryKind::kOther;
  }
  result.permissions = static_cast<uint32_t>(st.st_mode & 07777);
  result.size_bytes = static_cast<int64_t>(st.st_size);
  result.mtime_seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  result.mtime_nanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
  result.ctime_seconds = static_cast<int64_t>(st.st_ctim.tv_sec);
  result.ctime_nanoseconds = static_cast<int64_t>(st.st_ctim.tv_nsec);
  result.device = static_cast<uint64_t>(st.st_dev);
  result.inode = static_cast<uint64_t>(st.st_ino);
  result.owner = static_cast<uint32_t>(st.st_uid);
  result.group = static_cast<uint32_t>(st.st_gid);
  result.links = static_cast<uint64_t>(st.st_nlink);
  return result;
}

EntryKind FromDirentType(unsigned char type) {
  switch (type) {
    case DT_REG:
      return EntryKind::kFile;
    case DT_DIR:
      return EntryKind::kFolder;
    case DT_UNKNOWN:
    case DT_LNK:
      return EntryKind::kUnknown;  // the caller stats it
    default:
      return EntryKind::kOther;
  }
}

// The result of a failed call, -errno. A call the system could not make for want of memory ends
// the process as a failed allocation does (out_of_memory.h): it is no fault of the disk for a
// caller to report.
int Failure() {
  if (errno == ENOMEM) EndOutOfMemory();
  return -errno;
}

template <typename Call>
auto Retry(Call call) {
  for (;;) {
    auto result = call();
    if (result >= 0) return static_cast<decltype(result)>(result);
    if (errno != EINTR) return static_cast<decltype(result)>(Failure());
  }
}

// The open(2) flags of a request.
int FlagsOf(const OpenRequest& request) {
  int flags = O_CLOEXEC;
  switch (request.mode) {
    case OpenMode::kRead:
      flags |= O_RDONLY;
      break;
    case OpenMode::kWrite:
      flags |= O_WRONLY;
      break;
    case OpenMode::kReadWrite:
      flags |= O_RDWR;
      break;
  }
  if (request.create) flags |= O_CREAT;
  if (request.exclusive) flags |= O_EXCL;
  if (request.truncate) flags |= O_TRUNC;
  if (request.directory) flags |= O_DIRECTORY;
  if (request.probe) flags |= O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  if (request.no_follow) flags |= O_NOFOLLOW;
  if (request.non_blocking) flags |= O_NONBLOCK;
  if (request.entry_itself) flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
  return flags;
}

// Starts the writeback of a file's data (sync_file_range, SYNC_FILE_RANGE_WRITE), which places its
// blocks and submits the I/O: on one background thread, so that the caller goes on at once. A
// queued descriptor must stay open until its start is done: Withdraw, which the host calls before
// it closes or flushes a descriptor, drops a start still queued and waits for one under way. Where
// no thread can be had (or in a child forked from this process, which has none), the start is made
// by the caller.
class WritebackQueue {
 public:
  void Start(int fd) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (StartThread()) {
        queued_.push_back(fd);
        outstanding_.fetch_add(1, std::memory_order_release);
        // The thread is woken for a few starts at a time, which it then makes one after another:
        // a wake costs the caller about what a start would.
        if (queued_.size() >= kStartsPerWake) work_.notify_one();
        return;
      }
    }
    StartNow(fd);
  }

  // Makes the start on the calling thread.
  static void StartNow(int fd) {
    // A hint: a failure is the later flush's to report.
    while (::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0 && errno == EINTR) {
    }
  }

  // Before `fd` is closed or flushed: its start is dropped, or waited for when under way.
  void Withdraw(int fd) {
    // The descriptor's owner queued it on this thread or withdrew it already: an empty queue then
    // shows as such here without the lock.
    if (outstanding_.load(std::memory_order_acquire) == 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    const auto queued = std::find(queued_.begin(), queued_.end(), fd);
    if (queued != queued_.end()) {
      queued_.erase(queued);
      outstanding_.fetch_sub(1, std::memory_order_release);
    }
    done_.wait(lock, [&] { return active_ != fd; });
  }

 private:
  static constexpr std::size_t kStartsPerWake = 16;

  // Whether the thread runs (started now when it was not). Called with the lock held.
  bool StartThread() {
    if (running_) return true;
    if (refused_) return false;
    try {
      // Deaf to the ending signals, which the run's own thread handles.
      const SignalsBlockedForNewThreads blocked;
      std::thread(&WritebackQueue::Run, this).detach();
    } catch (const std::system_error&) {
      refused_ = true;
      return false;
    }
    running_ = true;
    static WritebackQueue* const forked_from = this;
    // A forked child has no thread: the lock is taken over the fork so that the child's copy of
    // the queue is whole, and the child makes its starts itself, never waiting on the thread.
    ::pthread_atfork([] { forked_from->mutex_.lock(); }, [] { forked_from->mutex_.unlock(); },
                     [] {
                       forked_from->queued_.clear();
                       forked_from->active_ = -1;
                       forked_from->outstanding_.store(0, std::memory_order_relaxed);
                       forked_from->running_ = false;
                       forked_from->refused_ = true;
                       forked_from->mutex_.unlock();
                     });
    return true;
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return !queued_.empty(); });
      active_ = queued_.front();
      queued_.pop_front();
      lock.unlock();
      StartNow(active_);
      lock.lock();
      active_ = -1;
      outstanding_.fetch_sub(1, std::memory_order_release);
      done_.notify_all();
    }
  }

  std::mutex mutex_;              // guards what follows, but for the count's lock-free reads
  std::condition_variable work_;  // a start was queued
  std::condition_variable done_;  // a start ended
  std::deque<int> queued_;
  int active_ = -1;                          // the descriptor whose start is under way
  std::atomic<std::size_t> outstanding_{0};  // queued and under way
  bool running_ = false;
  bool refused_ = false;  // no thread to be had: the caller starts it
};

// The files of one flush thread of FlushFiles: every `step`th from `first` on.
struct FlushShare {
  std::span<const int> fds;
  std::span<int> results;
  std::size_t first = 0;
  std::size_t step = 1;
};

void* FlushShareOf(void* share_pointer) {
  const FlushShare& share = *static_cast<const FlushShare*>(share_pointer);
  for (std::size_t i = share.first; i < share.fds.size(); i += share.step) {
    share.results[i] = Retry([&] { return ::fsync(share.fds[i]); });
  }
  return nullptr;
}

// Whether syncfs reports the write errors of the file system's files (Linux 5.8 and later).
bool SyncfsReportsWriteErrors() {
  static const bool reports = [] {
    struct utsname name {};
    int major = 0;
    int minor = 0;
    if (::uname(&name) != 0 || std::sscanf(name.release, "%d.%d", &major, &minor) != 2) return false;
    return major > 5 || (major == 5 && minor >= 8);
  }();
  return reports;
}

// Whether the files are on one file system whose syncfs makes every file durable.
bool OneFileSystemThatSyncsWhole(std::span<const int> fds) {
  if (!SyncfsReportsWriteErrors()) return false;
  struct stat first {};
  if (::fstat(fds[0], &first) != 0) return false;
  for (const int fd : fds.subspan(1)) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_dev != first.st_dev) return false;
  }
  struct statfs fs {};
  if (::fstatfs(fds[0], &fs) != 0) return false;
  constexpr unsigned long kExt = 0xEF53;
  constexpr unsigned long kXfs = 0x58465342;
  constexpr unsigned long kBtrfs = 0x9123683E;
  constexpr unsigned long kTmpfs = 0x01021994;
  const auto type = static_cast<unsigned long>(fs.f_type);
  return type == kExt || type == kXfs || type == kBtrfs || type == kTmpfs;
}

// The bytes that wait to be written to any disk of the system (Dirty and Writeback of
// /proc/meminfo); -1 when it cannot be read.
int64_t SystemUnwrittenBytes() {
  const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[4096];
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return -1;
  text[got] = '\0';
  int64_t total = 0;
  for (const char* field : {"\nDirty:", "\nWriteback:"}) {
    const char* at = std::strstr(text, field);
    if (at == nullptr) return -1;
    total += std::strtoll(at + std::strlen(field), nullptr, 10) * 1024;
  }
  return total;
}

class Posix final : public Host {
 public:
  int Open(const std::string& path, const OpenRequest& request) override {
    return OpenAt(AT_FDCWD, path, request);
  }

  int OpenAt(int folder_fd, const std::string& name, const OpenRequest& request) override {
    const auto open_with = [&](int flags) {
      return Retry([&] {
        return ::openat(folder_fd, name.c_str(), flags, static_cast<mode_t>(request.permissions));
      });
    };
    const int flags = FlagsOf(request);
    if (!request.keep_access_time || access_time_refused_.load(std::memory_order_relaxed)) {
      return open_with(flags);
    }
    const int fd = open_with(flags | O_NOATIME);
    if (fd != -EPERM) return fd;
    // Only the file's owner (or a privileged process) may keep its access time: a process that
    // may not for one file mostly may not for the rest of the folder, and is not asked again.
    access_time_refused_.store(true, std::memory_order_relaxed);
    return open_with(flags);
  }

  int Close(int fd) override {
    writeback_.Withdraw(fd);
    // close is not retried on EINTR: the descriptor is gone either way on Linux.
    return ::close(fd) == 0 ? 0 : Failure();
  }

  int64_t Read(int fd, void* buffer, std::size_t bytes) override {
    return Retry([&] { return static_cast<int64_t>(::read(fd, buffer, bytes)); });
  }

  int64_t ReadAt(int fd, void* buffer, std::size_t bytes, int64_t offset) override {
    return Retry([&] { return static_cast<int64_t>(::pread(fd, buffer, bytes, offset)); });
  }

  int64_t WriteAt(int fd, const void* buffer, std::size_t bytes, int64_t offset) override {
    return Retry([&] { return static_cast<int64_t>(::pwrite(fd, buffer, bytes, offset)); });
  }

  int ReserveRoom(int fd, int64_t offset, int64_t length) override {
    return Retry([&] { return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length); });
  }

  // A cut at the file's own size gives back what ext4 keeps beyond the end; tmpfs and others give
  // it back to a hole punched there (which ext4 ignores beyond the end). Where no hole can be
  // punched, the cut is all there is.
  int ReleaseRoom(int fd, int64_t size, int64_t length) override {
    const int cut = Retry([&] { return ::ftruncate(fd, size); });
    if (cut < 0) return cut;
    const int punched = Retry(
        [&] { return ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, size, length); });
    return punched == -EOPNOTSUPP ? 0 : punched;
  }

  int Fsync(int fd) override {
    writeback_.Withdraw(fd);
    return Retry([&] { return ::fsync(fd); });
  }

  // The flushes are made by a few threads at once: the disk merges the cache flushes that arrive
  // together, so a batch of small files costs a few flushes rather than one each. The threads run
  // only the system call; nothing of the program's state is touched from them, and nothing here
  // allocates (the makers' threads call it too, and a shortage of memory is the run's thread's to
  // meet): a thread that cannot be had leaves its files to the calling thread.
  void FlushFiles(std::span<const int> fds, std::span<int> results) override {
    for (const int fd : fds) writeback_.Withdraw(fd);
    constexpr std::size_t kFlushThreads = 8;
    constexpr std::size_t kFlushStackBytes = 64 * 1024;
    const std::size_t count = std::min(fds.size(), kFlushThreads);
    FlushShare shares[kFlushThreads];
    for (std::size_t t = 0; t < count; ++t) shares[t] = FlushShare{fds, results, t, count};
    pthread_t threads[kFlushThreads];
    bool started[kFlushThreads] = {};
    if (count > 1) {
      // Deaf to the ending signals, which this thread handles.
      const SignalsBlockedForNewThreads blocked;
      pthread_attr_t attributes;
      const bool sized = pthread_attr_init(&attributes) == 0 &&
                         pthread_attr_setstacksize(&attributes, kFlushStackBytes) == 0;
      for (std::size_t t = 1; t < count; ++t) {
        started[t] = pthread_create(&threads[t], sized ? &attributes : nullptr, FlushShareOf,
                                    &shares[t]) == 0;
      }
      if (sized) pthread_attr_destroy(&attributes);
    }
    for (std::size_t t = 0; t < count; ++t) {
      if (t == 0 || !started[t]) FlushShareOf(&shares[t]);
    }
    for (std::size_t t = 1; t < count; ++t) {
      if (started[t]) pthread_join(threads[t], nullptr);
    }
  }

  // One syncfs for files of one file system of a kind whose syncfs writes every file's data and
  // inode and flushes the disk's cache (ext2/3/4, XFS, Btrfs; tmpfs has nothing to flush), then an
  // fsync of the last file: without a journal, ext4's syncfs writes the last inode blocks after its
  // cache flush, and that fsync's cache flush covers them. A syncfs writes what other programs
  // wrote to that file system as well: while the system holds more than kMostOthersUnwritten bytes
  // not yet written, the files are flushed one by one instead, so that the run neither waits for
  // those bytes nor hastens them. Anything else, and any failure (whose file the per-file flushes
  // then tell), is left to FlushFiles.
  void FlushNewFiles(std::span<const int> fds, std::span<int> results) override {
    constexpr int64_t kMostOthersUnwritten = 16 * 1024 * 1024;
    if (fds.size() < 2 || !OneFileSystemThatSyncsWhole(fds)) {
      FlushFiles(fds, results);
      return;
    }
    const int64_t unwritten = SystemUnwrittenBytes();
    if (unwritten < 0 || unwritten > kMostOthersUnwritten) {
      FlushFiles(fds, results);
      return;
    }
    for (const int fd : fds) writeback_.Withdraw(fd);
    if (Retry([&] { return ::syncfs(fds[0]); }) < 0) {
      FlushFiles(fds, results);
      return;
    }
    // A failed fsync has told its file's write error (the descriptor's next one would not): that
    // file has its outcome, and the others are flushed one by one for theirs.
    const std::size_t last = fds.size() - 1;
    results[last] = Retry([&] { return ::fsync(fds[last]); });
    if (results[last] < 0) {
      FlushFiles(fds.first(last), results.first(last));
      return;
    }
    std::fill(results.begin(), results.begin() + static_cast<std::ptrdiff_t>(last), 0);
  }

  int StartWriteback(int fd) override {
    writeback_.Start(fd);
    return 0;
  }

  int StartWritebackHere(int fd) override {
    WritebackQueue::StartNow(fd);
    return 0;
  }

  int Fstat(int fd, HostStat& result) override {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Failure();
    result = FromStat(st);
    result.symbolic_link = S_ISLNK(st.st_mode);  // a link open as itself (O_PATH)
    return 0;
  }

  int Stat(const std::string& path, HostStat& result) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Failure();
    result = FromStat(st);
    return 0;
  }

  int StatAt(int folder_fd, const std::string& name, HostStat& result) override {
    struct stat st {};
    if (::fstatat(folder_fd, name.c_str(), &st, 0) != 0) return -errno;
    result = FromStat(st);
    return 0;
  }

  int Lstat(const std::string& path, HostStat& result) override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return -errno;
    result = FromStat(st);
    result.symbolic_link = S_ISLNK(st.st_mode);
    return 0;
  }

  int ReadLink(const std::string& path, std::string& text) override {
    return ReadLinkAt(AT_FDCWD, path, text);
  }

  int LstatAt(int folder_fd, const std::string& name, HostStat& result) override {
    struct stat st {};
    if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -errno;
    result = FromStat(st);
    result.symbolic_link = S_ISLNK(st.st_mode);
    return 0;
  }

  int ReadLinkAt(int fd, const std::string& name, std::string& text) override {
    std::string buffer(256, '\0');
    for (;;) {
      const ssize_t got = ::readlinkat(fd, name.c_str(), buffer.data(), buffer.size());
      if (got < 0) return -errno;
      if (static_cast<std::size_t>(got) < buffer.size()) {
        buffer.resize(static_cast<std::size_t>(got));
        text = std::move(buffer);
        return 0;
      }
      buffer.resize(buffer.size() * 2);  // possibly cut: ask again with more room
    }
  }

  int Rename(const std::string& from, const std::string& to) override {
    return RenameAt(AT_FDCWD, from, AT_FDCWD, to);
  }

  int RenameAt(int from_folder_fd, const std::string& from, int to_folder_fd,
               const std::string& to) override {
    return ::renameat(from_folder_fd, from.c_str(), to_folder_fd, to.c_str()) == 0 ? 0 : Failure();
  }

  int UnlinkAt(int folder_fd, const std::string& name) override {
    return ::unlinkat(folder_fd, name.c_str(), 0) == 0 ? 0 : Failure();
  }

  int MakeFolderAt(int folder_fd, const std::string& name, uint32_t permissions) override {
    return ::mkdirat(folder_fd, name.c_str(), static_cast<mode_t>(permissions)) == 0 ? 0
                                                                                     : Failure();
  }

  int RemoveFolderAt(int folder_fd, const std::string& name) override {
    return ::unlinkat(folder_fd, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : Failure();
  }

  int CreateUnnamed(const std::string& folder, uint32_t permissions) override {
    return CreateUnnamedIn(AT_FDCWD, folder.c_str(), permissions);
  }

  int CreateUnnamedAt(int folder_fd, uint32_t permissions) override {
    return CreateUnnamedIn(folder_fd, ".", permissions);
  }

  int MayWriteFolder(const std::string& folder) override {
    return Retry([&] { return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS); });
  }

  int LinkUnnamed(int fd, const std::string& path) override {
    return LinkUnnamedAt(fd, AT_FDCWD, path);
  }

  int LinkUnnamedAt(int fd, int folder_fd, const std::string& name) override {
    // Straight from the descriptor where the process may (it needs CAP_DAC_READ_SEARCH, which
    // root has; without it the call fails with ENOENT): that spares the walk through /proc.
    if (!empty_path_refused_.load(std::memory_order_relaxed)) {
      if (::linkat(fd, "", folder_fd, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
      if (errno != ENOENT) return Failure();
    }
    const std::string entry = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, entry.c_str(), folder_fd, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      return Failure();
    }
    // The way through /proc works where the direct one did not: the direct one is refused.
    empty_path_refused_.store(true, std::memory_order_relaxed);
    return 0;
  }

  int Unlink(const std::string& path) override { return UnlinkAt(AT_FDCWD, path); }

  int Chmod(const std::string& path, uint32_t permissions) override {
    return ::chmod(path.c_str(), static_cast<mode_t>(permissions)) == 0 ? 0 : Failure();
  }

  int Fchmod(int fd, uint32_t permissions) override {
    return Retry([&] { return ::fchmod(fd, static_cast<mode_t>(permissions)); });
  }

  int Fchown(int fd, uint32_t owner, uint32_t group) override {
    return Retry(
        [&] { return ::fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(group)); });
  }

  int ListFolder(const std::string& path, std::vector<HostEntry>& entries) override {
    entries.clear();
    return VisitFolder(path, [&](std::string_view name, EntryKind kind) {
      entries.push_back(HostEntry{std::string(name), kind});
    });
  }

  int ListFolderAt(int folder_fd, std::vector<HostEntry>& entries) override {
    entries.clear();
    return VisitFolderAt(folder_fd, [&](std::string_view name, EntryKind kind) {
      entries.push_back(HostEntry{std::string(name), kind});
    });
  }

  int VisitFolder(const std::string& path, const FolderVisitor& visit) override {
    return VisitOpened(::opendir(path.c_str()), visit);
  }

  // A descriptor of its own for the listing (closedir closes it), read from the folder's start:
  // the caller's stays open and unmoved.
  int VisitFolderAt(int folder_fd, const FolderVisitor& visit) override {
    const int own =
        Retry([&] { return ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (own < 0) return own;
    DIR* folder = ::fdopendir(own);
    if (folder == nullptr) {
      const int failure = Failure();
      ::close(own);
      return failure;
    }
    return VisitOpened(folder, visit);
  }

  int VisitOpened(DIR* folder, const FolderVisitor& visit) {
    if (folder == nullptr) return Failure();
    for (;;) {
      errno = 0;
      const struct dirent* entry = ::readdir(folder);
      if (entry == nullptr) break;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      visit(name, FromDirentType(entry->d_type));
    }
    const int read_error = errno;
    ::closedir(folder);
    if (read_error == ENOMEM) EndOutOfMemory();
    return read_error == 0 ? 0 : -read_error;
  }

  int SetLock(int fd, bool write_lock, int64_t start, int64_t length) override {
    struct flock lock {};
    lock.l_type = write_lock ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return Retry([&] { return ::fcntl(fd, F_OFD_SETLK, &lock); });
  }

  int TestLock(int fd, bool write_lock, int64_t start, int64_t length, bool& conflict) override {
    struct flock lock {};
    lock.l_type = write_lock ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    const int result = Retry([&] { return ::fcntl(fd, F_OFD_GETLK, &lock); });
    if (result < 0) return result;
    conflict = lock.l_type != F_UNLCK;
    return 0;
  }

  bool ProcessExists(int pid) override {
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
  }

  // Asked once per process: a forked child asks again (every temporary's name holds it).
  int ProcessId() override { return ThisProcessId(); }

  // The program never changes its ids: they are asked once, not for every file it makes.
  uint32_t UserId() override { return user_id_; }

  uint32_t GroupId() override { return group_id_; }

  // Each call is the system call alone, on the caller's own buffers; the flag below is atomic and
  // the writeback queue guards itself.
  bool TakesCallsFromThreads() const override { return true; }

 private:
  // An unnamed file is named by linking its /proc/self/fd entry; without /proc none is made, so
  // that one made is never left without a way to its name.
  static int CreateUnnamedIn(int folder_fd, const char* folder, uint32_t permissions) {
    static const bool can_link = ::access("/proc/self/fd", X_OK) == 0;
    if (!can_link) return -EOPNOTSUPP;
    return Retry([&] {
      return ::openat(folder_fd, folder, O_TMPFILE | O_WRONLY | O_CLOEXEC,
                      static_cast<mode_t>(permissions));
    });
  }

  // A link straight from a descriptor (AT_EMPTY_PATH) was refused: links go through /proc.
  std::atomic<bool> empty_path_refused_{false};
  // An open that asked to keep the access time got EPERM (set by whichever thread met it first).
  std::atomic<bool> access_time_refused_{false};
  WritebackQueue writeback_;
  const uint32_t user_id_ = static_cast<uint32_t>(::geteuid());
  const uint32_t group_id_ = static_cast<uint32_t>(::getegid());
};

Host* installed = nullptr;

}  // namespace

void Host::FlushFiles(std::span<const int> fds, std::span<int> results) {
  for (std::size_t i = 0; i < fds.size(); ++i) results[i] = Fsync(fds[i]);
}

void Host::FlushNewFiles(std::span<const int> fds, std::span<int> results) {
  FlushFiles(fds, results);
}

int Host::ReserveRoom(int fd, int64_t offset, int64_t length) {
  (void)fd;
  (void)offset;
  (void)length;
  return -EOPNOTSUPP;
}

int Host::ReleaseRoom(int fd, int64_t size, int64_t length) {
  (void)fd;
  (void)size;
  (void)length;
  return 0;
}

int Host::CreateUnnamed(const std::string& folder, uint32_t permissions) {
  (void)folder;
  (void)permissions;
  return -EOPNOTSUPP;
}

int Host::MayWriteFolder(const std::string& folder) {
  (void)folder;
  return 0;
}

int Host::LinkUnnamed(int fd, const std::string& path) {
  (void)fd;
  (void)path;
  return -EOPNOTSUPP;
}

int Host::CreateUnnamedAt(int folder_fd, uint32_t permissions) {
  (void)folder_fd;
  (void)permissions;
  return -EOPNOTSUPP;
}

int Host::MakeFolderAt(int folder_fd, const std::string& name, uint32_t permissions) {
  (void)folder_fd;
  (void)name;
  (void)permissions;
  return -EOPNOTSUPP;
}

int Host::RemoveFolderAt(int folder_fd, const std::string& name) {
  (void)folder_fd;
  (void)name;
  return -EOPNOTSUPP;
}

int Host::LinkUnnamedAt(int fd, int folder_fd, const std::string& name) {
  (void)fd;
  (void)folder_fd;
  (void)name;
  return -EOPNOTSUPP;
}

int Host::VisitFolderAt(int folder_fd, const FolderVisitor& visit) {
  std::vector<HostEntry> entries;
  const int result = ListFolderAt(folder_fd, entries);
  if (result < 0) return result;
  for (const HostEntry& entry : entries) visit(entry.name, entry.kind);
  return 0;
}

int Host::StartWriteback(int fd) {
  (void)fd;
  return 0;
}

int Host::StartWritebackHere(int fd) {
  return StartWriteback(fd);
}

int Host::VisitFolder(const std::string& path, const FolderVisitor& visit) {
  std::vector<HostEntry> entries;
  const int result = ListFolder(path, entries);
  if (result < 0) return result;
  for (const HostEntry& entry : entries) visit(entry.name, entry.kind);
  return 0;
}

Host& PosixHost() {
  // Never destroyed: files still open when the process ends (a report's exit during a write) are
  // closed by destructors that run after those of function statics, and must find it alive.
  static Posix* posix = new Posix;
  return *posix;
}

Host& CurrentHost() {
  return installed != nullptr ? *installed : PosixHost();
}

Host* InstallHost(Host* host) {
  Host* previous = installed;
  installed = host;
  return previous;
}

}  // namespace varnock::platform
