// The system-specific test helpers on Windows, which has neither a full
// device nor a cheap count of open handles: the tests that need them skip.
#include "tests/plugin/plugin_under_test.h"

namespace quarvel::test {

std::optional<std::string> full_device() { return std::nullopt; }
std::optional<std::size_t> open_descriptor_count() { return std::nullopt; }

}  // namespace quarvel::test
