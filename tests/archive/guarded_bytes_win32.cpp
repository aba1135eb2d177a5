// GuardedBytes on Windows: committed pages, the last one PAGE_NOACCESS.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "tests/archive/test_util.h"

namespace quarvel::test {

GuardedBytes::GuardedBytes(const Bytes& content) {
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  const std::size_t page = info.dwPageSize;
  const std::size_t data_pages = (content.size() + page - 1) / page;
  size_ = (data_pages + 1) * page;
  // Commits the data pages and the guard page together as one read-write region.
  void* base = ::VirtualAlloc(nullptr, size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (base == nullptr) throw std::runtime_error("VirtualAlloc failed");
  base_ = static_cast<std::byte*>(base);
  DWORD previous = 0;
  // If protecting the last page fails, the region is released here, since a constructor that
  // throws never reaches the destructor.
  if (::VirtualProtect(base_ + data_pages * page, page, PAGE_NOACCESS, &previous) == FALSE) {
    ::VirtualFree(base_, 0, MEM_RELEASE);
    throw std::runtime_error("VirtualProtect failed");
  }
  // The span ends exactly at the no-access page, so reading one byte past the content faults
  // immediately.
  data_ = std::span<std::byte>(base_ + data_pages * page - content.size(), content.size());
  std::copy(content.begin(), content.end(), data_.begin());
}

GuardedBytes::~GuardedBytes() { ::VirtualFree(base_, 0, MEM_RELEASE); }

}  // namespace quarvel::test
