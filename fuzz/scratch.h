// Scratch files for the fuzz targets and their replay driver: one private
// folder per process (tests/support's ScratchFolder) under the temporary
// directory (TMPDIR), removed at exit. The inputs are written as given.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace quarvel::fuzz {

// The process's scratch folder, created on first use, with a trailing separator.
std::string scratch_dir();

// Writes bytes to scratch_dir() + leaf, replacing what was there, and returns
// that path. Aborts when the file cannot be written: a fuzz run must not go on
// testing a stale archive.
std::string write_scratch(const char* leaf, std::span<const std::uint8_t> bytes);

}  // namespace quarvel::fuzz
