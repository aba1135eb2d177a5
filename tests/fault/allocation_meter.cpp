// Replaces the global operator new and delete for one test program: every block
// carries its size in a header in front of it, so that a delete knows what it
// gives back. Everything the archive code allocates goes through these.
#include "tests/fault/allocation_meter.h"

#include <cstdlib>
#include <new>

namespace quarvel::test {
namespace {

constexpr std::size_t HEADER = alignof(std::max_align_t);
std::size_t in_use = 0;
std::size_t peak = 0;

void* allocate(std::size_t size) {
  void* block = std::malloc(size + HEADER);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  in_use += size;
  if (in_use > peak) peak = in_use;
  return static_cast<char*>(block) + HEADER;
}

void deallocate(void* p) noexcept {
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - HEADER;
  in_use -= *static_cast<std::size_t*>(block);
  std::free(block);
}

}  // namespace

std::size_t bytes_in_use() noexcept { return in_use; }
void reset_peak() noexcept { peak = in_use; }
std::size_t peak_bytes_in_use() noexcept { return peak; }

}  // namespace quarvel::test

void* operator new(std::size_t size) { return quarvel::test::allocate(size); }
void* operator new[](std::size_t size) { return quarvel::test::allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return quarvel::test::allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { quarvel::test::deallocate(p); }
void operator delete[](void* p) noexcept { quarvel::test::deallocate(p); }
void operator delete(void* p, std::size_t) noexcept { quarvel::test::deallocate(p); }
void operator delete[](void* p, std::size_t) noexcept { quarvel::test::deallocate(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { quarvel::test::deallocate(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { quarvel::test::deallocate(p); }
