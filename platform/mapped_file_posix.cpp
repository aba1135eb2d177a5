// POSIX file services. A region of the archive is read into memory with
// pread rather than mapped: every fresh mapped page costs a fault, which on
// this kind of machine is dearer than copying the bytes, and a copy cannot
// raise SIGBUS when the file shrinks under it (a short read is an error). A
// stored entry being extracted skips this process altogether: the system
// copies it from file to file. No file stays open once a call returns. Only
// regular files are read; an extracted file replaces what was at its name.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// Where an extracted file's bytes go. Over an existing file or link, a new
// file beside the destination, renamed over it once complete: a link there is
// replaced, not followed, and a failure leaves what was there and removes the
// new file. A device or FIFO already at the destination is written as it is.
class Destination {
 public:
  Destination() noexcept = default;
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;
  ~Destination() {
    if (fd_ >= 0) ::close(fd_);
    if (!unfinished_.empty()) ::unlink(unfinished_.c_str());
  }

  // cannot_create, or ok with fd() ready for the bytes.
  WriteStatus open(const std::string& path, const FileIdentity& archive) noexcept;
  int fd() const noexcept { return fd_; }
  // Puts the written file in place: ok, short_write when closing reports a
  // lost write, cannot_create when it cannot take the destination's name.
  WriteStatus commit() noexcept;

 private:
  bool open_in_place(const std::string& path) noexcept;
  bool open_temporary(const std::string& path) noexcept;
  bool create(const std::string& name) noexcept;

  int fd_ = -1;
  std::string path_;
  // The file this made, removed unless committed: the destination itself when
  // nothing was there, else a new file beside it. Empty for a device or FIFO.
  std::string unfinished_;
};

WriteStatus Destination::open(const std::string& path, const FileIdentity& archive) noexcept {
  path_ = path;
  // Where nothing is, the file is made under its own name (O_EXCL never
  // follows a link), which spares a rename; a new file is not the archive.
  if (create(path)) return WriteStatus::ok;
  struct stat here {};
  if (errno != EEXIST || ::lstat(path.c_str(), &here) != 0) return WriteStatus::cannot_create;
  // The archive itself, through whatever name or link: writing it would
  // destroy the very bytes being extracted.
  struct stat target = here;
  if (archive.known && (!S_ISLNK(here.st_mode) || ::stat(path.c_str(), &target) == 0) &&
      identity_of(target) == archive)
    return WriteStatus::cannot_create;
  if (!S_ISREG(here.st_mode) && !S_ISLNK(here.st_mode))
    return open_in_place(path) ? WriteStatus::ok : WriteStatus::cannot_create;
  if (S_ISREG(here.st_mode) && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
    return WriteStatus::cannot_create;  // a file that could not be truncated is not replaced either
  return open_temporary(path) ? WriteStatus::ok : WriteStatus::cannot_create;
}

bool Destination::create(const std::string& name) noexcept {
  // The mode a plain create would give.
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  fd_ = fd;
  unfinished_ = name;
  return true;
}

bool Destination::open_in_place(const std::string& path) noexcept {
  // A FIFO without a reader refuses at once (ENXIO) instead of waiting for one;
  // a regular file or link swapped in since it was looked at is refused.
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened {};
  if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || S_ISREG(opened.st_mode)) return false;
  // Once open, a FIFO's reader sets the pace as for any writer.
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
  fd_ = file.release();
  return true;
}

bool Destination::open_temporary(const std::string& path) noexcept {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  // An unguessable name, so that nobody can keep it taken.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::uint64_t random = 0;
    if (::getentropy(&random, sizeof random) != 0) return false;
    char name[32];
    std::snprintf(name, sizeof name, ".quarvel-%016llx.part", static_cast<unsigned long long>(random));
    if (create(folder + name)) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

WriteStatus Destination::commit() noexcept {
  const int closed = ::close(std::exchange(fd_, -1));
  if (unfinished_.empty()) return WriteStatus::ok;  // a device or FIFO
  if (closed != 0) return WriteStatus::short_write;
  if (unfinished_ != path_ && ::rename(unfinished_.c_str(), path_.c_str()) != 0) return WriteStatus::cannot_create;
  unfinished_.clear();
  return WriteStatus::ok;
}

}  // namespace

std::unique_ptr<std::istream> open_archive_stream(const std::string& path) {
  // The stream reads through the descriptor that was checked, so a path
  // swapped after the check cannot put something else under it.
  // The path a user names as an archive is looked at first, so a device
  // there is never opened at all; an extraction reopens what was looked at.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  const int fd = open_regular_file(path, info);
  return fd < 0 ? nullptr : stream_over(fd, ::close);
}

WriteStatus write_entry_file(const std::string& path, std::span<const std::byte> bytes,
                             const FileIdentity& archive) noexcept {
  Destination target;
  if (const WriteStatus opened = target.open(path, archive); opened != WriteStatus::ok) return opened;
  if (!write_all(target.fd(), bytes)) return WriteStatus::short_write;
  return target.commit();
}

CopyStatus copy_region_to_file(const std::string& from, std::uint32_t offset, std::uint32_t size,
                               const std::string& to, MappedRegion&) noexcept {
  struct stat archive {};
  FileDescriptor source(open_regular_file(from, archive));
  if (source.get() < 0) return CopyStatus::cannot_open;
  if (!region_in_file(archive, offset, size)) return CopyStatus::cannot_map;
  Destination target;
  if (target.open(to, identity_of(archive)) != WriteStatus::ok) return CopyStatus::cannot_create;

  auto from_offset = static_cast<off_t>(offset);
  std::size_t left = size;
  while (left > 0) {
    const ssize_t n = ::copy_file_range(source.get(), &from_offset, target.fd(), nullptr, left, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) break;
    if (n <= 0) return CopyStatus::short_write;  // no room, or the file shrank since
    left -= static_cast<std::size_t>(n);
  }
  // Where the system cannot copy between these two files (another file system,
  // a device), the bytes go through a buffer.
  if (left > 0) {
    constexpr std::size_t CHUNK = std::size_t{1} << 20;
    try {
      const OwnedBytes buffer(std::min(left, CHUNK));
      while (left > 0) {
        const std::size_t step = std::min(left, CHUNK);
        if (!read_all(source.get(), buffer.data(), step, static_cast<std::uint64_t>(from_offset)) ||
            !write_all(target.fd(), {buffer.data(), step}))
          return CopyStatus::short_write;
        from_offset += static_cast<off_t>(step);
        left -= step;
      }
    } catch (const std::bad_alloc&) {
      return CopyStatus::short_write;
    }
  }
  switch (target.commit()) {
    case WriteStatus::ok: return CopyStatus::ok;
    case WriteStatus::cannot_create: return CopyStatus::cannot_create;
    case WriteStatus::short_write: break;
  }
  return CopyStatus::short_write;
}

}  // namespace quarvel::platform
