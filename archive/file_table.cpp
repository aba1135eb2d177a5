// File table and record parser. Records:
//
//   0      2   entry_length  bytes that follow this field, 16..260
//   2      4   real size
//   6      4   compressed size
//   10     4   checksum
//   14     n   name, n = entry_length - 16, no terminator
//   14+n   4   offset of the data in the archive file
//
// The table is built in two passes: the records are checked, their names
// lowered into the table's name arena and their entries appended in record
// order in one pass over the bytes; then the entries are put in key order. The
// result is that of inserting record by record into an ordered map, the last
// record of a name winning, without a search per record.
#include "archive/file_table.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "archive/byte_reader.h"
#include "archive/format_error.h"

namespace quarvel {
namespace {

constexpr std::size_t FIXED_FIELDS = 16;  // sizes, checksum and offset
constexpr std::size_t MAX_NAME = MAX_NAME_LENGTH;
static_assert(MAX_NAME == MAX_ENTRY_LENGTH - FIXED_FIELDS && MAX_NAME <= 255);

char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// A record's length field, checked against the range the format allows.
std::size_t entry_length(ByteReader& reader) {
  const std::size_t length = reader.u16le();
  if (length > MAX_ENTRY_LENGTH) throw FormatError(Fault::entry_length);
  if (length < FIXED_FIELDS) throw FormatError(Fault::entry_too_short);
  return length;
}

// Records and name bytes up to the first record that cannot be whole: only a
// size for the allocations, the checks come in the parsing pass.
std::pair<std::size_t, std::size_t> count_records(std::span<const std::byte> bytes) {
  std::size_t records = 0;
  std::size_t names = 0;
  ByteReader reader(bytes, Fault::bad_index);
  while (reader.remaining() >= 2) {
    const std::size_t length = reader.u16le();
    if (length < FIXED_FIELDS || length > MAX_ENTRY_LENGTH || reader.remaining() < length) break;
    reader.bytes(length);
    ++records;
    names += length - FIXED_FIELDS;
  }
  return {records, names};
}

}  // namespace

std::string lower_name(std::string_view name) {
  std::string out(name);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

std::size_t check_record_lengths(std::span<const std::byte> bytes, std::size_t from) {
  // A record may end beyond these bytes: from then lies past them.
  while (from < bytes.size()) {
    ByteReader reader(bytes.subspan(from), Fault::bad_index);
    if (reader.remaining() < 2) break;
    from += 2 + entry_length(reader);
  }
  return from;
}

std::vector<std::uint32_t>::const_iterator FileTable::lower_bound(std::string_view name) const {
  return std::lower_bound(order_.begin(), order_.end(), name,
                          [this](std::uint32_t at, std::string_view key) { return slots_[at].first < key; });
}

const TableEntry* FileTable::find(std::string_view name) const {
  const auto at = lower_bound(name);
  return at != order_.end() && slots_[*at].first == name ? &slots_[*at].second : nullptr;
}

// The two passes (see the top of this file).
class TableFiller {
 public:
  explicit TableFiller(const std::string& archive_path) : archive_path_(archive_path) {}

  // Pass one: check every record as the format says, keep its name in the
  // table's arena and its entry in record order. Throws FormatError at the
  // first malformed record.
  void read(std::span<const std::byte> bytes) {
    const auto [records, name_bytes] = count_records(bytes);
    table_.names_ = std::make_unique<std::pmr::monotonic_buffer_resource>(name_bytes + 64);
    table_.slots_.reserve(records);
    auto& entries = table_.slots_;
    ByteReader reader(bytes, Fault::bad_index);
    char name[MAX_NAME];
    while (!reader.at_end()) {
      const std::size_t length = entry_length(reader);
      TableEntry entry;
      entry.real_size = reader.u32le();
      entry.compressed_size = reader.u32le();
      entry.checksum = reader.u32le();
      const auto stored = reader.bytes(length - FIXED_FIELDS);
      std::transform(stored.begin(), stored.end(), name, [](std::byte b) { return lower(static_cast<char>(b)); });
      entry.offset = reader.u32le();
      entry.compressed = entry.real_size != entry.compressed_size;
      entry.archive_path = &archive_path_;
      const std::string_view lowered(name, stored.size());
      // A name repeated by the very next record: that record wins outright.
      if (!entries.empty() && entries.back().first == lowered) {
        entries.back().second = entry;
        continue;
      }
      entries.emplace_back(keep_name(lowered), entry);
    }
  }

  // Pass two: key order.
  FileTable fill() {
    table_.order_ = key_order();
    return std::move(table_);
  }

 private:
  // Names sort sixteen bytes at a time: the two words at one depth, read once,
  // are sorted as numbers (with the record order as the last key), and each run
  // of names that agree on all sixteen bytes goes one step deeper. Names share
  // long folder prefixes, so this beats comparing whole names by far.
  static constexpr std::size_t STEP = 16;

  struct SortKey {
    std::uint64_t high = 0;  // bytes [depth, depth + 8) of the name, big-endian, zero-padded
    std::uint64_t low = 0;   // bytes [depth + 8, depth + 16)
    std::uint32_t index = 0;  // into the entries
    std::uint8_t rest = 0;    // name bytes at and after depth, at most STEP: a shorter name first
    bool superseded = false;  // a later record has the same name
  };

  std::string_view keep_name(std::string_view name) {
    if (name.empty()) return {};
    auto* copy = static_cast<char*>(table_.names_->allocate(name.size(), 1));
    std::memcpy(copy, name.data(), name.size());
    return {copy, name.size()};
  }

  std::string_view name_of(std::size_t at) const noexcept { return table_.slots_[at].first; }

  // Numbers into the entries in key order, each name once: its last record.
  std::vector<std::uint32_t> key_order() {
    const std::size_t count = table_.slots_.size();
    std::vector<std::uint32_t> order(count);
    bool sorted = true;  // and, with neighbours merged, no name twice
    for (std::size_t i = 1; i < count && sorted; ++i) sorted = name_of(i - 1) < name_of(i);
    if (sorted) {
      std::iota(order.begin(), order.end(), std::uint32_t{0});
      return order;
    }
    std::vector<SortKey> keys(count);
    for (std::size_t i = 0; i < count; ++i) keys[i].index = static_cast<std::uint32_t>(i);
    sort_from(keys.data(), count, 0);
    std::size_t kept = 0;
    for (const SortKey& key : keys)
      if (!key.superseded) order[kept++] = key.index;
    order.resize(kept);
    return order;
  }

  static std::uint64_t big_endian(const unsigned char* b) noexcept {
    std::uint64_t w = 0;
    for (int i = 0; i < 8; ++i) w = w << 8 | b[i];
    return w;
  }

  void sort_from(SortKey* keys, std::size_t count, std::size_t depth) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::string_view name = name_of(keys[i].index);
      const std::size_t rest = std::min<std::size_t>(name.size() - depth, STEP);
      unsigned char bytes[STEP] = {};
      if (rest != 0) std::memcpy(bytes, name.data() + depth, rest);  // the empty name has no data
      keys[i].high = big_endian(bytes);
      keys[i].low = big_endian(bytes + 8);
      keys[i].rest = static_cast<std::uint8_t>(rest);
    }
    std::sort(keys, keys + count, [](const SortKey& a, const SortKey& b) {
      if (a.high != b.high) return a.high < b.high;
      if (a.low != b.low) return a.low < b.low;
      if (a.rest != b.rest) return a.rest < b.rest;
      return a.index < b.index;
    });
    // Runs equal in all STEP bytes go deeper; shorter runs are equal names in
    // record order, of which the last wins.
    for (std::size_t first = 0; first < count;) {
      std::size_t last = first + 1;
      while (last < count && keys[last].high == keys[first].high && keys[last].low == keys[first].low &&
             keys[last].rest == keys[first].rest)
        ++last;
      if (last - first > 1) {
        if (keys[first].rest == STEP) {
          sort_from(keys + first, last - first, depth + STEP);
        } else {
          for (std::size_t i = first; i + 1 < last; ++i) keys[i].superseded = true;
        }
      }
      first = last;
    }
  }

  const std::string& archive_path_;
  FileTable table_;
};

FileTable parse_table(std::span<const std::byte> bytes, const std::string& archive_path) {
  TableFiller filler(archive_path);
  filler.read(bytes);
  return filler.fill();
}

FileTable parse_table(std::vector<std::byte>&& bytes, const std::string& archive_path) {
  TableFiller filler(archive_path);
  filler.read(bytes);
  std::vector<std::byte>().swap(bytes);
  return filler.fill();
}

}  // namespace quarvel
