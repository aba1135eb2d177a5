// The heap in large pages while a program builds its start-up tables, and as
// usual after: checked in a fresh run of this program (a death test in the
// style that starts it again), since a heap that other cases have grown
// already would show nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "platform/heap_pages.h"

namespace quarvel::test {
namespace {

constexpr std::size_t BLOCK = std::size_t{8} << 20;  // heap-made at start, mapped apart by default

struct Mapping {
  std::string line;          // its first line in smaps: range, rights, name
  bool large_pages = false;  // THPeligible
};

// The mapping of this process that holds p.
std::optional<Mapping> mapping_of(const void* p) {
  const std::uintmax_t at = reinterpret_cast<std::uintptr_t>(p);
  std::ifstream smaps("/proc/self/smaps");
  std::optional<Mapping> found;
  for (std::string line; std::getline(smaps, line);) {
    std::uintmax_t from = 0;
    std::uintmax_t to = 0;
    if (std::sscanf(line.c_str(), "%jx-%jx ", &from, &to) == 2) {  // a mapping's first line
      if (found) return found;
      if (from <= at && at < to) found = Mapping{line};
    } else if (found && line.rfind("THPeligible:", 0) == 0) {
      found->large_pages = line.find('1') != std::string::npos;
    }
  }
  return found;
}

bool system_has_large_pages() {
  std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  return std::getline(setting, modes) && modes.find("[never]") == std::string::npos;
}

// Exits 0 when both hold, else says which did not.
[[noreturn]] void check_in_this_process() {
  platform::heap_in_large_pages();
  // Its middle: the heap's first 2 MiB boundary may cut its start off.
  auto* const early = static_cast<char*>(std::malloc(BLOCK));
  const std::optional<Mapping> first = mapping_of(early + BLOCK / 2);
  if (!first || first->line.find("[heap]") == std::string::npos || !first->large_pages) {
    std::fprintf(stderr, "a block made at start lies in %s\n", first ? first->line.c_str() : "no mapping");
    std::_Exit(1);
  }
  platform::heap_as_usual();
  auto* const late = static_cast<char*>(std::malloc(BLOCK));
  const std::optional<Mapping> second = mapping_of(late + BLOCK / 2);
  if (!second || second->line.find("[heap]") != std::string::npos) {
    std::fprintf(stderr, "a block made later lies in %s\n", second ? second->line.c_str() : "no mapping");
    std::_Exit(2);
  }
  std::_Exit(0);
}

TEST(HeapPages, StartUpBlocksInLargePagesLaterOnesMappedApart) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "skipped: the sanitizer's allocator replaces the C library's heap";
#endif
  if (!system_has_large_pages()) GTEST_SKIP() << "skipped: this system's transparent large pages are off";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(check_in_this_process(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quarvel::test
