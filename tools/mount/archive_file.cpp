// POSIX file calls for the mount; the tool is Linux-only, like the kernel
// interface it serves.
#include "tools/mount/archive_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quarvel::mount {

ArchiveFile::ArchiveFile(std::string path) : path_(std::move(path)) {
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category());
  int error = 0;
  if (::fstat(fd_, &opened_) != 0) {
    error = errno;
  } else if (S_ISDIR(opened_.st_mode)) {
    error = EISDIR;
  } else if (!S_ISREG(opened_.st_mode)) {
    error = EINVAL;  // a device or a pipe has no fixed bytes to show
  }
  if (error != 0) {
    ::close(fd_);
    throw std::system_error(error, std::generic_category());
  }
}

ArchiveFile::~ArchiveFile() { ::close(fd_); }

bool ArchiveFile::unchanged() const noexcept {
  struct stat now {};
  if (::stat(path_.c_str(), &now) != 0) return false;
  return now.st_dev == opened_.st_dev && now.st_ino == opened_.st_ino && now.st_size == opened_.st_size &&
         now.st_mtim.tv_sec == opened_.st_mtim.tv_sec && now.st_mtim.tv_nsec == opened_.st_mtim.tv_nsec;
}

bool ArchiveFile::read_at(std::uint64_t offset, std::span<std::byte> out) const noexcept {
  while (!out.empty()) {
    const ssize_t got = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out = out.subspan(static_cast<std::size_t>(got));
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

}  // namespace quarvel::mount
