// Large heap pages through glibc's malloc settings (mallopt) and one madvise
// of the heap's reserve: glibc itself offers them only through an environment
// setting read as the program starts, which a program cannot give itself.
#include "platform/heap_pages.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace quarvel::platform {
namespace {

#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
constexpr int MOST_FROM_HEAP = 32 << 20;   // the largest mmap threshold glibc accepts
constexpr int RESERVE = 256 << 20;
constexpr int GLIBC_DEFAULT = 128 << 10;  // of all three settings
// More than the heap's top holds before the reserve (its pad was the default).
constexpr std::size_t GROWING_BLOCK = std::size_t{1} << 20;
#endif

}  // namespace

void heap_in_large_pages() noexcept {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
  if (sizeof(void*) < 8) return;  // no room to reserve
  mallopt(M_MMAP_THRESHOLD, MOST_FROM_HEAP);
  mallopt(M_TOP_PAD, RESERVE);
  mallopt(M_TRIM_THRESHOLD, RESERVE);
  // The heap grows by the reserve at the next block it cannot place.
  const auto before = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  void* volatile first = std::malloc(GROWING_BLOCK);
  std::free(first);  // which gives back what lies above the reserve
  const auto after = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  const std::uintptr_t from = (before + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  if (before == UINTPTR_MAX || after <= from) return;  // the heap could not grow
  // Advice: refused where the system has no large pages, and then unneeded.
  ::madvise(reinterpret_cast<void*>(from), after - from, MADV_HUGEPAGE);
#endif
}

void heap_as_usual() noexcept {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
  if (sizeof(void*) < 8) return;
  mallopt(M_MMAP_THRESHOLD, GLIBC_DEFAULT);
  mallopt(M_TOP_PAD, GLIBC_DEFAULT);
  mallopt(M_TRIM_THRESHOLD, GLIBC_DEFAULT);
  // The reserve's unused rest and the pages of blocks freed meanwhile go back.
  malloc_trim(0);
#endif
}

}  // namespace quarvel::platform
