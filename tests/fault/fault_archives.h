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
#include "tests/support/scratch_folder.h"

namespace quarvel::test {

using fixture::read_file;

// A data chunk holding `data` (which therefore starts at offset 8), then a Plain
// table chunk with exactly these records.
fixture::Bytes archive_with_records(std::span<const std::byte> data,
                                    std::span<const fixture::Record> records);

// Offset of the data chunk's payload in archive_with_records.
inline constexpr std::uint32_t DATA_START = 8;

// A few stored and LZO entries; names and contents depend on `seed`.
std::vector<fixture::Entry> sample_entries(std::uint32_t seed, std::size_t count = 6);

}  // namespace quarvel::test
