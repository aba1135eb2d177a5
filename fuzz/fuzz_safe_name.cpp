// Fuzz target for the mapping of stored names to safe relative names. Input:
// the stored name, any bytes. Under both systems' rules and with both
// separators the result must keep every promise of the mapping (idempotent,
// no '.', '..' or empty component, no byte or device word the system cannot
// hold, never longer than the stored name): tests/names/name_contract.h.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "names/safe_name.h"
#include "tests/names/name_contract.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view stored(reinterpret_cast<const char*>(data), size);
  for (const quarvel::NameRules rules : {quarvel::NameRules::LINUX, quarvel::NameRules::WINDOWS}) {
    for (const char separator : {'/', '\\'}) {
      if (const std::string broken = quarvel::test::broken_promise(stored, separator, rules); !broken.empty()) {
        std::fprintf(stderr, "safe_relative_name breaks a promise: %s\n", broken.c_str());
        std::abort();
      }
    }
  }
  return 0;
}
