// POSIX side of the destination. Each folder is reached from the
// destination's descriptor one component at a time, never through a link,
// and the plug-in gets /proc/self/fd/N/ of the folder held open: a folder
// swapped for a link meanwhile cannot redirect the file. Without /proc the
// planner's paths are handed as they are.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

FolderCursor::~FolderCursor() {
  if (fd_ >= 0) ::close(fd_);
}

std::string FolderCursor::place(const std::string& relative, std::string& path, std::string& name) {
  const int root = destination_.fd_;
  if (root < 0) {
    path = destination_.dest_path_;
    name = relative;
    return {};
  }
  const std::size_t slash = relative.rfind('/');
  name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  if (slash == std::string::npos) {
    path = held_path(root);
    return {};
  }
  const std::string folder = relative.substr(0, slash);
  if (fd_ < 0 || folder != folder_) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // O_NOFOLLOW fails with ELOOP on a link in any component; a folder taken
    // away meanwhile is made again, below the same descriptor.
    int at = root;
    for (std::size_t begin = 0; begin <= folder.size();) {
      const std::size_t end = std::min(folder.find('/', begin), folder.size());
      const std::string component = folder.substr(begin, end - begin);
      int next = ::openat(at, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0 && errno == ENOENT && (::mkdirat(at, component.c_str(), 0777) == 0 || errno == EEXIST)) {
        next = ::openat(at, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
      if (next < 0) {
        const std::string reason = refusal(at, folder.substr(0, end), component, errno);
        if (at != root) ::close(at);
        return reason;
      }
      if (at != root) ::close(at);
      at = next;
      begin = end + 1;
    }
    fd_ = at;
    folder_ = folder;
  }
  path = held_path(fd_);
  return {};
}

}  // namespace quarvel::tools
