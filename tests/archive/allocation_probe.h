// Records the largest single request made of the global operator new, so a test
// can show that a forged size never turns into a giant allocation. Trusts that
// the test program replaces operator new with allocation_probe.cpp's version.
#pragma once
#include <cstddef>

namespace quarvel::test {

void reset_largest_allocation() noexcept;
std::size_t largest_allocation() noexcept;

}  // namespace quarvel::test
