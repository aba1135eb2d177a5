// Archives and folders shared by the fault tests: a private scratch folder per
// test, well-formed archives from the fixture writer, and archives whose table
// says whatever a test wants about where the entries lie.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "tests/support/fixture_writer.h"

namespace quarvel::test {

// A fresh folder below the test temporary directory, removed with everything
// in it when the object goes.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  // Writes bytes to a file of this folder and returns its path.
  std::string put(const std::string& name, std::span<const std::byte> bytes) const;

 private:
  std::filesystem::path path_;
};

// Bytes of a file, whole.
fixture::Bytes read_whole(const std::filesystem::path& path);

// A data chunk holding `data` (which therefore starts at offset 8), then a Plain
// table chunk with exactly these records.
fixture::Bytes archive_with_records(std::span<const std::byte> data,
                                    std::span<const fixture::Record> records);

// Offset of the data chunk's payload in archive_with_records.
inline constexpr std::uint32_t DATA_START = 8;

// A few stored and LZO entries; names and contents depend on `seed`.
std::vector<fixture::Entry> sample_entries(std::uint32_t seed, std::size_t count = 6);

}  // namespace quarvel::test
