// File table and record parser. Records:
//
//   0      2   entry_length  bytes that follow this field, 16..260
//   2      4   real size
//   6      4   compressed size
//   10     4   checksum
//   14     n   name, n = entry_length - 16, no terminator
//   14+n   4   offset of the data in the archive file
#include "archive/file_table.h"

#include <algorithm>

#include "archive/byte_reader.h"
#include "archive/format_error.h"

namespace quarvel {
namespace {

constexpr std::size_t FIXED_FIELDS = 16;  // sizes, checksum and offset
constexpr std::size_t MAX_NAME = MAX_ENTRY_LENGTH - FIXED_FIELDS;

char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace

std::string lower_name(std::string_view name) {
  std::string out(name);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

void FileTable::insert_or_assign(std::string_view name, const TableEntry& entry) {
  // Records mostly come in key order: then the end is the right hint.
  if (map_.empty() || std::string_view(map_.rbegin()->first) < name) {
    map_.emplace_hint(map_.end(), name, entry);
    return;
  }
  const auto at = map_.lower_bound(name);
  if (at != map_.end() && std::string_view(at->first) == name)
    at->second = entry;
  else
    map_.emplace_hint(at, name, entry);
}

const TableEntry* FileTable::find(std::string_view name) const {
  const auto at = map_.find(name);
  return at == map_.end() ? nullptr : &at->second;
}

void parse_table(std::span<const std::byte> bytes, FileTable& table, const std::string& archive_path) {
  ByteReader reader(bytes, Fault::bad_index);
  char name[MAX_NAME];
  while (!reader.at_end()) {
    const std::size_t entry_length = reader.u16le();
    if (entry_length > MAX_ENTRY_LENGTH) throw FormatError(Fault::entry_length);
    if (entry_length < FIXED_FIELDS) throw FormatError(Fault::entry_too_short);
    TableEntry entry;
    entry.real_size = reader.u32le();
    entry.compressed_size = reader.u32le();
    entry.checksum = reader.u32le();
    entry.compressed = entry.real_size != entry.compressed_size;
    const auto stored = reader.bytes(entry_length - FIXED_FIELDS);
    std::transform(stored.begin(), stored.end(), name,
                   [](std::byte b) { return lower(static_cast<char>(b)); });
    entry.offset = reader.u32le();
    entry.archive_path = &archive_path;
    table.insert_or_assign(std::string_view(name, stored.size()), entry);
  }
}

}  // namespace quarvel
