// Entry-sized memory on POSIX. Blocks from 2 MiB on are mapped as huge pages
// and populated in one pass: a page fault costs far more here than the zeroing
// it does.
#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "platform/owned_bytes.h"

namespace quarvel::platform {
namespace {

constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14; older kernels refuse it and fault lazily
#endif

}  // namespace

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

}  // namespace quarvel::platform
