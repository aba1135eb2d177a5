// POSIX file services. A fresh mapping costs a page fault per page, which for
// small regions is dearer than copying the bytes, so a region is presented one
// of two ways, both holding no file open afterwards:
// - a small region is read with pread into a heap buffer (view_length_ 0);
// - a larger one is mapped read-only, its pages populated at once.
// A mapping that reaches past the end of the file would not fail but kill the
// process on first touch (SIGBUS), so a region to map is checked against the
// file size first; a region to copy simply reads short.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/mapped_file.h"

namespace quarvel::platform {
namespace {

// Regions up to this size are copied: the allocator hands such blocks out
// again warm, where a fresh mapping faults every page in.
constexpr std::size_t COPY_LIMIT = 64 * 1024;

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
  if (view_base_ != nullptr) {
    if (view_length_ == 0) {
      std::free(view_base_);
    } else {
      ::munmap(view_base_, view_length_);
    }
  }
  view_base_ = nullptr;
  view_length_ = 0;
  data_ = nullptr;
  size_ = 0;
}

std::uint32_t allocation_granularity() noexcept {
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<std::uint32_t>(page) : 4096u;
}

MapStatus map_region(const std::string& path, std::uint32_t offset, std::uint32_t size,
                     MappedRegion& region) {
  region.reset();
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return MapStatus::cannot_open;
  if (size == 0) return MapStatus::ok;  // nothing to present, wherever it would lie

  if (size <= COPY_LIMIT) {
    // A region that reaches past the end of the file reads short.
    auto* copy = static_cast<std::byte*>(std::malloc(size));
    if (copy == nullptr) return MapStatus::cannot_map;
    if (!read_all(file.get(), copy, size, offset)) {
      std::free(copy);
      return MapStatus::cannot_map;
    }
    region.view_base_ = copy;
    region.data_ = copy;
    region.size_ = size;
    return MapStatus::ok;
  }

  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return MapStatus::cannot_map;
  const std::uint64_t region_end = std::uint64_t{offset} + size;
  if (region_end > static_cast<std::uint64_t>(info.st_size)) return MapStatus::cannot_map;

  const std::uint32_t granularity = allocation_granularity();
  const std::uint32_t aligned = offset / granularity * granularity;
  const std::size_t length = std::size_t{offset - aligned} + size;
  // Faulting the pages in one by one costs more than the write that reads them.
  void* base = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file.get(),
                      static_cast<off_t>(aligned));
  if (base == MAP_FAILED) return MapStatus::cannot_map;
  region.view_base_ = base;
  region.view_length_ = length;
  region.data_ = static_cast<const std::byte*>(base) + (offset - aligned);
  region.size_ = size;
  return MapStatus::ok;
}

WriteStatus write_entry_file(const std::string& path, std::span<const std::byte> bytes) noexcept {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) return WriteStatus::cannot_create;
  return write_all(file.get(), bytes) ? WriteStatus::ok : WriteStatus::short_write;
}

}  // namespace quarvel::platform
