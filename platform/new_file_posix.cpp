// Extracted files on POSIX. Every regular file is written beside its
// destination, with no name (O_TMPFILE) or, where the file system makes none,
// under a hidden name nobody can guess, and takes the destination's name only
// once complete: by a link where nothing was (which fails if something
// appeared meanwhile), by a rename over a file or link. A program killed while
// writing leaves nothing under the name, at most a hidden .part file.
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

// Gives the unnamed file `fd` the name `path`, only if nothing is there.
bool link_unnamed(int fd, const std::string& path) noexcept {
  const std::string held = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, held.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// A new file beside path under an unguessable name, so that nobody can keep
// the name taken; its name in `made`. With `link_fd` >= 0, that file is given
// the name instead of a new one being made.
int create_beside(const std::string& path, std::string& made, int link_fd = -1) noexcept {
  const std::string folder = folder_of(path);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::uint64_t random = 0;
    if (::getentropy(&random, sizeof random) != 0) return -1;
    char name[32];
    std::snprintf(name, sizeof name, ".quarvel-%016llx.part", static_cast<unsigned long long>(random));
    made = folder + name;
    if (link_fd >= 0) {
      if (link_unnamed(link_fd, made)) return link_fd;
      if (errno != EEXIST) return -1;
      continue;
    }
    const int fd = create_exclusive(made);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Gives the complete file named `made` the name `path`, only if nothing is
// there, and drops `made`. A file system without hard links may still rename
// without replacing; one that can do neither is looked at just before.
bool take_vacant_name(const std::string& made, const std::string& path) noexcept {
  if (::link(made.c_str(), path.c_str()) == 0) {
    ::unlink(made.c_str());  // a second name left at worst, hidden
    return true;
  }
  if (errno == EEXIST) return false;
  if (::renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  struct stat there {};
  return ::lstat(path.c_str(), &there) != 0 && errno == ENOENT && ::rename(made.c_str(), path.c_str()) == 0;
}

}  // namespace

NewFile::~NewFile() {
  if (handle_ >= 0) ::close(descriptor(handle_));
  if (!unfinished_.empty()) ::unlink(unfinished_.c_str());
}

WriteStatus NewFile::open(const std::string& path, const ArchiveFile& archive, std::uint64_t size) noexcept {
  path_ = path;
  struct stat here {};
  vacant_ = ::lstat(path.c_str(), &here) != 0;
  if (vacant_ && errno != ENOENT) return WriteStatus::cannot_create;
  if (!vacant_) {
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
    // A read-only file is replaced like any other, as the name is the
    // folder's to give: keeping it is the caller's choice.
  }
  // Named only once complete, where /proc can name it then.
  int fd = ::access("/proc/self/fd", F_OK) == 0 ? create_unnamed_beside(path) : -1;
  unnamed_ = fd >= 0;
  if (fd < 0) fd = create_beside(path, unfinished_);
  if (fd < 0) {
    unfinished_.clear();
    return WriteStatus::cannot_create;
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
  if (handle_ < 0) return WriteStatus::short_write;
  const int fd = descriptor(handle_);
  if (std::exchange(unnamed_, false)) {
    if (vacant_) {
      // Straight to its name: no moment at which a hidden name could be left.
      // A write lost at the close takes the name away again.
      if (!link_unnamed(fd, path_)) return WriteStatus::cannot_create;  // goes with its descriptor
      if (::close(descriptor(std::exchange(handle_, -1))) == 0) return WriteStatus::ok;
      ::unlink(path_.c_str());
      return WriteStatus::short_write;
    }
    if (create_beside(path_, unfinished_, fd) < 0) {
      unfinished_.clear();
      return WriteStatus::cannot_create;
    }
  }
  const int closed = ::close(descriptor(std::exchange(handle_, -1)));
  if (unfinished_.empty()) return WriteStatus::ok;  // a device or FIFO
  if (closed != 0) return WriteStatus::short_write;
  if (!(vacant_ ? take_vacant_name(unfinished_, path_) : ::rename(unfinished_.c_str(), path_.c_str()) == 0))
    return WriteStatus::cannot_create;
  unfinished_.clear();
  return WriteStatus::ok;
}

}  // namespace quarvel::platform
