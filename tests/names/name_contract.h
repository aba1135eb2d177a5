// What safe_relative_name promises about its result for any stored name,
// checked apart from the library so that a mistake the two share shows: the
// hostile-name tables, the random names and the fuzz target all ask it.
#pragma once
#include <string>
#include <string_view>

#include "names/safe_name.h"

namespace quarvel::test {

// The first promise the mapping of `stored` breaks under these rules and
// separator, in words; empty when it keeps them all.
std::string broken_promise(std::string_view stored, char separator, NameRules rules);

// Whether Windows reads this component as a device, whatever its folder and
// extension.
bool is_windows_device(std::string_view component);

}  // namespace quarvel::test
