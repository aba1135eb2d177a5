// The file table: every entry of an archive keyed by its lower-cased name, in
// unsigned byte order (a prefix before its extensions), and the parser that
// fills it from the decoded table records.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarvel {

inline constexpr std::size_t MAX_ENTRY_LENGTH = 260;
// A record's fixed fields leave this much of its length for the name.
inline constexpr std::size_t MAX_NAME_LENGTH = MAX_ENTRY_LENGTH - 16;
// The most entries a table may hold in record order (a name repeated by the
// very next record takes no more): eight times the million that the largest
// real tables stay below. It bounds what a table of names repeated in a cycle
// costs, about 80 bytes an entry at the peak of building it;
// FormatError(table_too_large) past it.
inline constexpr std::size_t MAX_TABLE_ENTRIES = std::size_t{1} << 23;

struct TableEntry {
  std::uint32_t offset = 0;
  bool compressed = false;  // real size != compressed size: LZO1X data
  std::uint32_t compressed_size = 0;
  std::uint32_t real_size = 0;
  std::uint32_t checksum = 0;  // stored and handed on, never verified
};

// Lowers 'A'..'Z' and nothing else: no code page takes part.
std::string lower_name(std::string_view name);

// Entries are held in a flat array in the order their records came, with a
// second array of their numbers in key order: lookups search that array, the
// listing walks it. Far smaller and quicker to build than a node per entry.
class FileTable {
 public:
  using value_type = std::pair<std::string_view, TableEntry>;

  // Walks the entries in key order.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = FileTable::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type*;
    using reference = const value_type&;

    const_iterator() noexcept = default;
    reference operator*() const noexcept { return slots_[*at_]; }
    pointer operator->() const noexcept { return &slots_[*at_]; }
    const_iterator& operator++() noexcept {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) noexcept {
      const_iterator was = *this;
      ++at_;
      return was;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept { return a.at_ == b.at_; }

   private:
    friend class FileTable;
    const_iterator(const value_type* slots, const std::uint32_t* at) noexcept : slots_(slots), at_(at) {}

    const value_type* slots_ = nullptr;
    const std::uint32_t* at_ = nullptr;
  };

  // An empty table; parse_table makes full ones.
  FileTable() noexcept = default;
  FileTable(FileTable&&) noexcept = default;
  FileTable& operator=(FileTable&&) noexcept = default;

  const TableEntry* find(std::string_view name) const;

  const_iterator begin() const noexcept { return {slots_.data(), order_.data()}; }
  const_iterator end() const noexcept { return {slots_.data(), order_.data() + order_.size()}; }
  std::size_t size() const noexcept { return order_.size(); }
  bool empty() const noexcept { return order_.empty(); }

 private:
  friend class TableFiller;

  // The first place in key order whose key is not below name.
  std::vector<std::uint32_t>::const_iterator lower_bound(std::string_view name) const;

  // Every key's bytes; on the heap, so that a moved table's keys stay where they are.
  std::unique_ptr<std::pmr::monotonic_buffer_resource> names_;
  std::vector<value_type> slots_;      // in record order; keys view names_
  std::vector<std::uint32_t> order_;   // numbers into slots_, in key order
};

// Follows the records' length fields through the first bytes of a record
// sequence, from the record at `from`, and returns where the first record not
// yet begun in them starts. FormatError(entry_length or entry_too_short) at a
// length out of range: parse_table would fail on that record or before it.
std::size_t check_record_lengths(std::span<const std::byte> bytes, std::size_t from);

class TableFiller;

// Fills a table from its record sequence handed over a piece at a time, as a
// decoder produces it, so that the sequence is never held whole. Checks,
// faults and result are those of parse_table over the whole sequence.
class TableParser {
 public:
  TableParser();
  TableParser(const TableParser&) = delete;
  TableParser& operator=(const TableParser&) = delete;
  ~TableParser();

  // Parses the whole records at the front of bytes and returns how many bytes
  // they take; a record cut short is left for the next call, with more bytes
  // behind it. FormatError(entry_length or entry_too_short) at a length field
  // out of range as soon as it is among the bytes; FormatError(table_too_large)
  // past MAX_TABLE_ENTRIES.
  std::size_t records(std::span<const std::byte> bytes);

  // The table, given the last bytes of the sequence (those records left);
  // FormatError as parse_table when they do not end with a whole record.
  FileTable finish(std::span<const std::byte> rest);

 private:
  std::unique_ptr<TableFiller> filler_;
};

// The table of a decoded record sequence; FormatError(entry_length,
// entry_too_short or bad_index) on a malformed record, table_too_large past
// MAX_TABLE_ENTRIES.
FileTable parse_table(std::span<const std::byte> bytes);

// The same, for an opening that no longer needs the decoded bytes once their
// names are copied: they are freed before the entries are put in key order,
// which keeps them and the sorting keys out of memory at the same time.
FileTable parse_table(std::vector<std::byte>&& bytes);

}  // namespace quarvel
