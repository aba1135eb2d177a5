// POSIX side of the destination. Each folder is reached from the
// destination's descriptor one component at a time, never through a link,
// and the plug-in gets a name relative to the folder held open: the worker's
// thread works in that folder (Linux: unshare(CLONE_FS) gives a thread a
// working folder of its own), or else /proc/self/fd/N/ names it. Either way
// a folder swapped for a link meanwhile cannot redirect the file. The plan's
// folders are made the same way. Without /proc paths are handed as they are.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "tools/common/name_text.h"
#include "tools/host/destination_folder.h"

namespace quarvel::tools {
namespace {

std::string held_path(int fd) { return "/proc/self/fd/" + std::to_string(fd) + "/"; }

// Why `folder` (relative, its last component just failed with `error` below
// `at`) is refused. A link asked for a folder answers ENOTDIR, not ELOOP.
std::string refusal(int at, const std::string& folder, const std::string& component, int error) {
  struct stat here {};
  if (error == ELOOP ||
      (error == ENOTDIR && ::fstatat(at, component.c_str(), &here, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(here.st_mode)))
    return quoted_name(folder) + " is a symlink";
  return quoted_name(folder) + ": " + std::strerror(error);
}

// Opens `folder` (relative, '/'-separated) below `root` one component at a
// time. O_NOFOLLOW fails with ELOOP on a link in any component; a folder
// taken away meanwhile is made again, below the same descriptor. The
// descriptor, or -1 with the reason.
int open_folder(int root, const std::string& folder, std::string& reason) {
  int at = root;
  for (std::size_t begin = 0; begin <= folder.size();) {
    const std::size_t end = std::min(folder.find('/', begin), folder.size());
    const std::string component = folder.substr(begin, end - begin);
    int next = ::openat(at, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && (::mkdirat(at, component.c_str(), 0777) == 0 || errno == EEXIST)) {
      next = ::openat(at, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      reason = refusal(at, folder.substr(0, end), component, errno);
      if (at != root) ::close(at);
      return -1;
    }
    if (at != root) ::close(at);
    at = next;
    begin = end + 1;
  }
  return at;
}

}  // namespace

DestinationFolder::DestinationFolder(std::string dest_path) : dest_path_(std::move(dest_path)) {
  fd_ = ::open(dest_path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat held {};
  if (fd_ >= 0 && ::stat(held_path(fd_).c_str(), &held) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

DestinationFolder::~DestinationFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::string DestinationFolder::make_folder(const std::string& relative, bool& found) const {
  const std::size_t slash = relative.rfind('/');
  // Without a descriptor of the destination, by path.
  int at = AT_FDCWD;
  std::string leaf = fd_ < 0 ? dest_path_ + relative : relative.substr(slash == std::string::npos ? 0 : slash + 1);
  if (fd_ >= 0 && slash == std::string::npos) {
    at = fd_;
  } else if (fd_ >= 0) {
    std::string reason;
    at = open_folder(fd_, relative.substr(0, slash), reason);
    if (at < 0) return "cannot create folder " + quoted_name(relative) + ": " + reason;
  }
  const auto failure = [&](int error) {
    return "cannot create folder " + quoted_name(relative) + ": " + std::generic_category().message(error);
  };
  std::string reason;
  struct stat there {};
  found = true;
  if (::fstatat(at, leaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) {
      reason = failure(errno);
    } else if (::mkdirat(at, leaf.c_str(), 0777) == 0) {
      found = false;
      there.st_mode = S_IFDIR;
    } else if (errno != EEXIST || ::fstatat(at, leaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
      reason = failure(errno);
    }
  }
  if (reason.empty() && S_ISLNK(there.st_mode)) {
    reason = "cannot extract through symlink " + quoted_name(relative);
  } else if (reason.empty() && !S_ISDIR(there.st_mode)) {
    reason = quoted_name(relative) + " exists and is not a folder";
  }
  if (at != fd_ && at != AT_FDCWD) ::close(at);
  return reason;
}

FolderCursor::FolderCursor(const DestinationFolder& destination) : destination_(destination) {
  // The thread's own working folder, so that moving it moves no other thread.
  if (destination_.fd_ < 0) return;
  home_ = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (home_ >= 0 && ::unshare(CLONE_FS) != 0) {
    ::close(home_);
    home_ = -1;
  }
}

FolderCursor::~FolderCursor() {
  if (home_ >= 0) {
    if (cwd_ >= 0) static_cast<void>(::fchdir(home_));
    ::close(home_);
  }
  if (fd_ >= 0) ::close(fd_);
}

std::string FolderCursor::place(const std::string& relative, std::string& path, std::string& name) {
  const int root = destination_.fd_;
  placed_ = -1;
  if (root < 0) {
    path = destination_.dest_path_;
    name = relative;
    return {};
  }
  const std::size_t slash = relative.rfind('/');
  name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  int folder = root;
  if (slash != std::string::npos && (fd_ < 0 || relative.compare(0, slash, folder_) != 0)) {
    if (fd_ >= 0) ::close(fd_);
    if (cwd_ == fd_) cwd_ = -1;
    fd_ = -1;
    std::string reason;
    const int held = open_folder(root, relative.substr(0, slash), reason);
    if (held < 0) return reason;
    fd_ = held;
    folder_ = relative.substr(0, slash);
  }
  if (slash != std::string::npos) folder = fd_;
  placed_ = folder;
  if (home_ >= 0 && (cwd_ == folder || ::fchdir(folder) == 0)) {
    cwd_ = folder;
    path = "./";
  } else {
    path = held_path(folder);
  }
  return {};
}

bool FolderCursor::vacant(const std::string& path, const std::string& name) const {
  struct stat there {};
  const int found = placed_ >= 0 ? ::fstatat(placed_, name.c_str(), &there, AT_SYMLINK_NOFOLLOW)
                                 : ::lstat((path + name).c_str(), &there);
  return found != 0 && errno == ENOENT;
}

std::string FolderCursor::lasting_name(const std::string& path, const std::string& name) const {
  return placed_ >= 0 ? held_path(placed_) + name : path + name;
}

}  // namespace quarvel::tools
