// POSIX file services. A region of the archive is read into memory with
// pread rather than mapped: every fresh mapped page costs a fault, which on
// this kind of machine is dearer than copying the bytes, and a copy cannot
// raise SIGBUS when the file shrinks under it (a short read is an error). A
// stored entry being extracted skips this process altogether: the system
// copies it from file to file. No file stays open once a call returns.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>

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

 private:
  int fd_;
};

bool region_in_file(int fd, std::uint32_t offset, std::uint32_t size) noexcept {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && std::uint64_t{offset} + size <= static_cast<std::uint64_t>(info.st_size);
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
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return MapStatus::cannot_open;
  // A region that reaches past the end of the file cannot be mapped, an empty
  // one included; it is refused before anything is allocated for it (a forged
  // size may ask for gigabytes).
  if (!region_in_file(file.get(), offset, size)) return MapStatus::cannot_map;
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

WriteStatus write_entry_file(const std::string& path, std::span<const std::byte> bytes) noexcept {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) return WriteStatus::cannot_create;
  return write_all(file.get(), bytes) ? WriteStatus::ok : WriteStatus::short_write;
}

CopyStatus copy_region_to_file(const std::string& from, std::uint32_t offset, std::uint32_t size,
                               const std::string& to) noexcept {
  FileDescriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0) return CopyStatus::cannot_open;
  if (!region_in_file(source.get(), offset, size)) return CopyStatus::cannot_map;
  FileDescriptor target(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (target.get() < 0) return CopyStatus::cannot_create;

  auto from_offset = static_cast<off_t>(offset);
  std::size_t left = size;
  while (left > 0) {
    const ssize_t n = ::copy_file_range(source.get(), &from_offset, target.get(), nullptr, left, 0);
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
            !write_all(target.get(), {buffer.data(), step}))
          return CopyStatus::short_write;
        from_offset += static_cast<off_t>(step);
        left -= step;
      }
    } catch (const std::bad_alloc&) {
      return CopyStatus::short_write;
    }
  }
  return CopyStatus::ok;
}

}  // namespace quarvel::platform
