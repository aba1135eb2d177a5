// GuardedBytes on POSIX: anonymous pages, the last one made inaccessible.
#include <sys/mman.h>
#include <unistd.h>

#include "tests/archive/test_util.h"

namespace quarvel::test {

GuardedBytes::GuardedBytes(const Bytes& content) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Rounds up: 5000 bytes on 4096-byte pages take two data pages, and size_ adds one more page for
  // the guard.
  const std::size_t data_pages = (content.size() + page - 1) / page;
  size_ = (data_pages + 1) * page;
  void* base = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) throw std::runtime_error("mmap failed");
  base_ = static_cast<std::byte*>(base);
  if (::mprotect(base_ + data_pages * page, page, PROT_NONE) != 0) throw std::runtime_error("mprotect failed");
  // The bytes end flush against the inaccessible page, so a read even one byte past the end faults
  // at once; empty content leaves only the guard page.
  data_ = std::span<std::byte>(base_ + data_pages * page - content.size(), content.size());
  std::copy(content.begin(), content.end(), data_.begin());
}

GuardedBytes::~GuardedBytes() { ::munmap(base_, size_); }

}  // namespace quarvel::test
