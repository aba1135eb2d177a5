// POSIX file services: open/fstat/mmap/munmap/close. A mapping that reaches
// past the end of the file would not fail here but kill the process on first
// touch (SIGBUS), so the region is checked against the file size first.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/mapped_file.h"

namespace quarvel::platform {
namespace {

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

}  // namespace

MappedRegion::MappedRegion(MappedRegion&& other) noexcept
    : view_base_(std::exchange(other.view_base_, nullptr)),
      view_length_(std::exchange(other.view_length_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

MappedRegion& MappedRegion::operator=(MappedRegion&& other) noexcept {
  if (this != &other) {
    reset();
    view_base_ = std::exchange(other.view_base_, nullptr);
    view_length_ = std::exchange(other.view_length_, 0);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void MappedRegion::reset() noexcept {
  if (view_base_ != nullptr) ::munmap(view_base_, view_length_);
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
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return MapStatus::cannot_map;
  const std::uint64_t region_end = std::uint64_t{offset} + size;
  if (region_end > static_cast<std::uint64_t>(info.st_size)) return MapStatus::cannot_map;

  const std::uint32_t granularity = allocation_granularity();
  const std::uint32_t aligned = offset / granularity * granularity;
  const std::size_t length = std::size_t{offset - aligned} + size;
  if (length == 0) return MapStatus::ok;  // nothing to map; the view presents no bytes

  void* base = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, file.get(), static_cast<off_t>(aligned));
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
  // write() may take less than asked for big buffers; only a failure is short.
  while (!bytes.empty()) {
    const ssize_t n = ::write(file.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return WriteStatus::short_write;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return WriteStatus::ok;
}

}  // namespace quarvel::platform
