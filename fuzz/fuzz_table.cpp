// Fuzz target for the table parser alone: the input is a decoded table. On
// success every key is lower-case, at most 244 bytes, and every entry refers to
// the owning path and is compressed exactly when its two sizes differ.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "archive/file_table.h"
#include "archive/format_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string archive_path = "fuzz.db";
  quarvel::FileTable table;
  try {
    quarvel::parse_table(std::span(reinterpret_cast<const std::byte*>(data), size), table,
                         archive_path);
  } catch (const quarvel::FormatError& e) {
    switch (e.fault()) {
      case quarvel::Fault::entry_length:
      case quarvel::Fault::entry_too_short:
      case quarvel::Fault::bad_index: return 0;
      default: std::abort();
    }
  }
  for (const auto& [name, entry] : table) {
    if (name.size() > quarvel::MAX_NAME_LENGTH) std::abort();
    for (const char c : name)
      if (c >= 'A' && c <= 'Z') std::abort();
    if (entry.archive_path != &archive_path) std::abort();
    if (entry.compressed != (entry.real_size != entry.compressed_size)) std::abort();
    if (table.find(name) != &entry) std::abort();
  }
  return 0;
}
