// File table and record parser. Records:
//
//   0      2   entry_length  bytes that follow this field, 16..260
//   2      4   real size
//   6      4   compressed size
//   10     4   checksum
//   14     n   name, n = entry_length - 16, no terminator
//   14+n   4   offset of the data in the archive file
//
// The table is filled in two passes: the records are checked and their names
// lowered into the table's name arena in one pass over the bytes, then put in
// key order and, for an empty table, the tree is built front to back with the
// end as the hint, its nodes in a second arena. The result is that of one
// insert_or_assign per record in record order (the last record of a name wins)
// without a search through the tree per record.
#include "archive/file_table.h"

#include <algorithm>
#include <cstring>

#include "archive/byte_reader.h"
#include "archive/format_error.h"

namespace quarvel {
namespace {

constexpr std::size_t FIXED_FIELDS = 16;  // sizes, checksum and offset
constexpr std::size_t MAX_NAME = MAX_ENTRY_LENGTH - FIXED_FIELDS;
// A tree node: colour and three links, then the key and the entry.
constexpr std::size_t NODE_BYTES = 4 * sizeof(void*) + sizeof(std::pair<const std::string_view, TableEntry>);

char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// One record read from the bytes, its name already in the table's arena. Kept
// small: a forged table may hold a record for every 18 decoded bytes.
struct Pending {
  const char* name_data;
  std::uint32_t order;  // record number: among equal names the last one wins
  std::uint32_t offset;
  std::uint32_t compressed_size;
  std::uint32_t real_size;
  std::uint32_t checksum;
  std::uint8_t name_size;  // at most MAX_NAME

  std::string_view name() const noexcept { return {name_data, name_size}; }
};
static_assert(MAX_NAME <= 255 && sizeof(Pending) <= 32);

bool key_before(const Pending& a, const Pending& b) noexcept {
  const int c = a.name().compare(b.name());
  return c < 0 || (c == 0 && a.order < b.order);
}

// Records and name bytes up to the first record that cannot be whole: only a
// size for the allocations, the checks come in the parsing pass.
std::pair<std::size_t, std::size_t> count_records(std::span<const std::byte> bytes) noexcept {
  std::size_t records = 0;
  std::size_t names = 0;
  std::size_t at = 0;
  while (bytes.size() - at >= 2) {
    const std::size_t length = std::to_integer<std::size_t>(bytes[at]) | std::to_integer<std::size_t>(bytes[at + 1]) << 8;
    if (length < FIXED_FIELDS || length > MAX_ENTRY_LENGTH || bytes.size() - at - 2 < length) break;
    ++records;
    names += length - FIXED_FIELDS;
    at += 2 + length;
  }
  return {records, names};
}

}  // namespace

std::string lower_name(std::string_view name) {
  std::string out(name);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

FileTable::FileTable() {
  names_.emplace();
  nodes_.emplace();
  map_.emplace(&*nodes_);
}

void FileTable::reserve_names(std::size_t name_bytes) {
  if (!map_->empty()) return;
  names_.reset();
  names_.emplace(name_bytes + 64);
}

void FileTable::reserve_nodes(std::size_t records) {
  if (!map_->empty()) return;
  map_.reset();
  nodes_.reset();
  nodes_.emplace(records * NODE_BYTES + 64);
  map_.emplace(&*nodes_);
}

std::string_view FileTable::keep_name(std::string_view name) {
  if (name.empty()) return {};
  auto* copy = static_cast<char*>(names_->allocate(name.size(), 1));
  std::memcpy(copy, name.data(), name.size());
  return {copy, name.size()};
}

void FileTable::insert_or_assign(std::string_view name, const TableEntry& entry) {
  const auto at = map_->lower_bound(name);
  if (at != map_->end() && at->first == name)
    at->second = entry;
  else
    map_->emplace_hint(at, keep_name(name), entry);
}

const TableEntry* FileTable::find(std::string_view name) const {
  const auto at = map_->find(name);
  return at == map_->end() ? nullptr : &at->second;
}

// The two passes over an empty table (see the top of this file).
class TableFiller {
 public:
  TableFiller(FileTable& table, const std::string& archive_path) : table_(table), archive_path_(archive_path) {}

  // Pass one: check every record as the format says and keep it. Throws
  // FormatError at the first malformed record.
  void read(std::span<const std::byte> bytes) {
    const auto [records, name_bytes] = count_records(bytes);
    table_.reserve_names(name_bytes);
    pending_.reserve(records);
    ByteReader reader(bytes, Fault::bad_index);
    char name[MAX_NAME];
    for (std::uint32_t order = 0; !reader.at_end(); ++order) {
      const std::size_t entry_length = reader.u16le();
      if (entry_length > MAX_ENTRY_LENGTH) throw FormatError(Fault::entry_length);
      if (entry_length < FIXED_FIELDS) throw FormatError(Fault::entry_too_short);
      Pending p;
      p.order = order;
      p.real_size = reader.u32le();
      p.compressed_size = reader.u32le();
      p.checksum = reader.u32le();
      const auto stored = reader.bytes(entry_length - FIXED_FIELDS);
      std::transform(stored.begin(), stored.end(), name, [](std::byte b) { return lower(static_cast<char>(b)); });
      p.offset = reader.u32le();
      const std::string_view lowered(name, stored.size());
      // A name repeated by the very next record: that record wins outright.
      if (!pending_.empty() && pending_.back().name() == lowered) {
        p.name_data = pending_.back().name_data;
        p.name_size = pending_.back().name_size;
        pending_.back() = p;
        continue;
      }
      p.name_data = table_.keep_name(lowered).data();
      p.name_size = static_cast<std::uint8_t>(lowered.size());
      pending_.push_back(p);
    }
  }

  // Pass two: key order, then the tree front to back.
  void fill() {
    // Only an empty table can be built front to back.
    const bool fresh = table_.empty();
    table_.reserve_nodes(pending_.size());
    std::vector<SortKey> keys(pending_.size());
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i].index = static_cast<std::uint32_t>(i);
    if (std::is_sorted(pending_.begin(), pending_.end(), key_before)) {
      for (std::size_t i = 0; i + 1 < keys.size(); ++i)
        keys[i].superseded = pending_[i].name() == pending_[i + 1].name();
    } else {
      sort_from(keys.data(), keys.size(), 0);
    }

    // The records are visited in key order, so at random places: ask for them
    // and their names a few steps ahead.
    constexpr std::size_t AHEAD = 8;
    for (std::size_t i = 0; i < std::min(AHEAD, keys.size()); ++i) prefetch(&pending_[keys[i].index]);
    auto& map = *table_.map_;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i + AHEAD < keys.size()) prefetch(&pending_[keys[i + AHEAD].index]);
      if (i + AHEAD / 2 < keys.size()) prefetch(pending_[keys[i + AHEAD / 2].index].name_data);
      const SortKey& key = keys[i];
      if (key.superseded) continue;
      const Pending& p = pending_[key.index];
      TableEntry entry;
      entry.offset = p.offset;
      entry.compressed = p.real_size != p.compressed_size;
      entry.compressed_size = p.compressed_size;
      entry.real_size = p.real_size;
      entry.checksum = p.checksum;
      entry.archive_path = &archive_path_;
      if (fresh)
        map.emplace_hint(map.end(), p.name(), entry);
      else
        table_.insert_or_assign(p.name(), entry);
    }
    std::vector<Pending>().swap(pending_);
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
    std::uint32_t index = 0;  // into pending_
    std::uint8_t rest = 0;    // name bytes at and after depth, at most STEP: a shorter name first
    bool superseded = false;  // a later record has the same name
  };

  static void prefetch(const void* at) noexcept {
#if defined(__GNUC__)
    __builtin_prefetch(at);
#else
    (void)at;
#endif
  }

  static std::uint64_t big_endian(const unsigned char* b) noexcept {
    std::uint64_t w = 0;
    for (int i = 0; i < 8; ++i) w = w << 8 | b[i];
    return w;
  }

  void sort_from(SortKey* keys, std::size_t count, std::size_t depth) {
    for (std::size_t i = 0; i < count; ++i) {
      const Pending& p = pending_[keys[i].index];
      const std::size_t rest = std::min<std::size_t>(p.name_size - depth, STEP);
      unsigned char bytes[STEP] = {};
      if (rest != 0) std::memcpy(bytes, p.name_data + depth, rest);  // the empty name has no data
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

  FileTable& table_;
  const std::string& archive_path_;
  std::vector<Pending> pending_;
};

void parse_table(std::span<const std::byte> bytes, FileTable& table, const std::string& archive_path) {
  TableFiller filler(table, archive_path);
  filler.read(bytes);
  filler.fill();
}

void parse_table(std::vector<std::byte>&& bytes, FileTable& table, const std::string& archive_path) {
  TableFiller filler(table, archive_path);
  filler.read(bytes);
  std::vector<std::byte>().swap(bytes);
  filler.fill();
}

}  // namespace quarvel
