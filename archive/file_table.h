// The file table: every entry of an archive keyed by its lower-cased name, in
// unsigned byte order (a prefix before its extensions), and the parser that
// fills it from the decoded table records.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>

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
  // std::string's char_traits compare as unsigned bytes, which is the key order.
  using Map = std::pmr::map<std::pmr::string, TableEntry, std::less<>>;

 public:
  using const_iterator = Map::const_iterator;

  FileTable() = default;
  FileTable(const FileTable&) = delete;
  FileTable& operator=(const FileTable&) = delete;

  void insert_or_assign(std::string_view name, const TableEntry& entry);
  const TableEntry* find(std::string_view name) const;

  const_iterator begin() const noexcept { return map_.begin(); }
  const_iterator end() const noexcept { return map_.end(); }
  std::size_t size() const noexcept { return map_.size(); }
  bool empty() const noexcept { return map_.empty(); }

 private:
  // Nodes and names come from one arena that is freed with the table.
  std::pmr::monotonic_buffer_resource arena_;
  Map map_{&arena_};
};

// Fills table from the decoded record sequence; FormatError(entry_length,
// entry_too_short or bad_index) on a malformed record.
void parse_table(std::span<const std::byte> bytes, FileTable& table, const std::string& archive_path);

}  // namespace quarvel
