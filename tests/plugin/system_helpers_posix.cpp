// The system-specific test helpers on Linux: /dev/full for a write that runs
// out of space, and /proc/self/fd to see that no descriptor stays open.
#include <filesystem>
#include <system_error>

#include "tests/plugin/plugin_under_test.h"

namespace quarvel::test {

std::optional<std::string> full_device() {
  std::error_code ec;
  if (!std::filesystem::exists("/dev/full", ec)) return std::nullopt;
  return std::string("/dev/full");
}

std::optional<std::size_t> open_descriptor_count() {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  if (ec) return std::nullopt;
  return n;
}

}  // namespace quarvel::test
