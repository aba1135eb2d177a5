// The file table: every entry of an archive keyed by its lower-cased name, in
// unsigned byte order (a prefix before its extensions), and the parser that
// fills it from the decoded table records.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel {

inline constexpr std::size_t MAX_ENTRY_LENGTH = 260;

struct TableEntry {
  std::uint32_t offset = 0;
  bool compressed = false;  // real size != compressed size: LZO1X data
  std::uint32_t compressed_size = 0;
  std::uint32_t real_size = 0;
  std::uint32_t checksum = 0;  // stored and handed on, never verified
  const std::string* archive_path = nullptr;  // the owning archive's; null in a zero entry
};

// Lowers 'A'..'Z' and nothing else: no code page takes part.
std::string lower_name(std::string_view name);

class FileTable {
  // Keys view names kept in the table's own arena. string_view compares as
  // unsigned bytes (char_traits<char>), which is the key order.
  using Map = std::pmr::map<std::string_view, TableEntry, std::less<>>;

 public:
  using const_iterator = Map::const_iterator;

  FileTable();
  FileTable(const FileTable&) = delete;
  FileTable& operator=(const FileTable&) = delete;

  void insert_or_assign(std::string_view name, const TableEntry& entry);
  const TableEntry* find(std::string_view name) const;

  const_iterator begin() const noexcept { return map_->begin(); }
  const_iterator end() const noexcept { return map_->end(); }
  std::size_t size() const noexcept { return map_->size(); }
  bool empty() const noexcept { return map_->empty(); }

 private:
  friend class TableFiller;

  // Sizes an empty table's arenas for what is about to go in, one block each.
  // The names come first, the nodes once the decoded bytes are gone, so that
  // the two blocks are never both held beside those bytes.
  void reserve_names(std::size_t name_bytes);
  void reserve_nodes(std::size_t records);
  std::string_view keep_name(std::string_view name);

  // Names and nodes come from two arenas that are freed with the table.
  std::optional<std::pmr::monotonic_buffer_resource> names_;
  std::optional<std::pmr::monotonic_buffer_resource> nodes_;
  std::optional<Map> map_;
};

// Fills table from the decoded record sequence; FormatError(entry_length,
// entry_too_short or bad_index) on a malformed record.
void parse_table(std::span<const std::byte> bytes, FileTable& table, const std::string& archive_path);

// The same, for an opening that no longer needs the decoded bytes once their
// names are copied: they are freed before the table's nodes are built, which
// keeps the two out of memory at the same time.
void parse_table(std::vector<std::byte>&& bytes, FileTable& table, const std::string& archive_path);

}  // namespace quarvel
