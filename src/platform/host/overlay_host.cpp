/*
 * Serves file operations as if they changed the disk, while the changes stay in memory over a host
 * below whose files are only opened for reading. A table keyed by path holds the files created or
 * changed, and an entry without a File marks a path as gone; a path not in the table is answered
 * by the host below. A second table maps descriptor numbers to a descriptor below, a File, or
 * both. The first change to a file copies it whole into the overlay, and descriptors open on it
 * follow. Changes finally compares the path table with the host below.
 */
#include "platform/host/overlay_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace varnock::platform {
namespace {

// The key of a path: repeated slashes collapsed and a trailing one dropped, so that the spellings
// the file layer builds of one path meet. (Symbolic links are not followed: the layer builds each
// path from one drive folder and the names it lists, so one file has one spelling.)
std::string Key(const std::string& path) {
  // "/a//b/" becomes "/a/b", while "/" alone stays as it is.
  std::string key;
  key.reserve(path.size());
  for (char c : path) {
    if (c == '/' && !key.empty() && key.back() == '/') continue;
    key.push_back(c);
  }
  if (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

std::string ParentOf(const std::string& key) {
  const std::size_t slash = key.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : key.substr(0, slash);
}

// The process's file mode creation mask, which a created file of the host below would get.
uint32_t CurrentUmask() {
  // The mask can be read only by setting it, so it is set to 0 and put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<uint32_t>(mask);
}

// Whether the process may change an entry of the disk below (a file to write, or a folder to
// make, rename or delete in): the refusal the real call would meet, so that a preview meets it at
// the same call. Its permissions for this process's user, and a read-only mount.
int MayWriteBelow(const std::string& path) {
  // AT_EACCESS asks for the effective user, as a real open would; plain access checks go by the
  // real one. A missing entry is no refusal here: this answers about permission, and whether the
  // entry must exist is for the caller to check.
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return 0;
  return errno == ENOENT ? 0 : -errno;
}

// Whether the process may change the mode or owner of a file below: its owner, or root; and not
// on a read-only mount.
int MayChangeModeBelow(const std::string& path, const HostStat& stat, uint32_t user) {
  struct statvfs mount {};
  if (statvfs(path.c_str(), &mount) == 0 && (mount.f_flag & ST_RDONLY) != 0) return -EROFS;
  // Root passes whoever owns the file, but the read-only mount above refuses root as well.
  if (user != 0 && stat.owner != user) return -EPERM;
  return 0;
}

}  // namespace

// Describes a file of the overlay as the host below would describe one of its own. The size comes
// from the bytes held, so it is right after every write without being kept apart.
HostStat OverlayHost::StatOf(const File& file) {
  HostStat stat;
  stat.kind = EntryKind::kFile;
  stat.permissions = file.permissions;
  stat.owner = file.owner;
  stat.group = file.group;
  stat.size_bytes = static_cast<int64_t>(file.bytes->size());
  stat.mtime_seconds = file.mtime_seconds;
  stat.mtime_nanoseconds = file.mtime_nanoseconds;
  return stat;
}

// The mask is taken once, so files created later all get the mask that held when the overlay was
// made.
OverlayHost::OverlayHost(Host& base) : base_(base), umask_(CurrentUmask()) {}

// Descriptors that the caller left open still hold one below, which would otherwise stay open in
// the base host.
OverlayHost::~OverlayHost() {
  for (auto& [fd, descriptor] : descriptors_) {
    if (descriptor.base_fd >= 0) base_.Close(descriptor.base_fd);
  }
}

OverlayHost::Descriptor* OverlayHost::Find(int fd) {
  const auto found = descriptors_.find(fd);
  return found == descriptors_.end() ? nullptr : &found->second;
}

void OverlayHost::Touch(File& file, const std::string& key) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  file.mtime_seconds = now.tv_sec;
  file.mtime_nanoseconds = now.tv_nsec;
  const auto node = nodes_.find(key);
  // A descriptor can outlive its path: after "a" is opened and renamed to "b", a write through it
  // still arrives with "a". The entry there no longer holds this file, so its tag must not change;
  // the file's time is set all the same.
  if (node != nodes_.end() && node->second.file.get() == &file) node->second.tag = tag_;
}

int OverlayHost::ReadBase(const std::string& path, std::vector<uint8_t>& bytes, HostStat& stat) {
  OpenRequest request;
  request.mode = OpenMode::kRead;
  const int fd = base_.Open(path, request);
  if (fd < 0) return fd;
  int result = base_.Fstat(fd, stat);
  if (result == 0) {
    bytes.resize(static_cast<std::size_t>(std::max<int64_t>(stat.size_bytes, 0)));
    std::size_t done = 0;
    // One read may return less than asked for, so this goes on until the size from Fstat is
    // reached. Bytes added to the file after that Fstat are not read.
    while (done < bytes.size()) {
      const int64_t got =
          base_.ReadAt(fd, bytes.data() + done, bytes.size() - done, static_cast<int64_t>(done));
      if (got < 0) {
        result = static_cast<int>(got);
        break;
      }
      if (got == 0) break;  // it shrank meanwhile: what was there
      done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
  }
  base_.Close(fd);
  return result;
}

// Copies the file at `key` from the host below, with its mode, owner and times, and enters the
// copy in the path table. If the read fails, neither table has changed. The caller must have made
// sure that the table holds no File for the key, as the entry is replaced.
int OverlayHost::TakeIntoOverlay(const std::string& key, std::shared_ptr<File>& file) {
  auto taken = std::make_shared<File>();
  HostStat stat;
  const int result = ReadBase(key, *taken->bytes, stat);
  if (result < 0) return result;
  taken->permissions = stat.permissions;
  taken->owner = stat.owner;
  taken->group = stat.group;
  taken->mtime_seconds = stat.mtime_seconds;
  taken->mtime_nanoseconds = stat.mtime_nanoseconds;
  nodes_[key] = Node{taken, tag_};
  // Descriptors opened earlier on this path must see the coming change, as they would on a disk,
  // so they are switched to the copy. Their descriptor below stays, as locks still go to it and
  // Close has to close it.
  for (auto& [fd, descriptor] : descriptors_) {
    if (descriptor.path == key && descriptor.file == nullptr) descriptor.file = taken;
  }
  file = std::move(taken);
  return 0;
}

int OverlayHost::CreateFile(const std::string& key, uint32_t permissions) {
  // The folder must be there, as it must for a real creation.
  HostStat parent;
  const std::string folder = ParentOf(key);
  const auto parent_node = nodes_.find(folder);
  // The table holds only files and marks of what is gone, so a parent found in it can never be a
  // folder.
  if (parent_node != nodes_.end()) return parent_node->second.file ? -ENOTDIR : -ENOENT;
  const int found = base_.Stat(folder, parent);
  if (found < 0) return found;
  if (parent.kind != EntryKind::kFolder) return -ENOTDIR;
  if (const int refused = MayWriteBelow(folder); refused < 0) return refused;
  auto file = std::make_shared<File>();
  // Permissions 0666 under a mask of 022 give 0644.
  file->permissions = permissions & ~umask_ & 07777;
  file->owner = base_.UserId();
  file->group = parent.group;
  nodes_[key] = Node{file, tag_};
  Touch(*file, key);
  // The number is the overlay's own, but it shares the descriptor table with numbers that the host
  // below gave out. The two ranges must not meet, or one entry would replace the other.
  const int fd = next_fd_++;
  descriptors_[fd] = Descriptor{key, -1, file, true, 0};
  return fd;
}

int OverlayHost::Open(const std::string& path, const OpenRequest& request) {
  return OpenIn(path, request, -1, std::string());
}

int OverlayHost::OpenIn(const std::string& path, const OpenRequest& request, int below_folder,
                        const std::string& name) {
  const std::string key = Key(path);
  const bool writable = request.mode != OpenMode::kRead;
  const auto node = nodes_.find(key);
  if (node != nodes_.end()) {
    // A path marked as gone is free again: it can be created even with `exclusive`, although the
    // host below still has a file there.
    if (node->second.file == nullptr) {
      if (!request.create) return -ENOENT;
      return CreateFile(key, request.permissions);
    }
    if (request.directory) return -ENOTDIR;
    if (request.create && request.exclusive) return -EEXIST;
    std::shared_ptr<File> file = node->second.file;
    if (request.truncate && writable) {
      // A new vector rather than a cleared one: a list that Changes returned earlier shares the
      // old vector and must keep its contents. Open descriptors reach the bytes through the File,
      // so they see the file empty at once.
      file->bytes = std::make_shared<std::vector<uint8_t>>();
      Touch(*file, key);
    }
    const int fd = next_fd_++;
    descriptors_[fd] = Descriptor{key, -1, file, writable, 0};
    return fd;
  }

  // Below, the entry is asked for in the folder's own descriptor where there is one: the host
  // below walks no path again.
  const bool itself = request.no_follow || request.entry_itself;
  HostStat stat;
  const int found = below_folder >= 0 ? (itself ? base_.LstatAt(below_folder, name, stat)
                                                : base_.StatAt(below_folder, name, stat))
                                      : (itself ? base_.Lstat(path, stat) : base_.Stat(path, stat));
  if (found == -ENOENT && request.create) return CreateFile(key, request.permissions);
  if (found < 0) return found;
  if (request.create && request.exclusive) return -EEXIST;
  // The entry was looked at as itself because of no_follow, and a link may then not be opened
  // unless the caller asked for the link itself.
  if (stat.symbolic_link && !request.entry_itself) return -ELOOP;
  if (stat.kind == EntryKind::kFolder && writable) return -EISDIR;
  if (writable) {
    if (const int refused = MayWriteBelow(path); refused < 0) return refused;
  }
  // The host below is only ever opened for reading; a first change takes the file into the
  // overlay.
  OpenRequest read_only;
  // Create, exclusive and truncate are left out on purpose: passed on, they could change the real
  // file.
  read_only.mode = OpenMode::kRead;
  read_only.directory = request.directory;
  read_only.no_follow = request.no_follow;
  read_only.non_blocking = request.non_blocking;
  read_only.entry_itself = request.entry_itself;
  read_only.probe = request.probe;
  const int base_fd =
      below_folder >= 0 ? base_.OpenAt(below_folder, name, read_only) : base_.Open(path, read_only);
  if (base_fd < 0) return base_fd;
  // Entered before the truncation, because TakeIntoOverlay attaches the copy to the descriptors it
  // finds under this key, this one included. `writable` records what the caller asked for; the
  // descriptor below is for reading in either case.
  descriptors_[base_fd] = Descriptor{key, base_fd, nullptr, writable, 0};
  if (request.truncate && writable) {
    std::shared_ptr<File> file;
    const int taken = TakeIntoOverlay(key, file);
    if (taken < 0) {
      Close(base_fd);
      return taken;
    }
    file->bytes = std::make_shared<std::vector<uint8_t>>();
    Touch(*file, key);
  }
  return base_fd;
}

int OverlayHost::Close(int fd) {
  Descriptor* descriptor = Find(fd);
  if (descriptor == nullptr) return -EBADF;
  // Read before the erase, which ends the life of what `descriptor` points to. A File lives on
  // while the path table or another descriptor holds it.
  const int base_fd = descriptor->base_fd;
  descriptors_.erase(fd);
  return base_fd >= 0 ? base_.Close(base_fd) : 0;
}

int64_t OverlayHost::Read(int fd, void* buffer, std::size_t bytes) {
  Descriptor* descriptor = Find(fd);
  if (descriptor == nullptr) return -EBADF;
  // Read is ReadAt at the descriptor's own position, which then moves on by the bytes delivered;
  // ReadAt and WriteAt leave it alone.
  const int64_t got = ReadAt(fd, buffer, bytes, descriptor->position);
  if (got > 0) descriptor->position += got;
  return got;
}

int64_t OverlayHost::ReadAt(int fd, void* buffer, std::size_t bytes, int64_t offset) {
  Descriptor* descriptor = Find(fd);
  if (descriptor == nullptr) return -EBADF;
  if (offset < 0) return -EINVAL;
  if (descriptor->file == nullptr) return base_.ReadAt(descriptor->base_fd, buffer, bytes, offset);
  const std::vector<uint8_t>& content = *descriptor->file->bytes;
  if (static_cast<uint64_t>(offset) >= content.size()) return 0;
  // Of 10 bytes, a read of 5 at offset 8 gets the last 2; at offset 10 or beyond, the line above
  // has already answered 0 for the end of the file.
  const std::size_t count = std::min(bytes, content.size() - static_cast<std::size_t>(offset));
  std::memcpy(buffer, content.data() + offset, count);
  return static_cast<int64_t>(count);
}

int64_t OverlayHost::WriteAt(int fd, const void* buffer, std::size_t bytes, int64_t offset) {
  Descriptor* descriptor = Find(fd);
  if (descriptor == nullptr || !descriptor->writable) return -EBADF;
  if (offset < 0) return -EINVAL;
  if (descriptor->file == nullptr) {
    std::shared_ptr<File> file;
    // `file` itself is not needed afterwards: the call also sets descriptor->file, since this
    // descriptor is open under the same key, and the lines below rely on that.
    const int taken = TakeIntoOverlay(descriptor->path, file);
    if (taken < 0) return taken;
  }
  File& file = *descriptor->file;
  // A file another descriptor still reads keeps its bytes; this one writes its own copy.
  if (file.bytes.use_count() > 1) file.bytes = std::make_shared<std::vector<uint8_t>>(*file.bytes);
  std::vector<uint8_t>& content = *file.bytes;
  const std::size_t end = static_cast<std::size_t>(offset) + bytes;
  // A write beyond the end fills the gap with zeros, as a file system does: 2 bytes at offset 10
  // of a file of 4 make it 12 long, with bytes 4 to 9 zero. A write inside the file leaves the
  // length as it is.
  if (content.size() < end) content.resize(end);
  std::memcpy(content.data() + offset, buffer, bytes);
  Touch(file, descriptor->path);
  return static_cast<int64_t>(bytes);
}

int OverlayHost::Fsync(int fd) {
  // Nothing of the overlay reaches a disk; the host below is never asked to flush.
  return Find(fd) == nullptr ? -EBADF : 0;
}

int OverlayHost::Fstat(int fd, HostStat& stat) {
  Descriptor* descriptor = Find(fd);
  if (descriptor == nullptr) return -EBADF;
  if (descriptor->file == nullptr) return base_.Fstat(descriptor->base_fd, stat);
  stat = StatOf(*descriptor->file);
  return 0;
}

int OverlayHost::Stat(const std::string& path, HostStat& stat) {
  return StatPath(path, stat, false);
}

// `link_itself` matters only for the host below, as the overlay's own entries are plain files and
// never links. A path marked as gone ends here with ENOENT and is not asked for below, where it
// may still exist.
int OverlayHost::StatPath(const std::string& path, HostStat& stat, bool link_itself) {
  const auto node = nodes_.find(Key(path));
  if (node == nodes_.end()) return link_itself ? base_.Lstat(path, stat) : base_.Stat(path, stat);
  if (node->second.file == nullptr) return -ENOENT;
  stat = StatOf(*node->second.file);
  return 0;
}

std::string OverlayHost::PathIn(const Descriptor& folder, const std::string& name) {
  // A folder's own name and its parent's, as a walk from a descriptor asks for them.
  if (name == "." || name.empty()) return folder.path;
  // The parent is found from the text of the path: ".." in "/a/b" gives "/a".
  if (name == "..") return ParentOf(Key(folder.path));
  return folder.path == "/" ? "/" + name : folder.path + "/" + name;
}

int OverlayHost::StatAt(int folder_fd, const std::string& name, HostStat& stat) {
  return EntryStatAt(folder_fd, name, stat, false);
}

int OverlayHost::LstatAt(int folder_fd, const std::string& name, HostStat& stat) {
  return EntryStatAt(folder_fd, name, stat, true);
}

int OverlayHost::EntryStatAt(int folder_fd, const std::string& name, HostStat& stat,
                             bool link_itself) {
  const Descriptor* folder = Find(folder_fd);
  if (folder == nullptr) return -EBADF;
  const std::string path = PathIn(*folder, name);
  // The path table is asked first, because a change in the overlay hides the entry below. Only an
  // untouched entry goes to the host below, and then through the folder's own descriptor, so the
  // lookup stays in the folder that was opened.
  if (folder->base_fd >= 0 && nodes_.find(Key(path)) == nodes_.end()) {
    return link_itself ? base_.LstatAt(folder->base_fd, name, stat)
                       : base_.StatAt(folder->base_fd, name, stat);
  }
  return StatPath(path, stat, link_itself);
}

int OverlayHost::OpenAt(int folder_fd, const std::string& name, const OpenRequest& request) {
  const Descriptor* folder = Find(folder_fd);
  if (folder == nullptr) return -EBADF;
  // For a folder of the host below, base_fd lets OpenIn open the name inside that folder; where it
  // is -1, OpenIn goes by the path.
  return OpenIn(PathIn(*folder, name), request, folder->base_fd, name);
}

int OverlayHost::ReadLinkAt(int fd, const std::string& name, std::string& text) {
  const Descriptor* opened = Find(fd);
  if (opened == nullptr) return -EBADF;
  if (name.empty()) {
    // A link opened as itself is always the host's below: the overlay holds plain files only.
    if (opened->file != nullptr || opened->base_fd < 0) return -EINVAL;
    return base_.ReadLinkAt(opened->base_fd, name, text);
  }
  const std::string path = PathIn(*opened, name);
  if (opened->base_fd >= 0 && nodes_.find(Key(path)) == nodes_.end()) {
    return base_.ReadLinkAt(opened->base_fd, name, text);
  }
  return ReadLink(path, text);
}

int OverlayHost::RenameAt(int from_folder_fd, const std::string& from, int to_folder_fd,
                          const std::string& to) {
  const Descriptor* from_folder = Find(from_folder_fd);
  const Descriptor* to_folder = Find(to_folder_fd);
  if (from_folder == nullptr || to_folder == nullptr) return -EBADF;
  // Both names become paths, since the change is made in the path table alone and no call below
  // has to stay within a held folder.
  return Rename(PathIn(*from_folder, from), PathIn(*to_folder, to));
}

int OverlayHost::UnlinkAt(int folder_fd, const std::string& name) {
  const Descriptor* folder = Find(folder_fd);
  if (folder == nullptr) return -EBADF;
  return Unlink(PathIn(*folder, name));
}

int OverlayHost::ListFolderAt(int folder_fd, std::vector<HostEntry>& entries) {
  const Descriptor* folder = Find(folder_fd);
  if (folder == nullptr) return -EBADF;
  // Listed by path, because the overlay's additions and deletions are found by the folder's path.
  return ListFolder(folder->path, entries);
}

int OverlayHost::Lstat(const std::string& path, HostStat& stat) {
  return StatPath(path, stat, true);
}

int OverlayHost::ReadLink(const std::string& path, std::string& text) {
  const auto node = nodes_.find(Key(path));
  if (node == nodes_.end()) return base_.ReadLink(path, text);
  // A file of the overlay is no link, and EINVAL is what readlink gives for such an entry.
  return node->second.file == nullptr ? -ENOENT : -EINVAL;
}

void OverlayHost::Remove(const std::string& key) {
  // A path that the host below never had needs no mark; one it has is marked gone.
  HostStat below;
  // A file created and deleted in the overlay leaves no trace. One that the host below has needs
  // the mark, or the next lookup would find it there again. An answer other than ENOENT, errors
  // included, leads to the mark as well.
  if (base_.Stat(key, below) == -ENOENT) {
    nodes_.erase(key);
  } else {
    nodes_[key] = Node{nullptr, tag_};
  }
}

// Finds the File that a change by path has to go to, copying it from the host below at the first
// change. The caller chooses the error for an entry that is no file: Rename passes EXDEV, Chmod
// EPERM.
int OverlayHost::FileToChange(const std::string& key, int not_a_file, std::shared_ptr<File>& file) {
  const auto node = nodes_.find(key);
  if (node != nodes_.end()) {
    if (node->second.file == nullptr) return -ENOENT;
    file = node->second.file;
    return 0;
  }
  HostStat stat;
  const int found = base_.Stat(key, stat);
  if (found < 0) return found;
  if (stat.kind != EntryKind::kFile) return not_a_file;
  return TakeIntoOverlay(key, file);
}

int OverlayHost::Rename(const std::string& from, const std::string& to) {
  const std::string from_key = Key(from);
  const std::string to_key = Key(to);
  std::shared_ptr<File> file;
  // Folders are never renamed by the run.
  const int found = FileToChange(from_key, -EXDEV, file);
  // From here on the file is in the overlay, even when a later check refuses the rename. Such a
  // copy, equal to the file below, is reported by Changes as kSame.
  if (found < 0) return found;
  if (from_key == to_key) return 0;
  HostStat target;
  const auto target_node = nodes_.find(to_key);
  // Only an untouched target needs the question: one in the table is a file, which a rename may
  // replace, or is gone.
  if (target_node == nodes_.end() && base_.Stat(to, target) == 0 &&
      target.kind == EntryKind::kFolder) {
    return -EISDIR;
  }
  HostStat parent;
  const int parent_found = base_.Stat(ParentOf(to_key), parent);
  if (parent_found < 0) return parent_found;
  if (const int refused = MayWriteBelow(ParentOf(to_key)); refused < 0) return refused;
  if (const int refused = MayWriteBelow(ParentOf(from_key)); refused < 0) return refused;
  // The File itself moves, it is not copied, so a descriptor open on the old name goes on reading
  // and writing the file now found under the new one. A file that stood at the target leaves the
  // table but lives on for the descriptors that hold it.
  nodes_[to_key] = Node{file, tag_};
  Remove(from_key);
  return 0;
}

int OverlayHost::Unlink(const std::string& path) {
  const std::string key = Key(path);
  const auto node = nodes_.find(key);
  if (node != nodes_.end()) {
    if (node->second.file == nullptr) return -ENOENT;
  } else {
    HostStat stat;
    const int found = base_.Stat(path, stat);
    if (found < 0) return found;
    if (stat.kind == EntryKind::kFolder) return -EISDIR;
    if (const int refused = MayWriteBelow(ParentOf(key)); refused < 0) return refused;
  }
  Remove(key);
  return 0;
}

int OverlayHost::Chmod(const std::string& path, uint32_t permissions) {
  const std::string key = Key(path);
  std::shared_ptr<File> file;
  // The run changes the modes of files only.
  if (nodes_.find(key) == nodes_.end()) {
    // Asked before FileToChange, which would put the path in the table and so end the checks
    // against the disk. If this Stat fails, nothing is decided here: FileToChange asks again and
    // returns the error.
    HostStat below;
    if (base_.Stat(path, below) == 0) {
      if (const int refused = MayChangeModeBelow(path, below, base_.UserId()); refused < 0) {
        return refused;
      }
    }
  }
  const int found = FileToChange(key, -EPERM, file);
  if (found < 0) return found;
  file->permissions = permissions & 07777;
  // Set directly and not through Touch, because a change of mode leaves the modification time
  // alone.
  nodes_[key].tag = tag_;
  return 0;
}

int OverlayHost::DescriptorFileToChange(int fd, std::shared_ptr<File>& file) {
  Descriptor* descriptor = Find(fd);
  if (descriptor == nullptr) return -EBADF;
  if (descriptor->file == nullptr) {
    // As in WriteAt, the call attaches the copy to this descriptor, so descriptor->file is set
    // when it is read below.
    const int taken = TakeIntoOverlay(descriptor->path, file);
    if (taken < 0) return taken;
  }
  file = descriptor->file;
  return 0;
}

int OverlayHost::Fchmod(int fd, uint32_t permissions) {
  std::shared_ptr<File> file;
  const int found = DescriptorFileToChange(fd, file);
  if (found < 0) return found;
  file->permissions = permissions & 07777;
  nodes_[Find(fd)->path].tag = tag_;
  return 0;
}

int OverlayHost::Fchown(int fd, uint32_t owner, uint32_t group) {
  std::shared_ptr<File> file;
  const int found = DescriptorFileToChange(fd, file);
  if (found < 0) return found;
  // The new owner and group show in Stat and Fstat. Changes compares bytes and permissions only,
  // so they do not count as a change there.
  file->owner = owner;
  file->group = group;
  return 0;
}

int OverlayHost::ListFolder(const std::string& path, std::vector<HostEntry>& entries) {
  const std::string folder = Key(path);
  if (nodes_.count(folder) != 0) return nodes_[folder].file ? -ENOTDIR : -ENOENT;
  std::vector<HostEntry> below;
  const int result = base_.ListFolder(path, below);
  if (result < 0) return result;
  // Cleared only after the listing below succeeded; on an error the caller's vector is untouched.
  entries.clear();
  const std::string prefix = folder == "/" ? "/" : folder + "/";
  std::set<std::string> listed;
  for (HostEntry& entry : below) {
    const auto node = nodes_.find(prefix + entry.name);
    if (node != nodes_.end() && node->second.file == nullptr) continue;
    // Whatever the host below has under this name, a link for example, the overlay's entry is a
    // plain file.
    if (node != nodes_.end()) entry.kind = EntryKind::kFile;
    // The name has to be noted before the move in the next line takes it out of `entry`.
    listed.insert(entry.name);
    entries.push_back(std::move(entry));
  }
  // Adds the files that only the overlay has. The table is sorted, so the keys with the prefix
  // stand together and the first one without it ends the loop. For "/d/", the key "/d/x" adds "x",
  // while "/d/e/y" lies deeper and is passed over.
  for (auto node = nodes_.lower_bound(prefix); node != nodes_.end(); ++node) {
    if (node->first.compare(0, prefix.size(), prefix) != 0) break;
    const std::string name = node->first.substr(prefix.size());
    if (name.empty() || name.find('/') != std::string::npos) continue;
    if (node->second.file == nullptr || listed.count(name) != 0) continue;
    entries.push_back(HostEntry{name, EntryKind::kFile});
  }
  return 0;
}

int OverlayHost::SetLock(int fd, bool write_lock, int64_t start, int64_t length) {
  Descriptor* descriptor = Find(fd);
  if (descriptor == nullptr) return -EBADF;
  // Read locks (the share-mode marks) are placed below, so that another program sees this one as
  // it would see the run; a write lock would keep others out of the real file and is only granted.
  if (descriptor->base_fd < 0 || write_lock) return 0;
  return base_.SetLock(descriptor->base_fd, false, start, length);
}

int OverlayHost::TestLock(int fd, bool write_lock, int64_t start, int64_t length, bool& conflict) {
  Descriptor* descriptor = Find(fd);
  if (descriptor == nullptr) return -EBADF;
  // Set in either case, so the caller finds a defined value also for a file without a descriptor
  // below.
  conflict = false;
  if (descriptor->base_fd < 0) return 0;  // a file of the overlay: no other program holds it
  return base_.TestLock(descriptor->base_fd, write_lock, start, length, conflict);
}

// This and the four methods after it pass the answer of the host below on unchanged, since the
// overlay holds neither folders nor processes of its own.
int OverlayHost::MayWriteFolder(const std::string& folder) {
  return base_.MayWriteFolder(folder);
}

bool OverlayHost::ProcessExists(int pid) {
  return base_.ProcessExists(pid);
}

int OverlayHost::ProcessId() {
  return base_.ProcessId();
}

uint32_t OverlayHost::UserId() {
  return base_.UserId();
}

uint32_t OverlayHost::GroupId() {
  return base_.GroupId();
}

// Lists the path table in the order of its keys, comparing each entry with what the host below
// holds at the time of the call. Each file is read whole from there, so the cost grows with the
// sizes of the files and not with the number of changes made to them.
std::vector<OverlayChange> OverlayHost::Changes() {
  std::vector<OverlayChange> changes;
  for (const auto& [key, node] : nodes_) {
    std::vector<uint8_t> below;
    HostStat stat;
    const int read = ReadBase(key, below, stat);
    const bool exists_below = read == 0 && stat.kind == EntryKind::kFile;
    OverlayChange change;
    change.path = key;
    change.tag = node.tag;
    if (node.file == nullptr) {
      // Gone here and not there below either: nothing to report.
      if (!exists_below) continue;
      change.kind = OverlayChange::Kind::kDeleted;
    } else {
      change.permissions = node.file->permissions;
      // Shares the vector with the File instead of copying it. WriteAt sees the second holder and
      // writes to a copy of its own, so the list keeps the bytes of this moment.
      change.bytes = node.file->bytes;
      if (!exists_below) {
        change.kind = OverlayChange::Kind::kCreated;
      } else if (below == *node.file->bytes && stat.permissions == node.file->permissions) {
        // A file that was taken in and ended up with the same bytes and mode, such as one
        // rewritten with its old text. With equal bytes but 0600 in place of 0644 it is kChanged.
        change.kind = OverlayChange::Kind::kSame;
      } else {
        change.kind = OverlayChange::Kind::kChanged;
      }
    }
    changes.push_back(std::move(change));
  }
  return changes;
}

}  // namespace varnock::platform
