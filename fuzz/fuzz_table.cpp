// Fuzz target for the table parser alone: the input is a decoded table. On
// success the table must equal an ordered map filled record by record, the last
// record of a name winning (the key sort is the riskiest code of the parser),
// and every entry refers to the owning path and is compressed exactly when its
// two sizes differ.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <span>
#include <string>

#include "archive/byte_reader.h"
#include "archive/file_table.h"
#include "archive/format_error.h"

namespace {

struct Expected {
  std::uint32_t real_size;
  std::uint32_t compressed_size;
  std::uint32_t checksum;
  std::uint32_t offset;
};

// The records one after another, as the format lays them out; only called on
// a sequence the parser accepted.
std::map<std::string, Expected> reference(std::span<const std::byte> bytes) {
  std::map<std::string, Expected> keys;
  quarvel::ByteReader reader(bytes, quarvel::Fault::bad_index);
  while (!reader.at_end()) {
    const std::size_t length = reader.u16le();
    Expected e{};
    e.real_size = reader.u32le();
    e.compressed_size = reader.u32le();
    e.checksum = reader.u32le();
    const auto name = reader.bytes(length - 16);
    e.offset = reader.u32le();
    keys[quarvel::lower_name({reinterpret_cast<const char*>(name.data()), name.size()})] = e;
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  quarvel::FileTable table;
  try {
    table = quarvel::parse_table(bytes);
  } catch (const quarvel::FormatError& e) {
    switch (e.fault()) {
      case quarvel::Fault::entry_length:
      case quarvel::Fault::entry_too_short:
      case quarvel::Fault::bad_index: return 0;
      default: std::abort();
    }
  }
  const auto expected = reference(bytes);
  if (table.size() != expected.size()) std::abort();
  auto want = expected.begin();
  for (const auto& [name, entry] : table) {
    if (name != want->first) std::abort();
    const Expected& e = want->second;
    if (entry.real_size != e.real_size || entry.compressed_size != e.compressed_size ||
        entry.checksum != e.checksum || entry.offset != e.offset)
      std::abort();
    if (entry.compressed != (entry.real_size != entry.compressed_size)) std::abort();
    if (table.find(name) != &entry) std::abort();
    ++want;
  }
  return 0;
}
