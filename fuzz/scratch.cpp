// Scratch folder of one fuzz or replay process.
#include "fuzz/scratch.h"

#include <cstdlib>
#include <filesystem>

#include "tests/support/scratch_folder.h"

namespace quarvel::fuzz {
namespace {

const test::ScratchFolder& folder() {
  static const test::ScratchFolder scratch;
  return scratch;
}

}  // namespace

std::string scratch_dir() { return (folder().path() / "").string(); }

std::string write_scratch(const char* leaf, std::span<const std::uint8_t> bytes) {
  try {
    return folder().put(leaf, std::as_bytes(bytes));
  } catch (...) {
    std::abort();
  }
}

}  // namespace quarvel::fuzz
