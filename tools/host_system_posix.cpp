// POSIX side of quarvel-host's system calls. A long archive path is handed to
// the plug-in as /proc/self/fd/N, which names the file the host holds open.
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
  if (path_.size() <= max_length) return path_;
  return "/proc/self/fd/" + std::to_string(descriptor_);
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
