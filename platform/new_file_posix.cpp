// Extracted files on POSIX. Where nothing is, the file is made under its own
// name (O_EXCL never follows a link); over anything else, beside it under a
// name nobody can guess, and renamed over it once complete. On Linux that new
// file has no name until it is complete (O_TMPFILE), so a program killed while
// writing it leaves nothing behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <new>

#include "platform/descriptor.h"
#include "platform/new_file.h"
#include "platform/owned_bytes.h"

namespace quarvel::platform {
namespace {

// Blocks are reserved up front from this size on: a full disk then fails the
// open instead of a write some gigabytes in. Smaller files are not worth the call.
constexpr std::uint64_t RESERVE_FROM = std::uint64_t{16} << 20;

int descriptor(std::intptr_t handle) noexcept { return static_cast<int>(handle); }

// Makes name for writing only if nothing is there; O_EXCL never follows a link.
int create_exclusive(const std::string& name) noexcept {
  return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);  // a plain create's mode
}

// An existing device or FIFO, opened to be written as it is. A FIFO without a
// reader refuses at once (ENXIO) instead of waiting for one; a regular file or
// link swapped in since it was looked at is refused.
int open_in_place(const std::string& path) noexcept {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened {};
  if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || S_ISREG(opened.st_mode)) return -1;
  // Once open, a FIFO's reader sets the pace as for any writer.
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return -1;
  return file.release();
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A new file in path's folder that has no name yet, or -1 where the system or
// file system makes none.
int create_unnamed_beside(const std::string& path) noexcept {
#ifdef O_TMPFILE
  const std::string folder = folder_of(path);
  return ::open(folder.empty() ? "." : folder.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
#else
  static_cast<void>(path);
  return -1;
#endif
}

// A new file beside path under an unguessable name, so that nobody can keep
// the name taken; its name in `made`. With `link_fd` >= 0, that file is given
// the name instead of a new one being made.
int create_beside(const std::string& path, std::string& made, int link_fd = -1) noexcept {
  const std::string folder = folder_of(path);
  const std::string held = link_fd >= 0 ? "/proc/self/fd/" + std::to_string(link_fd) : std::string();
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::uint64_t random = 0;
    if (::getentropy(&random, sizeof random) != 0) return -1;
    char name[32];
    std::snprintf(name, sizeof name, ".quarvel-%016llx.part", static_cast<unsigned long long>(random));
    made = folder + name;
    if (link_fd >= 0) {
      if (::linkat(AT_FDCWD, held.c_str(), AT_FDCWD, made.c_str(), AT_SYMLINK_FOLLOW) == 0) return link_fd;
      if (errno != EEXIST) return -1;
      continue;
    }
    const int fd = create_exclusive(made);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

NewFile::~NewFile() {
  if (handle_ >= 0) ::close(descriptor(handle_));
  if (!unfinished_.empty()) ::unlink(unfinished_.c_str());
}

WriteStatus NewFile::open(const std::string& path, const ArchiveFile& archive, std::uint64_t size) noexcept {
  path_ = path;
  int fd = create_exclusive(path);
  if (fd >= 0) {
    unfinished_ = path;  // a new file is not the archive
  } else {
    struct stat here {};
    if (errno != EEXIST || ::lstat(path.c_str(), &here) != 0) return WriteStatus::cannot_create;
    // The archive itself, through whatever name or link: writing it would
    // destroy the very bytes being extracted.
    struct stat target = here;
    if ((!S_ISLNK(here.st_mode) || ::stat(path.c_str(), &target) == 0) &&
        stamp_of(target).identity == archive.stamp().identity)
      return WriteStatus::cannot_create;
    if (!S_ISREG(here.st_mode) && !S_ISLNK(here.st_mode)) {
      handle_ = open_in_place(path);
      return handle_ >= 0 ? WriteStatus::ok : WriteStatus::cannot_create;
    }
    // A file that could not be truncated is not replaced either.
    if (S_ISREG(here.st_mode) && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
      return WriteStatus::cannot_create;
    // Named only once complete, where /proc can name it then.
    fd = ::access("/proc/self/fd", F_OK) == 0 ? create_unnamed_beside(path) : -1;
    unnamed_ = fd >= 0;
    if (fd < 0) fd = create_beside(path, unfinished_);
    if (fd < 0) {
      unfinished_.clear();
      return WriteStatus::cannot_create;
    }
  }
  handle_ = fd;
  if (size >= RESERVE_FROM && size <= static_cast<std::uint64_t>(INT64_MAX) &&
      ::fallocate(fd, 0, 0, static_cast<off_t>(size)) != 0 &&
      (errno == ENOSPC || errno == EFBIG || errno == EDQUOT))
    return WriteStatus::short_write;  // other refusals: a file system that cannot reserve
  return WriteStatus::ok;
}

WriteStatus NewFile::write(std::span<const std::byte> bytes) noexcept {
  return write_all(descriptor(handle_), bytes) ? WriteStatus::ok : WriteStatus::short_write;
}

WriteStatus NewFile::copy(const ArchiveFile& archive, std::uint64_t offset, std::uint64_t size) noexcept {
  const int from = descriptor(archive.native_handle());
  const int to = descriptor(handle_);
  if (offset > static_cast<std::uint64_t>(INT64_MAX) - size) return WriteStatus::short_write;
  auto from_offset = static_cast<off_t>(offset);
  std::uint64_t left = size;
  while (left > 0) {
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(left, SSIZE_MAX));
    const ssize_t n = ::copy_file_range(from, &from_offset, to, nullptr, step, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) break;
    if (n <= 0) return WriteStatus::short_write;  // no room, or the file shrank since
    left -= static_cast<std::uint64_t>(n);
  }
  // Where the system cannot copy between these two files (another file system,
  // a device), the bytes go through a buffer.
  constexpr std::size_t CHUNK = std::size_t{1} << 20;
  if (left == 0) return WriteStatus::ok;
  try {
    const OwnedBytes buffer(static_cast<std::size_t>(std::min<std::uint64_t>(left, CHUNK)));
    while (left > 0) {
      const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(left, CHUNK));
      if (!read_all(from, buffer.data(), step, static_cast<std::uint64_t>(from_offset)) ||
          !write_all(to, {buffer.data(), step}))
        return WriteStatus::short_write;
      from_offset += static_cast<off_t>(step);
      left -= step;
    }
  } catch (const std::bad_alloc&) {
    return WriteStatus::short_write;
  }
  return WriteStatus::ok;
}

WriteStatus NewFile::commit() noexcept {
  if (std::exchange(unnamed_, false) && create_beside(path_, unfinished_, descriptor(handle_)) < 0) {
    unfinished_.clear();
    return WriteStatus::cannot_create;  // the unnamed file goes with its descriptor
  }
  const int closed = ::close(descriptor(std::exchange(handle_, -1)));
  if (unfinished_.empty()) return WriteStatus::ok;  // a device or FIFO
  if (closed != 0) return WriteStatus::short_write;
  if (unfinished_ != path_ && ::rename(unfinished_.c_str(), path_.c_str()) != 0) return WriteStatus::cannot_create;
  unfinished_.clear();
  return WriteStatus::ok;
}

}  // namespace quarvel::platform
