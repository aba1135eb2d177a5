// The benchmark's inputs, written once per run by the fixture writer into a
// work folder: table archives of a given record count in the three variants,
// and extraction archives of many small or a few large entries.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fixture_writer.h"

namespace quarvel::bench {

using fixture::Bytes;

struct TableWorkload {
  std::size_t records = 0;
  std::size_t decoded_size = 0;  // bytes of the record sequence
  Bytes plain_payload;           // the Plain table chunk: u32 unpacked_size, LZHUF stream
  std::array<std::filesystem::path, 3> archive;  // indexed by ScrambleVariant value
  // Key and offset of every entry in key order, from a plain std::map.
  std::vector<std::pair<std::string, std::uint32_t>> expected;
};

TableWorkload make_table_workload(const std::filesystem::path& dir, std::size_t records);

// One archive of entries to extract, with what the baselines need to write the
// same files: the destination names (flattened entry names, in listing order)
// and the bytes each file gets.
struct ExtractWorkload {
  std::filesystem::path archive;
  std::vector<std::string> dest_names;  // in the plug-in's listing order
  std::vector<Bytes> contents;          // real bytes, same order
  std::vector<Bytes> stored;            // LZO1X bytes of compressed entries, same order
  std::size_t total_real = 0;
  bool compressed = false;
};

// count entries of 1..16 KB; the same contents for the stored and compressed forms.
ExtractWorkload make_small_workload(const std::filesystem::path& dir, std::size_t count, bool compressed);

// count entries of entry_size bytes each, written entry by entry.
ExtractWorkload make_large_workload(const std::filesystem::path& dir, std::size_t count,
                                    std::size_t entry_size, bool compressed);

// The flattened file name the benchmark host gives an entry: backslashes become '_'.
std::string dest_name_of(std::string_view entry_name);

}  // namespace quarvel::bench
