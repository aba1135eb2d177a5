// POSIX file services. A region of the archive is read into memory with
// pread rather than mapped: every fresh mapped page costs a fault, which on
// this kind of machine is dearer than copying the bytes, and a copy cannot
// raise SIGBUS when the file shrinks under it (a short read is an error). No
// file stays open once the region is read.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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
  if (view_base_ != nullptr) ::munmap(view_base_, view_length_);
  copy_.reset();
  view_base_ = nullptr;
  view_length_ = 0;
  data_ = nullptr;
  size_ = 0;
}

std::uint32_t allocation_granularity() noexcept {
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<std::uint32_t>(page) : 4096u;
}

OwnedBytes::OwnedBytes(std::size_t size) {
  if (size < HUGE_PAGE) {
    data_ = static_cast<std::byte*>(std::malloc(size == 0 ? 1 : size));
    if (data_ == nullptr) throw std::bad_alloc();
    return;
  }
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
    std::free(data_);
  }
  data_ = nullptr;
  length_ = 0;
}

MapStatus map_region(const std::string& path, std::uint32_t offset, std::uint32_t size,
                     MappedRegion& region) {
  region.reset();
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return MapStatus::cannot_open;
  if (size == 0) return MapStatus::ok;  // nothing to present, wherever it would lie

  try {
    region.copy_ = OwnedBytes(size);
  } catch (const std::bad_alloc&) {
    return MapStatus::cannot_map;
  }
  // A region that reaches past the end of the file reads short.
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

}  // namespace quarvel::platform
