// The overlay host: reads the files of another host (the real disk) and keeps every change in
// memory. Writes, creations, truncations, renames, deletions and mode changes go to an overlay that
// later calls see, exactly as they would see them on the disk; the host below is asked for reads,
// read locks and lock tests only. A whole run made on it changes nothing on the disk, and what it
// would have changed can be read back from the overlay.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/host.h"

namespace varnock::platform {

// One path whose state in the overlay differs from the host below.
struct OverlayChange {
  enum class Kind {
    kCreated,  // no file there below
    kChanged,  // bytes or permissions differ
    kSame,     // written anew with the same bytes and permissions
    kDeleted,  // a file below, none in the overlay
  };
  std::string path;  // as the host was asked for it, repeated slashes collapsed
  Kind kind = Kind::kCreated;
  uint32_t permissions = 0;                           // the overlay's (not for kDeleted)
  std::shared_ptr<const std::vector<uint8_t>> bytes;  // the overlay's (not for kDeleted)
  int tag = 0;                                        // the tag set when the path last changed
};

class OverlayHost final : public Host {
 public:
  explicit OverlayHost(Host& base);
  ~OverlayHost() override;
  OverlayHost(const OverlayHost&) = delete;
  OverlayHost& operator=(const OverlayHost&) = delete;

  // Later changes are stamped with `tag` (the area at work, for the caller).
  void SetTag(int tag) { tag_ = tag; }

  // Every path the overlay holds in another state than the host below, in path order. Reads the
  // host below to tell changed bytes from the same ones.
  std::vector<OverlayChange> Changes();

  int Open(const std::string& path, const OpenRequest& request) override;
  int OpenAt(int folder_fd, const std::string& name, const OpenRequest& request) override;
  int Close(int fd) override;
  int64_t Read(int fd, void* buffer, std::size_t bytes) override;
  int64_t ReadAt(int fd, void* buffer, std::size_t bytes, int64_t offset) override;
  int64_t WriteAt(int fd, const void* buffer, std::size_t bytes, int64_t offset) override;
  int Fsync(int fd) override;
  int Fstat(int fd, HostStat& stat) override;
  int Stat(const std::string& path, HostStat& stat) override;
  int StatAt(int folder_fd, const std::string& name, HostStat& stat) override;
  // The overlay holds plain files only: a path it holds is no link.
  int Lstat(const std::string& path, HostStat& stat) override;
  int ReadLink(const std::string& path, std::string& text) override;
  int LstatAt(int folder_fd, const std::string& name, HostStat& stat) override;
  int ReadLinkAt(int fd, const std::string& name, std::string& text) override;
  int RenameAt(int from_folder_fd, const std::string& from, int to_folder_fd,
               const std::string& to) override;
  int UnlinkAt(int folder_fd, const std::string& name) override;
  int ListFolderAt(int folder_fd, std::vector<HostEntry>& entries) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Unlink(const std::string& path) override;
  // As the host below says: the run on the overlay is refused where the real one would be.
  int MayWriteFolder(const std::string& folder) override;
  int Chmod(const std::string& path, uint32_t permissions) override;
  int Fchmod(int fd, uint32_t permissions) override;
  // Kept in the overlay with the file, as its stat then shows.
  int Fchown(int fd, uint32_t owner, uint32_t group) override;
  int ListFolder(const std::string& path, std::vector<HostEntry>& entries) override;
  int SetLock(int fd, bool write_lock, int64_t start, int64_t length) override;
  int TestLock(int fd, bool write_lock, int64_t start, int64_t length, bool& conflict) override;
  bool ProcessExists(int pid) override;
  int ProcessId() override;
  uint32_t UserId() override;
  uint32_t GroupId() override;

 private:
  struct File {
    std::shared_ptr<std::vector<uint8_t>> bytes = std::make_shared<std::vector<uint8_t>>();
    uint32_t permissions = 0;
    uint32_t owner = 0;
    uint32_t group = 0;
    int64_t mtime_seconds = 0;
    int64_t mtime_nanoseconds = 0;
  };
  // A path of the overlay: a file, or (file null) no file where the host below may have one.
  struct Node {
    std::shared_ptr<File> file;
    int tag = 0;
  };
  struct Descriptor {
    std::string path;
    int base_fd = -1;            // open on the host below while the file is not in the overlay
    std::shared_ptr<File> file;  // the overlay's file, once there is one
    bool writable = false;
    int64_t position = 0;
  };

  static HostStat StatOf(const File& file);
  // Open of `path`; below, relative to the folder descriptor `below_folder` (with `name`) where
  // there is one.
  int OpenIn(const std::string& path, const OpenRequest& request, int below_folder,
             const std::string& name);
  int EntryStatAt(int folder_fd, const std::string& name, HostStat& stat, bool link_itself);
  // Stat or (`link_itself`) Lstat: the overlay's file where it holds the path.
  int StatPath(const std::string& path, HostStat& stat, bool link_itself);
  int CreateFile(const std::string& key, uint32_t permissions);
  // Copies the file below at `key` into the overlay (for a first change); its descriptors follow.
  int TakeIntoOverlay(const std::string& key, std::shared_ptr<File>& file);
  // The file at `key`, in the overlay or taken into it; `not_a_file` when the host below has
  // something else there.
  int FileToChange(const std::string& key, int not_a_file, std::shared_ptr<File>& file);
  int ReadBase(const std::string& path, std::vector<uint8_t>& bytes, HostStat& stat);
  // The overlay's file of an open descriptor, taken into the overlay for a change.
  int DescriptorFileToChange(int fd, std::shared_ptr<File>& file);
  void Remove(const std::string& key);
  Descriptor* Find(int fd);
  // The path of `name` in the folder open as `folder`.
  static std::string PathIn(const Descriptor& folder, const std::string& name);
  void Touch(File& file, const std::string& key);

  Host& base_;
  std::map<std::string, Node> nodes_;
  std::map<int, Descriptor> descriptors_;
  int next_fd_ = 1 << 20;  // overlay descriptors, far above any the host below hands out
  int tag_ = 0;
  uint32_t umask_ = 022;
};

}  // namespace varnock::platform
