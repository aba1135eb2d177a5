// POSIX side of quarvel-host's system calls. The archive is handed to the
// plug-in as /proc/self/fd/N, which names the file the host holds open.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <system_error>

#include "tools/host_system.h"

namespace quarvel::tools {

namespace fs = std::filesystem;

ArchiveFile::ArchiveFile(const std::string& path) : path_(path) {
  // O_NONBLOCK: a FIFO must not hang the open; it is refused below.
  descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (descriptor_ < 0) {
    error_ = std::strerror(errno);
    return;
  }
  struct stat info {};
  if (::fstat(descriptor_, &info) != 0) {
    error_ = std::strerror(errno);
  } else if (S_ISDIR(info.st_mode)) {
    error_ = std::strerror(EISDIR);
  } else if (!S_ISREG(info.st_mode)) {
    error_ = "not a regular file";
  }
}

ArchiveFile::~ArchiveFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

std::string ArchiveFile::path_for_plugin(std::size_t max_length) const {
  // The file this program holds, by a name that a rename over the archive
  // cannot redirect; the archive's own path only where /proc cannot say.
  const std::string held = "/proc/self/fd/" + std::to_string(descriptor_);
  struct stat through {};
  struct stat opened {};
  if (error_.empty() && ::stat(held.c_str(), &through) == 0 && ::fstat(descriptor_, &opened) == 0 &&
      through.st_dev == opened.st_dev && through.st_ino == opened.st_ino)
    return held;
  return path_.size() <= max_length ? path_ : held;
}

PrivateFolder::PrivateFolder() {
  std::string name = (fs::temp_directory_path() / "quarvel-host-XXXXXX").string();
  if (::mkdtemp(name.data()) == nullptr) {
    throw fs::filesystem_error("cannot create a private folder", fs::path(name),
                               std::error_code(errno, std::generic_category()));
  }
  path_ = name;
}

PrivateFolder::~PrivateFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string create_failure_reason(const fs::path& folder) {
  std::random_device random;
  const fs::path probe = folder / (".quarvel-host-probe-" + std::to_string(random()));
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

}  // namespace quarvel::tools
