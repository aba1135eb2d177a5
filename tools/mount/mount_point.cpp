// Mounting hides what is under the mount point: refused for anything but a
// folder (mounting over a file, as root, would hide that file), and for a
// folder with something in it unless -o nonempty asks for it.
#include "tools/mount/mount_point.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace quarvel::mount {
namespace {

std::string with_reason(const char* what, int error) { return std::string(what) + " (" + std::strerror(error) + ")"; }

}  // namespace

std::optional<std::string> mount_point_refusal(const std::string& path, bool allow_nonempty) {
  // A descriptor a mounting parent opened for us stands for a mount already made.
  if (path.rfind("/dev/fd/", 0) == 0) return std::nullopt;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return with_reason("cannot be used", errno);
  if (!S_ISDIR(st.st_mode)) return with_reason("is not a folder", ENOTDIR);
  if (allow_nonempty) return std::nullopt;
  DIR* folder = ::opendir(path.c_str());
  if (folder == nullptr) return with_reason("cannot be listed", errno);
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
