#include "platform/files/checked_folder.h"

#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "platform/dos/dos_name.h"

namespace varnock::platform {
namespace {

constexpr int kMostLinks = 32;

// The folders walked last, by host path, for the walks to come: an area's folders are asked for
// again and again, and each walk from a kept folder below them is one step. Kept per host (a
// test's, or a preview's overlay, sees its own descriptors only).
constexpr std::size_t kMostKept = 32;

struct KeptFolders {
  std::vector<FolderRef> folders;  // the one used last at the back
  std::string host_path_folder;    // trusted, as a drive's folder
};

// The process's, as the listings are (every walk of the files room starts here); never destroyed,
// so that a walk at the very end of the process finds it.
KeptFolders& Kept() {
  static auto* kept = new KeptFolders();
  return *kept;
}

OpenRequest FolderRequest() {
  OpenRequest request;
  request.mode = OpenMode::kRead;
  request.directory = true;
  request.no_follow = true;
  return request;
}

// Whether `path` is `folder` or lies below it (`folder` without a trailing separator, or "/").
bool Begins(std::string_view path, std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  if (folder.empty() || !path.starts_with(folder)) return false;
  return path.size() == folder.size() || folder == "/" || path[folder.size()] == '/';
}

// The longest trusted folder that begins `path`: a drive's host folder or the host-path system
// folder. Nothing when none does.
std::optional<std::string> TrustedBase(const std::string& path) {
  std::optional<std::string> best;
  const auto consider = [&](std::string_view folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    if (!Begins(path, folder)) return;
    if (!best.has_value() || folder.size() > best->size()) best.emplace(folder);
  };
  for (char drive = 'A'; drive <= 'Z'; ++drive) {
    if (const std::optional<std::string_view> mapped = MappedDriveFolder(drive)) consider(*mapped);
  }
  const std::string& host_path = Kept().host_path_folder;
  if (!host_path.empty()) consider(host_path);
  return best;
}

int OwnedCopy(Host& host, int fd) {
  return host.OpenAt(fd, ".", FolderRequest());
}

int WalkComponents(Host& host, int start, std::string_view text, int& links_left);

// From the folder open as `from` into its entry `name` (one component, no "." or ".."): the new
// descriptor, a link followed by the rule.
int StepInto(Host& host, int from, const std::string& name, int& links_left) {
  const int fd = host.OpenAt(from, name, FolderRequest());
  if (fd >= 0 || (fd != -ELOOP && fd != -ENOTDIR)) return fd;
  std::string text;
  uint32_t link_owner = 0;
  const int read = ReadLinkIn(from, name, text, link_owner);
  if (read == -EINVAL) return -ENOTDIR;  // no link: something other than a folder
  if (read < 0) return read;
  if (links_left-- <= 0) return -ELOOP;
  const int target = WalkComponents(host, from, text, links_left);
  if (target < 0) return target;
  HostStat stat;
  const int got = host.Fstat(target, stat);
  if (got < 0 || !MayFollowLink(link_owner, stat.owner)) {
    host.Close(target);
    return got < 0 ? got : -EACCES;
  }
  return target;
}

// Walks `text` down from the folder open as `current` (closed on the way when `owned`; otherwise
// the caller's): a descriptor of its own of the folder it names. With `floor`, ".." at the
// starting folder stays there, so that no name leads out of a trusted folder.
int WalkFrom(Host& host, int current, bool owned, std::string_view text, int& links_left,
             bool floor) {
  int depth = 0;
  while (current >= 0 && !text.empty()) {
    const std::size_t slash = text.find('/');
    const std::string component(text.substr(0, slash));
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
    if (component.empty() || component == ".") continue;
    if (component == ".." && floor && depth == 0) continue;
    const int next = component == ".." ? host.OpenAt(current, "..", FolderRequest())
                                       : StepInto(host, current, component, links_left);
    depth += component == ".." ? -1 : 1;
    if (owned) host.Close(current);
    current = next;
    owned = true;
  }
  return owned || current < 0 ? current : OwnedCopy(host, current);
}

// Walks `text` (absolute, or relative to the folder open as `start`, which stays the caller's).
int WalkComponents(Host& host, int start, std::string_view text, int& links_left) {
  if (text.empty() || text.front() != '/') {
    return WalkFrom(host, start, /*owned=*/false, text, links_left, /*floor=*/false);
  }
  OpenRequest request;
  request.mode = OpenMode::kRead;
  request.directory = true;
  return WalkFrom(host, host.Open("/", request), /*owned=*/true, text, links_left,
                  /*floor=*/false);
}

// The kept folder of the path on this host, made the one used last; nullptr when none is kept.
FolderRef FindKept(const std::string& path) {
  std::vector<FolderRef>& folders = Kept().folders;
  const Host* host = &CurrentHost();
  for (std::size_t i = folders.size(); i-- > 0;) {
    if (folders[i]->host() != host || folders[i]->path() != path) continue;
    FolderRef found = folders[i];
    if (i + 1 != folders.size()) {
      folders.erase(folders.begin() + static_cast<std::ptrdiff_t>(i));
      folders.push_back(found);
    }
    return found;
  }
  return nullptr;
}

void Keep(const FolderRef& folder) {
  std::vector<FolderRef>& folders = Kept().folders;
  std::erase_if(folders, [&](const FolderRef& kept) {
    return kept->host() != folder->host() || kept->path() == folder->path();
  });
  if (folders.size() >= kMostKept) folders.erase(folders.begin());
  folders.push_back(folder);
}

}  // namespace

CheckedFolder::CheckedFolder(int fd, std::string path)
    : fd_(fd), path_(std::move(path)), host_(&CurrentHost()) {}

CheckedFolder::~CheckedFolder() {
  if (fd_ >= 0) CurrentHost().Close(fd_);
}

void SetTrustedHostPathFolder(std::string_view folder) {
  Kept().host_path_folder.assign(folder);
  Kept().folders.clear();
}

bool MayFollowLink(uint32_t link_owner, uint32_t target_owner) {
  return link_owner == CurrentHost().UserId() || link_owner == target_owner;
}

int ReadLinkIn(int folder_fd, const std::string& name, std::string& text, uint32_t& owner) {
  Host& host = CurrentHost();
  OpenRequest request;
  request.entry_itself = true;
  const int link = host.OpenAt(folder_fd, name, request);
  if (link < 0) return link;
  HostStat stat;
  int result = host.Fstat(link, stat);
  if (result == 0 && !stat.symbolic_link) result = -EINVAL;
  if (result == 0) result = host.ReadLinkAt(link, std::string(), text);
  host.Close(link);
  if (result < 0) return result;
  if (text.empty()) return -ENOENT;
  owner = stat.owner;
  return 0;
}

int WalkToFolder(const std::string& folder, FolderRef& result) {
  result = FindKept(folder);
  if (result != nullptr) return 0;
  Host& host = CurrentHost();
  // From the longest kept folder that begins the path, else from the trusted folder, opened by its
  // path: the sysop's.
  std::size_t from = 0;
  int start = -1;
  FolderRef start_ref;
  for (std::size_t cut = folder.size(); cut > 0; --cut) {
    if (folder[cut - 1] != '/' || cut == 1) continue;
    start_ref = FindKept(folder.substr(0, cut - 1));
    if (start_ref != nullptr) {
      from = cut;
      break;
    }
  }
  const std::optional<std::string> base = TrustedBase(folder);
  const bool from_kept = start_ref != nullptr && (!base.has_value() || from > base->size());
  if (from_kept) {
    start = start_ref->fd();
  } else {
    OpenRequest request;
    request.mode = OpenMode::kRead;
    request.directory = true;
    std::string base_path = base.has_value()                             ? *base
                            : (!folder.empty() && folder.front() == '/') ? "/"
                                                                         : ".";
    start = host.Open(base_path, request);
    from = base.has_value() ? base->size() : 0;
  }
  if (start < 0) return start;
  int links_left = kMostLinks;
  const std::string_view below = std::string_view(folder).substr(std::min(from, folder.size()));
  const int current = WalkFrom(host, start, /*owned=*/!from_kept, below, links_left,
                               /*floor=*/base.has_value() && !from_kept);
  if (current < 0) return current;
  result = std::make_shared<const CheckedFolder>(current, folder);
  Keep(result);
  return 0;
}

DosError WalkToFolderDos(const std::string& folder, FolderRef& result) {
  const int walked = WalkToFolder(folder, result);
  if (walked == -ENOENT || walked == -ENOTDIR) return DosError::kPathNotFound;
  return walked < 0 ? DosErrorFromErrno(-walked) : DosError::kNone;
}

int WalkLinkText(int from, std::string_view text, const std::string& path, FolderRef& result) {
  int links_left = kMostLinks;
  const int fd = WalkComponents(CurrentHost(), from, text, links_left);
  if (fd < 0) return fd;
  result = std::make_shared<const CheckedFolder>(fd, path);
  Keep(result);
  return 0;
}

void ForgetCheckedFolders() {
  Kept().folders.clear();
}

namespace {

// OpenPlainFileIn, `depth` links of a chain into it: each link counts against the same bound.
int OpenPlainFileAt(int folder_fd, const std::string& name, const OpenRequest& request,
                    HostStat* stat, int depth) {
  Host& host = CurrentHost();
  OpenRequest checked = request;
  checked.no_follow = true;
  checked.non_blocking = true;
  int fd = host.OpenAt(folder_fd, name, checked);
  HostStat file;
  if (fd == -ELOOP) {
    // A symbolic link: followed to its end by the rule, from the folder that holds it.
    std::string text;
    uint32_t link_owner = 0;
    const int read = ReadLinkIn(folder_fd, name, text, link_owner);
    if (read < 0) return read == -EINVAL ? -ELOOP : read;
    const std::size_t slash = text.rfind('/');
    const std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return -EACCES;  // a link to a folder
    int target_folder = folder_fd;
    if (slash != std::string::npos) {
      int links_left = kMostLinks;
      target_folder =
          WalkComponents(host, folder_fd, std::string_view(text).substr(0, slash + 1), links_left);
      if (target_folder < 0) return target_folder;
    }
    // Each link of a chain counts against the same bound, through the depth of this recursion.
    if (depth >= kMostLinks) {
      if (target_folder != folder_fd) host.Close(target_folder);
      return -ELOOP;
    }
    fd = OpenPlainFileAt(target_folder, last, request, &file, depth + 1);
    if (target_folder != folder_fd) host.Close(target_folder);
    if (fd < 0) return fd;
    if (!MayFollowLink(link_owner, file.owner)) {
      host.Close(fd);
      return -EACCES;
    }
  } else {
    if (fd < 0) return fd;
    const int got = host.Fstat(fd, file);
    if (got < 0 || file.kind != EntryKind::kFile) {
      host.Close(fd);
      return got < 0 ? got : -EACCES;
    }
  }
  if (stat != nullptr) *stat = file;
  return fd;
}

}  // namespace

int OpenPlainFileIn(int folder_fd, const std::string& name, const OpenRequest& request,
                    HostStat* stat) {
  return OpenPlainFileAt(folder_fd, name, request, stat, 0);
}

}  // namespace varnock::platform
