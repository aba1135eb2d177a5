// POSIX file services. A region of the archive is read into memory with
// pread rather than mapped: every fresh mapped page costs a fault, which on
// this kind of machine is dearer than copying the bytes, and a copy cannot
// raise SIGBUS when the file shrinks under it (a short read is an error). A
// stored entry being extracted skips this process altogether: the system
// copies it from file to file. Only regular files are read; an extracted file
// replaces what was at its name once it is complete.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <new>

#include "platform/descriptor_stream.h"
#include "platform/mapped_file.h"

namespace quarvel::platform {
namespace {

// Blocks from this size on are mapped as huge pages and populated in one pass:
// a page fault costs far more here than the zeroing it does.
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14; older kernels refuse it and fault lazily
#endif

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

FileIdentity identity_of(const struct stat& info) noexcept {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), true};
}

// Opens path for reading if it is a regular file, and only then; `opened` is
// then what fstat says of it. Anything else is opened without waiting for a
// writer or taking a terminal (O_NONBLOCK, O_NOCTTY) and closed unread.
int open_regular_file(const std::string& path, struct stat& opened) noexcept {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return -1;
  return file.release();  // O_NONBLOCK means nothing to a regular file's reads
}

bool region_in_file(const struct stat& file, std::uint32_t offset, std::uint32_t size) noexcept {
  return std::uint64_t{offset} + size <= static_cast<std::uint64_t>(file.st_size);
}

bool read_all(int fd, std::byte* to, std::size_t size, std::uint64_t offset) noexcept {
  while (size > 0) {
    const ssize_t n = ::pread(fd, to, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    to += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool write_all(int fd, std::span<const std::byte> bytes) noexcept {
  // write() may take less than asked for big buffers; only a failure is short.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

void MappedRegion::reset() noexcept {
  copy_.reset();
  view_base_ = nullptr;
  data_ = nullptr;
  size_ = 0;
  source_ = {};
}

std::uint32_t allocation_granularity() noexcept {
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<std::uint32_t>(page) : 4096u;
}

OwnedBytes::OwnedBytes(std::size_t size) {
  if (size < HUGE_PAGE) {
    data_ = static_cast<std::byte*>(::operator new(size == 0 ? 1 : size));
    return;
  }
  if (size > SIZE_MAX - HUGE_PAGE) throw std::bad_alloc();  // no rounding up past the top
  const std::size_t length = (size + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
  void* base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) throw std::bad_alloc();
  // Both are advice: where refused, the block is used as it is.
  ::madvise(base, length, MADV_HUGEPAGE);
  ::madvise(base, length, MADV_POPULATE_WRITE);
  data_ = static_cast<std::byte*>(base);
  length_ = length;
}

void OwnedBytes::reset() noexcept {
  if (length_ != 0) {
    ::munmap(data_, length_);
  } else {
    ::operator delete(data_);
  }
  data_ = nullptr;
  length_ = 0;
}

MapStatus map_region(const std::string& path, std::uint32_t offset, std::uint32_t size,
                     MappedRegion& region) {
  region.reset();
  struct stat info {};
  FileDescriptor file(open_regular_file(path, info));
  if (file.get() < 0) return MapStatus::cannot_open;
  region.source_ = identity_of(info);
  // A region that reaches past the end of the file cannot be mapped, an empty
  // one included; it is refused before anything is allocated for it (a forged
  // size may ask for gigabytes).
  if (!region_in_file(info, offset, size)) return MapStatus::cannot_map;
  if (size == 0) return MapStatus::ok;
  try {
    region.copy_ = OwnedBytes(size);
  } catch (const std::bad_alloc&) {
    return MapStatus::cannot_map;
  }
  if (!read_all(file.get(), region.copy_.data(), size, offset)) {
    region.copy_.reset();
    return MapStatus::cannot_map;
  }
  region.data_ = region.copy_.data();
  region.size_ = size;
  return MapStatus::ok;
}

namespace {

// Blocks are reserved up front from this size on: a full disk then fails the
// open instead of a write some gigabytes in. Smaller files are not worth the call.
constexpr std::uint64_t RESERVE_FROM = std::uint64_t{16} << 20;

FileStamp stamp_of(const struct stat& info) noexcept {
  return {identity_of(info), static_cast<std::uint64_t>(info.st_size),
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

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

// A new file beside path under an unguessable name, so that nobody can keep
// the name taken; its name in `made`.
int create_beside(const std::string& path, std::string& made) noexcept {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::uint64_t random = 0;
    if (::getentropy(&random, sizeof random) != 0) return -1;
    char name[32];
    std::snprintf(name, sizeof name, ".quarvel-%016llx.part", static_cast<unsigned long long>(random));
    made = folder + name;
    const int fd = create_exclusive(made);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

ArchiveFile::~ArchiveFile() {
  if (handle_ >= 0) ::close(descriptor(handle_));
}

bool ArchiveFile::open(const std::string& path) noexcept {
  if (handle_ >= 0) ::close(descriptor(std::exchange(handle_, -1)));
  struct stat info {};
  const int fd = open_regular_file(path, info);
  if (fd < 0) return false;
  handle_ = fd;
  stamp_ = stamp_of(info);
  return true;
}

bool ArchiveFile::read_at(std::uint64_t offset, std::span<std::byte> out) const noexcept {
  return handle_ >= 0 && read_all(descriptor(handle_), out.data(), out.size(), offset);
}

std::unique_ptr<std::istream> open_archive_stream(const std::string& path, FileStamp& stamp) {
  // The stream reads through the descriptor that was checked, so a path
  // swapped after the check cannot put something else under it.
  // The path a user names as an archive is looked at first, so a device
  // there is never opened at all; an extraction reopens what was looked at.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  const int fd = open_regular_file(path, info);
  if (fd < 0) return nullptr;
  stamp = stamp_of(info);
  return stream_over(fd, ::close);
}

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
        identity_of(target) == archive.stamp().identity)
      return WriteStatus::cannot_create;
    if (!S_ISREG(here.st_mode) && !S_ISLNK(here.st_mode)) {
      handle_ = open_in_place(path);
      return handle_ >= 0 ? WriteStatus::ok : WriteStatus::cannot_create;
    }
    // A file that could not be truncated is not replaced either.
    if (S_ISREG(here.st_mode) && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
      return WriteStatus::cannot_create;
    fd = create_beside(path, unfinished_);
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
  const int from = descriptor(archive.handle_);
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
  const int closed = ::close(descriptor(std::exchange(handle_, -1)));
  if (unfinished_.empty()) return WriteStatus::ok;  // a device or FIFO
  if (closed != 0) return WriteStatus::short_write;
  if (unfinished_ != path_ && ::rename(unfinished_.c_str(), path_.c_str()) != 0) return WriteStatus::cannot_create;
  unfinished_.clear();
  return WriteStatus::ok;
}

}  // namespace quarvel::platform
