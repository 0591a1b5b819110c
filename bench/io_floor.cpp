// varnock-bench-floor: the I/O that maintaining every area of a system cannot avoid, done as
// directly as the host allows, as the floor that the benchmark measures `varnock ALL /W` against.
//
//   ROBOFX=C:\BBS VARNOCK_DRIVE_C=/srv/bbs/c varnock-bench-floor
//
// It takes the system directory and drive mappings from the same environment as the program. Each
// folder is listed once (names are matched without regard to case, so a listing is the cheapest way
// to find them); then for each area: read the .Fbs and FILES.BBS whole, stat each entry's file and
// each new listed file once, write each extended description that is due, the new .Fbs and the new
// FILES.BBS (unless the area keeps its own). Every file written goes to a temporary file that is
// fsynced and renamed over its target, and the folder is fsynced after the rename, as the program's
// saves do; the extended descriptions of an area are flushed together (from a few threads, up to
// 200 at a time) and put in place before its .Fbs is written, with one fsync of their folder, as
// the program's import does (made without a name and linked into place where the file system can).
// The records and lines written are the real ones, so the byte counts are the same; the parsing is
// only what finding the names and descriptions needs.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bench_records.h"

namespace varnock::bench {
namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path) {
  std::fprintf(stderr, "varnock-bench-floor: %s %s: %s\n", what.c_str(), path.c_str(),
               std::strerror(errno));
  std::exit(1);
}

// RAII file descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) close(fd_);
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

struct HostEntry {
  std::string name;
  bool is_folder = false;
};

// One folder's names by their upper-case form. When two host names differ only in case, the one
// that sorts first by its bytes answers, as the program's lookup does for a name matching neither.
using Listing = std::unordered_map<std::string, HostEntry>;

Listing ListFolder(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) Fail("cannot list", path);
  Listing listing;
  while (const dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      is_folder = fstatat(dirfd(dir), entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
    }
    auto [it, added] =
        listing.try_emplace(UpperAscii(name), HostEntry{std::string(name), is_folder});
    if (!added && name < it->second.name) it->second = HostEntry{std::string(name), is_folder};
  }
  closedir(dir);
  return listing;
}

// Host paths for DOS paths: "X:" from VARNOCK_DRIVE_X, each component found in its parent's
// listing. Listings of the folders above the areas are kept, so each is read once in the whole run.
class HostPaths {
 public:
  std::optional<std::string> Resolve(std::string_view dos_path) {
    std::string host;
    if (dos_path.size() >= 2 && dos_path[1] == ':') {
      char letter = UpperAscii(dos_path.substr(0, 1))[0];
      const char* mapped = std::getenv((std::string("VARNOCK_DRIVE_") + letter).c_str());
      if (mapped == nullptr) return std::nullopt;
      host = mapped;
      dos_path.remove_prefix(2);
    } else if (!dos_path.empty() && (dos_path[0] == '\\' || dos_path[0] == '/')) {
      host = "/";
    } else {
      host = ".";
    }
    while (!dos_path.empty()) {
      std::size_t end = dos_path.find_first_of("\\/");
      std::string_view component = dos_path.substr(0, end);
      dos_path.remove_prefix(end == std::string_view::npos ? dos_path.size() : end + 1);
      if (component.empty()) continue;
      const Listing& listing = Get(host);
      auto found = listing.find(UpperAscii(component));
      if (found == listing.end()) return std::nullopt;
      host += (host.back() == '/' ? "" : "/") + found->second.name;
    }
    return host;
  }

  const Listing& Get(const std::string& host_folder) {
    auto it = cache_.find(host_folder);
    if (it == cache_.end()) it = cache_.emplace(host_folder, ListFolder(host_folder)).first;
    return it->second;
  }

 private:
  std::unordered_map<std::string, Listing> cache_;
};

std::string ReadWhole(int folder_fd, const std::string& name, const std::string& shown) {
  Fd fd(openat(folder_fd, name.c_str(), O_RDONLY));
  if (fd.get() < 0) Fail("cannot open", shown);
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) Fail("cannot stat", shown);
  std::string data(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = read(fd.get(), data.data() + done, data.size() - done);
    if (n < 0) Fail("cannot read", shown);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  data.resize(done);
  return data;
}

// Temporary file, fsync, rename over the target, fsync of the folder: a crash leaves old or new.
// A file whose old content (`old`, when it existed) is the new one is left alone, as Varnock
// leaves it.
void WriteAtomically(int folder_fd, const std::string& name, std::string_view data,
                     const std::string& shown, const std::string* old = nullptr) {
  if (old != nullptr && *old == data) return;
  std::string temporary = "." + name + ".floor-tmp";
  {
    Fd fd(openat(folder_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    if (fd.get() < 0) Fail("cannot create", shown);
    std::size_t done = 0;
    while (done < data.size()) {
      ssize_t n = write(fd.get(), data.data() + done, data.size() - done);
      if (n < 0) Fail("cannot write", shown);
      done += static_cast<std::size_t>(n);
    }
    if (fsync(fd.get()) != 0) Fail("cannot flush", shown);
  }
  if (renameat(folder_fd, temporary.c_str(), folder_fd, name.c_str()) != 0)
    Fail("cannot rename", shown);
  if (fsync(folder_fd) != 0) Fail("cannot flush folder of", shown);
}

// The extended descriptions of an area: each written to its temporary with its writeback started,
// then all flushed at once from a few threads, renamed in order, and their folder fsynced once.
class ExtendedBatch {
 public:
  static constexpr std::size_t kMaxWaiting = 200;
  explicit ExtendedBatch(int folder_fd, std::string folder)
      : folder_fd_(folder_fd), folder_(std::move(folder)) {}
  ~ExtendedBatch() { Complete(); }

  void Add(const std::string& name, std::string_view data) {
    // Without a name where the file system can (linked into place at the end), as the program
    // makes them; else a named temporary.
    std::string temporary;
    int fd = openat(folder_fd_, ".", O_TMPFILE | O_WRONLY, 0644);
    if (fd < 0) {
      temporary = "." + name + ".floor-tmp";
      fd = openat(folder_fd_, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (fd < 0) Fail("cannot create", folder_ + "/" + name);
    std::size_t done = 0;
    while (done < data.size()) {
      ssize_t n = write(fd, data.data() + done, data.size() - done);
      if (n < 0) Fail("cannot write", folder_ + "/" + name);
      done += static_cast<std::size_t>(n);
    }
    sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    waiting_.push_back({fd, name, std::move(temporary)});
    if (waiting_.size() == kMaxWaiting) Complete();
  }

  void Complete() {
    if (waiting_.empty()) return;
    constexpr std::size_t kThreads = 8;
    const std::size_t count = std::min(waiting_.size(), kThreads);
    std::atomic<bool> failed{false};
    const auto flush = [&](std::size_t first) {
      for (std::size_t i = first; i < waiting_.size(); i += count) {
        if (fsync(waiting_[i].fd) != 0) failed = true;
      }
    };
    std::vector<std::thread> threads;
    for (std::size_t t = 1; t < count; ++t) threads.emplace_back(flush, t);
    flush(0);
    for (std::thread& thread : threads) thread.join();
    if (failed) Fail("cannot flush", folder_);
    for (const Waiting& file : waiting_) {
      if (file.temporary.empty()) {
        const std::string entry = "/proc/self/fd/" + std::to_string(file.fd);
        if (linkat(AT_FDCWD, entry.c_str(), folder_fd_, file.name.c_str(), AT_SYMLINK_FOLLOW) != 0)
          Fail("cannot link", folder_ + "/" + file.name);
        close(file.fd);
        continue;
      }
      close(file.fd);
      if (renameat(folder_fd_, file.temporary.c_str(), folder_fd_, file.name.c_str()) != 0)
        Fail("cannot rename", folder_ + "/" + file.name);
    }
    waiting_.clear();
    if (fsync(folder_fd_) != 0) Fail("cannot flush folder", folder_);
  }

 private:
  struct Waiting {
    int fd;
    std::string name;
    std::string temporary;
  };
  int folder_fd_;
  std::string folder_;
  std::vector<Waiting> waiting_;
};

Fd OpenFolder(const std::string& path) {
  Fd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY));
  if (fd.get() < 0) Fail("cannot open folder", path);
  return fd;
}

// Sets FileDate and FileSize from a stat of the file, or leaves them as stored.
void Refresh(EntryBytes& entry, int folder_fd, const std::string& host_name) {
  struct stat info {};
  if (fstatat(folder_fd, host_name.c_str(), &info, 0) != 0) return;
  WriteLe16(entry, kFileDateOffset, DosDate(info.st_mtime));
  WriteLe32(entry, kFileSizeOffset, static_cast<uint32_t>(info.st_size));
}

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 32 ||
        std::string_view("\\/:*?").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// A FILES.BBS line's file name: its first 12 characters, trimmed, cut at a blank or TAB, upper
// case.
std::string ListedName(std::string_view line) {
  std::string_view name = TrimBlanks(line.substr(0, 12));
  name = name.substr(0, name.find_first_of(" \t"));
  return UpperAscii(name);
}

// The description of a FILES.BBS line: the text behind its first blank, without a "[counter] "
// column.
std::string_view ListedDescription(std::string_view line) {
  std::size_t blank = line.find(' ');
  std::string_view text = blank == std::string_view::npos ? line : line.substr(blank + 1);
  if (TrimBlanks(text).starts_with('[')) {
    std::size_t close = text.find(']');
    text = close == std::string_view::npos ? text.substr(1)
                                           : text.substr(std::min(close + 2, text.size()));
  }
  return text;
}

struct Totals {
  long areas = 0;
  long refreshed = 0;
  long imported = 0;
  long extended = 0;
};

struct System {
  HostPaths paths;
  std::string robodata;
  std::string extended;
  Fd robodata_fd{-1};
  Fd extended_fd{-1};
  std::unordered_set<std::string> extended_names;
};

void UpdateArea(System& system, const AreaRecordBytes& record, Totals& totals) {
  std::string area_path = UpperAscii(ReadCounted(record, kAreaPathOffset, kAreaPathWidth));
  std::optional<std::string> folder = system.paths.Resolve(area_path);
  if (!folder) {
    errno = ENOENT;
    Fail("no folder for area path", area_path);
  }
  const Listing listing = ListFolder(*folder);
  Fd folder_fd = OpenFolder(*folder);

  // The file base, refreshed.
  std::string fbs_name =
      UpperAscii(ReadCounted(record, kFileBaseNameOffset, kFileBaseNameWidth) + ".Fbs");
  const Listing& robodata_listing = system.paths.Get(system.robodata);
  auto fbs_found = robodata_listing.find(fbs_name);
  std::string fbs_host = fbs_found == robodata_listing.end() ? fbs_name : fbs_found->second.name;
  std::string fbs_data;
  if (fbs_found != robodata_listing.end()) {
    fbs_data = ReadWhole(system.robodata_fd.get(), fbs_host, system.robodata + "/" + fbs_host);
  }
  std::vector<EntryBytes> entries;
  std::unordered_set<std::string> known;
  bool ended = false;
  std::size_t loaded_length = std::min(fbs_data.size() / kEntryLength, kMaxEntries) * kEntryLength;
  for (std::size_t at = 0; at < loaded_length; at += kEntryLength) {
    EntryBytes entry;
    std::memcpy(entry.data(), fbs_data.data() + at, kEntryLength);
    std::string name = ReadCounted(entry, kFileNameOffset, kFileNameWidth);
    // Records behind the first empty name are not entries, but still count as names already held.
    ended = ended || name.empty();
    known.insert(UpperAscii(name));
    if (ended) continue;
    auto found = listing.find(UpperAscii(name));
    if (found != listing.end()) {
      Refresh(entry, folder_fd.get(), found->second.name);
      ++totals.refreshed;
    }
    entries.push_back(entry);
  }

  // New files from FILES.BBS.
  auto list_found = listing.find("FILES.BBS");
  std::string list_host = list_found == listing.end() ? "FILES.BBS" : list_found->second.name;
  std::string list_data;
  if (list_found != listing.end()) {
    list_data = ReadWhole(folder_fd.get(), list_host, *folder + "/" + list_host);
  } else {
    Fd created(openat(folder_fd.get(), list_host.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    if (created.get() < 0) Fail("cannot create", *folder + "/" + list_host);
  }
  std::string_view text(list_data);
  text = text.substr(0, text.find('\x1a'));
  bool full = false;
  ExtendedBatch extended_batch(system.extended_fd.get(), system.extended);
  while (!text.empty()) {
    std::size_t end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    std::size_t skip = end == std::string_view::npos   ? text.size()
                       : text.substr(end, 2) == "\r\n" ? end + 2
                                                       : end + 1;
    text.remove_prefix(skip);
    if (line.empty() || line[0] == ' ') continue;
    std::string name = ListedName(line);
    if (!IsPlainFileName(name) || known.contains(name)) continue;
    auto found = listing.find(name);
    if (found == listing.end() || found->second.is_folder) continue;
    known.insert(name);
    std::string_view description = ListedDescription(line);
    EntryBytes entry{};
    StoreCounted(entry, kFileNameOffset, kFileNameWidth, name);
    Refresh(entry, folder_fd.get(), found->second.name);
    StoreCounted(entry, kDescriptionOffset, kDescriptionWidth, description);
    if (entries.size() < kMaxEntries) {
      entries.push_back(entry);
      ++totals.imported;
    } else {
      full = true;
    }
    if (description.size() > kShortDescriptionLength) {
      std::string exd = ExtendedName(name);
      if (system.extended_names.insert(exd).second) {
        extended_batch.Add(exd, ExtendedText(description));
        ++totals.extended;
      }
    }
  }

  extended_batch.Complete();

  // Save the file base first, then rewrite FILES.BBS.
  std::string fbs_out;
  fbs_out.reserve(entries.size() * kEntryLength);
  for (const EntryBytes& entry : entries)
    fbs_out.append(reinterpret_cast<const char*>(entry.data()), kEntryLength);
  WriteAtomically(system.robodata_fd.get(), fbs_host, fbs_out, system.robodata + "/" + fbs_host,
                  fbs_found != robodata_listing.end() ? &fbs_data : nullptr);
  if (record[kKeepFilesBbsOffset] == 0 && !full) {
    std::string list_out;
    for (const EntryBytes& entry : entries) {
      list_out += ListingLine(ReadCounted(entry, kFileNameOffset, kFileNameWidth),
                              ReadLe16Signed(entry, kCounterOffset),
                              ReadCounted(entry, kDescriptionOffset, kDescriptionWidth));
      list_out += "\r\n";
    }
    WriteAtomically(folder_fd.get(), list_host, list_out, *folder + "/" + list_host, &list_data);
  }
  ++totals.areas;
}

int Run(int argc, char**) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: ROBOFX=C:\\BBS VARNOCK_DRIVE_C=HOSTDIR varnock-bench-floor\n");
    return 2;
  }
  const char* robofx = std::getenv("ROBOFX");
  if (robofx == nullptr) {
    std::fprintf(stderr, "varnock-bench-floor: ROBOFX is not set\n");
    return 1;
  }
  System system;
  std::optional<std::string> robodata = system.paths.Resolve(std::string(robofx) + "\\ROBODATA");
  std::optional<std::string> extended = system.paths.Resolve(std::string(robofx) + "\\EXTENDED");
  if (!robodata || !extended) {
    errno = ENOENT;
    Fail("no ROBODATA or EXTENDED folder under", robofx);
  }
  system.robodata = *robodata;
  system.extended = *extended;
  system.robodata_fd = OpenFolder(system.robodata);
  system.extended_fd = OpenFolder(system.extended);
  for (const auto& [upper, entry] : system.paths.Get(system.extended))
    system.extended_names.insert(upper);

  const Listing& robodata_listing = system.paths.Get(system.robodata);
  auto list = robodata_listing.find("FILEBASE.DAT");
  if (list == robodata_listing.end()) {
    errno = ENOENT;
    Fail("no file-area list in", system.robodata);
  }
  std::string areas =
      ReadWhole(system.robodata_fd.get(), list->second.name, system.robodata + "/FILEBASE.DAT");
  Totals totals;
  for (std::size_t at = 0; at + kAreaRecordLength <= areas.size(); at += kAreaRecordLength) {
    AreaRecordBytes record;
    std::memcpy(record.data(), areas.data() + at, kAreaRecordLength);
    UpdateArea(system, record, totals);
  }
  std::printf("%ld areas, %ld entries refreshed, %ld imported, %ld extended descriptions written\n",
              totals.areas, totals.refreshed, totals.imported, totals.extended);
  return 0;
}

}  // namespace
}  // namespace varnock::bench

int main(int argc, char** argv) {
  return varnock::bench::Run(argc, argv);
}
