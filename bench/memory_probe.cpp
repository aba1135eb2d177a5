// Counting operator new/delete for the whole benchmark program, and the peak
// measurement of one open in a fresh process. The counters use
// malloc_usable_size on both sides, so they agree with each other whatever
// size the allocator rounds to.
#include "bench/memory_probe.h"

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>

#include "access/db_archive.h"

namespace {

// Bytes held right now by counted allocations, counted as malloc_usable_size of each block so that
// a block's free subtracts exactly what its allocation added.
std::atomic<std::size_t> live_heap{0};
// Highest value live_heap has reached since probe_open last reset it to the live figure.
std::atomic<std::size_t> peak_heap{0};

// The unaligned operator new forms pass 0 and take the malloc branch, where a size of 0 becomes 1.
// Larger alignments round the size up to a multiple of the alignment, as aligned_alloc requires
// (size 100, align 64 gives 128). A null result throws bad_alloc, which the nothrow forms turn
// back into nullptr.
void* counted_alloc(std::size_t size, std::size_t align) {
  void* p = align <= alignof(std::max_align_t) ? std::malloc(size == 0 ? 1 : size)
                                                : std::aligned_alloc(align, (size + align - 1) / align * align);
  if (p == nullptr) throw std::bad_alloc();
  // fetch_add returns the value before the addition, so the usable size is added again to get the
  // live total including this block.
  const std::size_t now = live_heap.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) +
                          malloc_usable_size(p);
  std::size_t peak = peak_heap.load(std::memory_order_relaxed);
  // On failure compare_exchange_weak reloads peak. The loop ends once this total is stored or
  // another thread has stored a higher one, so the peak only ever rises here.
  while (now > peak && !peak_heap.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return p;
}

// Blocks from aligned_alloc are released with free too; null is returned early, before
// malloc_usable_size sees it.
void counted_free(void* p) noexcept {
  if (p == nullptr) return;
  live_heap.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}

// VmRSS / VmHWM from /proc/self/status, in bytes.
std::size_t status_field(const char* field) {
  // Lines read like "VmRSS:    1234 kB". substr skips the name and the character after it, stoull
  // skips the blanks and stops at " kB", and kB becomes bytes. A field that is not found gives 0.
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0) return std::stoull(line.substr(n + 1)) * 1024;
  }
  return 0;
}

}  // namespace

// Every global new and delete of the program is replaced, so all heap use passes through the two
// counters.
void* operator new(std::size_t size) { return counted_alloc(size, 0); }
void* operator new[](std::size_t size) { return counted_alloc(size, 0); }
void* operator new(std::size_t size, std::align_val_t align) {
  return counted_alloc(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return counted_alloc(size, static_cast<std::size_t>(align));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(size, 0);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(size, 0);
  } catch (...) {
    return nullptr;
  }
}
// Sized and aligned deletes ignore their extra arguments, because counted_free reads the block's
// size from the pointer itself.
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }

namespace quarvel::bench {

// The heap peak is reset to the live heap before the open, so the first printed number is the
// growth caused by the open alone. The second number is the high-water mark above the resident set
// before the open, or 0 if it never rose above it. A failed open prints nothing and returns 1.
int probe_open(const std::string& archive) {
  // Writing 5 resets the high-water mark to the present resident set.
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const std::size_t rss_before = status_field("VmRSS:");
  const std::size_t heap_before = live_heap.load();
  peak_heap.store(heap_before);
  if (!open_db_archive(archive)) return 1;
  const std::size_t hwm = status_field("VmHWM:");
  std::printf("%zu %zu\n", peak_heap.load() - heap_before, hwm > rss_before ? hwm - rss_before : 0);
  return 0;
}

// Runs the program's own executable through the shell, with the archive path in single quotes. ok
// holds only when both numbers parse and the child exits with status 0. A failed popen returns
// zeros with ok false.
PeakMemory measure_open_peak(const std::string& archive) {
  const std::string cmd = "/proc/" + std::to_string(::getpid()) + "/exe --probe-open '" + archive + "'";
  PeakMemory m;
  FILE* child = ::popen(cmd.c_str(), "r");
  if (child == nullptr) return m;
  m.ok = std::fscanf(child, "%zu %zu", &m.heap_bytes, &m.resident_bytes) == 2;
  m.ok = ::pclose(child) == 0 && m.ok;
  return m;
}

}  // namespace quarvel::bench
