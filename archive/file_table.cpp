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
// order in one pass over the bytes, which may come a piece at a time as they
// are decoded; then the entries are put in key order. The result is that of
// inserting record by record into an ordered map, the last record of a name
// winning, without a search per record.
#include "archive/file_table.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "archive/byte_reader.h"
#include "archive/format_error.h"
#include "names/ascii.h"

namespace quarvel {
namespace {

constexpr std::size_t FIXED_FIELDS = 16;  // sizes, checksum and offset
static_assert(MAX_NAME_LENGTH == MAX_ENTRY_LENGTH - FIXED_FIELDS);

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
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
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
  // Room for this many entries and name bytes, when they are known ahead.
  void reserve(std::size_t records, std::size_t name_bytes) {
    table_.names_ = std::make_unique<std::pmr::monotonic_buffer_resource>(name_bytes + 64);
    table_.slots_.reserve(std::min(records, MAX_TABLE_ENTRIES));
  }

  // Pass one: check every record as the format says, keep its name in the
  // table's arena and its entry in record order. Reads the whole records at
  // the front of bytes and returns the bytes they take; with `to_end`, every
  // byte, so that one cut short fails as it would at the end of the table.
  // Throws FormatError at the first malformed record.
  std::size_t read(std::span<const std::byte> bytes, bool to_end) {
    if (!table_.names_) table_.names_ = std::make_unique<std::pmr::monotonic_buffer_resource>(ARENA_START);
    ByteReader reader(bytes, Fault::bad_index);
    std::size_t whole = 0;
    while (to_end ? !reader.at_end() : reader.remaining() >= 2) {
      const std::size_t length = entry_length(reader);
      if (!to_end && reader.remaining() < length) break;
      read_record(reader, length);
      whole = reader.position();
    }
    return whole;
  }

  // One record after its length field.
  void read_record(ByteReader& reader, std::size_t length) {
    TableEntry entry;
    entry.real_size = reader.u32le();
    entry.compressed_size = reader.u32le();
    entry.checksum = reader.u32le();
    const auto stored = reader.bytes(length - FIXED_FIELDS);
    char lowered[MAX_NAME_LENGTH];
    std::transform(stored.begin(), stored.end(), lowered, [](std::byte b) { return ascii_lower(static_cast<char>(b)); });
    entry.offset = reader.u32le();
    entry.compressed = entry.real_size != entry.compressed_size;
    const std::string_view name(lowered, stored.size());
    auto& entries = table_.slots_;
    // A name repeated by the very next record: that record wins outright.
    if (!entries.empty() && entries.back().first == name) {
      entries.back().second = entry;
      return;
    }
    if (entries.size() == MAX_TABLE_ENTRIES) throw FormatError(Fault::table_too_large);
    char* kept = name.empty() ? nullptr : static_cast<char*>(table_.names_->allocate(name.size(), 1));
    if (!name.empty()) std::memcpy(kept, name.data(), name.size());
    entries.emplace_back(std::string_view(kept, name.size()), entry);
  }

  // Pass two: key order.
  FileTable fill() {
    table_.order_ = key_order();
    return std::move(table_);
  }

 private:
  // Names sort eight bytes at a time (a three-way radix quicksort whose
  // letters are words): the words at one depth are read once and partitioned
  // as numbers, and each run of names that agree on all eight bytes goes one
  // word deeper. Names share long folder prefixes, so this beats comparing
  // whole names by far. Small or badly split runs are sorted by comparing
  // names, which bounds the time for any input.
  static constexpr std::size_t WORD = 8;
  static constexpr std::size_t SMALL_RUN = 16;

  struct SortKey {
    std::uint64_t word = 0;   // bytes [depth, depth + 8) of the name, big-endian, zero-padded
    std::uint32_t index = 0;  // into the entries
    std::uint32_t rest = 0;   // name bytes at and after depth, at most WORD + 1: a shorter name first
  };

  static bool key_below(const SortKey& a, const SortKey& b) noexcept {
    return a.word != b.word ? a.word < b.word : a.rest < b.rest;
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
    superseded_.assign(count, false);
    load_words(keys.data(), count, 0);
    sort_from(keys.data(), count, 0, split_budget(count));
    std::size_t kept = 0;
    for (const SortKey& key : keys)
      if (!superseded_[key.index]) order[kept++] = key.index;
    order.resize(kept);
    return order;
  }

  // Partitions allowed along one path before a run is sorted by comparison:
  // about twice what even splits take.
  static int split_budget(std::size_t count) noexcept {
    int budget = 0;
    for (std::size_t c = count; c > 1; c >>= 1) budget += 2;
    return budget;
  }

  void load_words(SortKey* keys, std::size_t count, std::size_t depth) const noexcept {
    for (std::size_t i = 0; i < count; ++i) {
      const std::string_view name = name_of(keys[i].index);
      const std::size_t rest = std::min(name.size() - depth, WORD + 1);
      unsigned char bytes[WORD] = {};
      if (rest != 0) std::memcpy(bytes, name.data() + depth, std::min(rest, WORD));  // the empty name has no data
      std::uint64_t w = 0;
      for (const unsigned char b : bytes) w = w << 8 | b;
      keys[i].word = w;
      keys[i].rest = static_cast<std::uint32_t>(rest);
    }
  }

  // Sorts keys whose names agree before depth and whose words at depth are loaded.
  void sort_from(SortKey* keys, std::size_t count, std::size_t depth, int budget) {
    while (count > SMALL_RUN && budget > 0) {
      --budget;
      // Median of three as the pivot, then lower | equal | higher.
      const SortKey& a = keys[0];
      const SortKey& b = keys[count / 2];
      const SortKey& c = keys[count - 1];
      const SortKey pivot = key_below(a, b) ? (key_below(b, c) ? b : key_below(a, c) ? c : a)
                                            : (key_below(a, c) ? a : key_below(b, c) ? c : b);
      std::size_t lower = 0;
      std::size_t i = 0;
      std::size_t higher = count;
      while (i < higher) {
        if (key_below(keys[i], pivot)) {
          std::swap(keys[lower++], keys[i++]);
        } else if (key_below(pivot, keys[i])) {
          std::swap(keys[i], keys[--higher]);
        } else {
          ++i;
        }
      }
      SortKey* equal = keys + lower;
      const std::size_t equal_count = higher - lower;
      if (pivot.rest > WORD) {
        load_words(equal, equal_count, depth + WORD);
        sort_from(equal, equal_count, depth + WORD, split_budget(equal_count));
      } else {
        supersede_all_but_last(equal, equal_count);
      }
      // The smaller side by recursion, the larger by the loop: the stack stays shallow.
      const std::size_t above = count - higher;
      if (lower < above) {
        sort_from(keys, lower, depth, budget);
        keys += higher;
        count = above;
      } else {
        sort_from(keys + higher, above, depth, budget);
        count = lower;
      }
    }
    compare_sort(keys, count, depth);
  }

  // Equal names: the last record wins.
  void supersede_all_but_last(const SortKey* keys, std::size_t count) {
    std::uint32_t last = 0;
    for (std::size_t i = 0; i < count; ++i) last = std::max(last, keys[i].index);
    for (std::size_t i = 0; i < count; ++i)
      if (keys[i].index != last) superseded_[keys[i].index] = true;
  }

  void compare_sort(SortKey* keys, std::size_t count, std::size_t depth) {
    const auto tail = [this, depth](const SortKey& k) { return name_of(k.index).substr(depth); };
    std::sort(keys, keys + count, [&tail](const SortKey& a, const SortKey& b) {
      const auto x = tail(a);
      const auto y = tail(b);
      return x != y ? x < y : a.index < b.index;
    });
    for (std::size_t i = 0; i + 1 < count; ++i)
      if (tail(keys[i]) == tail(keys[i + 1])) superseded_[keys[i].index] = true;
  }

  // The first block of a name arena whose size is not known ahead; later
  // blocks grow geometrically.
  static constexpr std::size_t ARENA_START = std::size_t{1} << 12;

  std::vector<bool> superseded_;  // by record: a later record has the same name
  FileTable table_;
};

TableParser::TableParser() : filler_(std::make_unique<TableFiller>()) {}

TableParser::~TableParser() = default;

std::size_t TableParser::records(std::span<const std::byte> bytes) { return filler_->read(bytes, false); }

FileTable TableParser::finish(std::span<const std::byte> rest) {
  filler_->read(rest, true);
  return filler_->fill();
}

FileTable parse_table(std::span<const std::byte> bytes) {
  TableFiller filler;
  const auto [records, name_bytes] = count_records(bytes);
  filler.reserve(records, name_bytes);
  filler.read(bytes, true);
  return filler.fill();
}

FileTable parse_table(std::vector<std::byte>&& bytes) {
  TableFiller filler;
  const auto [records, name_bytes] = count_records(bytes);
  filler.reserve(records, name_bytes);
  filler.read(bytes, true);
  std::vector<std::byte>().swap(bytes);
  return filler.fill();
}

}  // namespace quarvel
