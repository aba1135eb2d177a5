// Mounting hides what is under the mount point: refused for anything but a
// folder (mounting over a file, as root, would hide that file), and for a
// folder with something in it, or a mount there already, unless -o nonempty
// asks for it. Each refusal says what the user can do about it.
#include "tools/mount/mount_point.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace quarvel::mount {
namespace {

std::string with_reason(const char* what, int error) { return std::string(what) + " (" + std::strerror(error) + ")"; }

const char* const ENDED =
    "is the mount point of a program that has ended; unmount it first (fusermount3 -u)";

// Whether something is mounted on the folder: the system says so where it
// can, else its device differs from its parent's.
bool is_mount_root(const std::string& path, const struct stat& st) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS, &sx) == 0 &&
      (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  struct stat parent {};
  return ::stat((path + "/..").c_str(), &parent) == 0 && parent.st_dev != st.st_dev;
}

}  // namespace

std::optional<std::string> mount_point_refusal(const std::string& path, bool allow_nonempty) {
  // A descriptor a mounting parent opened for us stands for a mount already made.
  if (path.rfind("/dev/fd/", 0) == 0) return std::nullopt;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::string("does not exist; make the folder first (mkdir)");
    if (errno == ENOTCONN) return std::string(ENDED);
    return with_reason("cannot be used", errno);
  }
  if (!S_ISDIR(st.st_mode)) return with_reason("is not a folder", ENOTDIR);
  if (allow_nonempty) return std::nullopt;
  // The kernel may still answer for the folder itself after its program has
  // ended (it keeps attributes): listing it asks that program.
  DIR* folder = ::opendir(path.c_str());
  if (folder == nullptr) return errno == ENOTCONN ? std::string(ENDED) : with_reason("cannot be listed", errno);
  if (is_mount_root(path, st)) {
    ::closedir(folder);
    return std::string("is a mount point already; unmount it first (fusermount3 -u), or give -o nonempty "
                       "to mount over it");
  }
  bool empty = true;
  while (const dirent* e = ::readdir(folder)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  ::closedir(folder);
  if (!empty) return std::string("is not empty; give -o nonempty to mount over what is there");
  return std::nullopt;
}

}  // namespace quarvel::mount
