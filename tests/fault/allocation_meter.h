// Counts the bytes held through the global operator new of the test program
// that links allocation_meter.cpp (which replaces new and delete), and the
// highest count reached since the last reset. Single-threaded use only.
#pragma once
#include <cstddef>

namespace quarvel::test {

std::size_t bytes_in_use() noexcept;
// Starts a new peak at the present count.
void reset_peak() noexcept;
std::size_t peak_bytes_in_use() noexcept;

}  // namespace quarvel::test
