// Peak memory of opening one archive: heap bytes (every operator new of this
// program is counted) and resident memory, measured in a freshly started copy
// of this program so that no earlier allocation of the benchmark colours the
// figure. Linux only (/proc).
#pragma once
#include <cstddef>
#include <string>

namespace quarvel::bench {

struct PeakMemory {
  std::size_t heap_bytes = 0;      // highest live heap above the start
  std::size_t resident_bytes = 0;  // highest resident set above the start
  bool ok = false;
};

// Starts this program again with --probe-open and reads its figures.
PeakMemory measure_open_peak(const std::string& archive);

// The --probe-open side: opens the archive once and prints "heap resident".
int probe_open(const std::string& archive);

}  // namespace quarvel::bench
