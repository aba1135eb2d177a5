// Archive container and opening. The archive is a bare sequence of chunks:
//
//   0   4   chunk_id    1 (top bit ignored) marks the table chunk
//   4   4   chunk_size  payload bytes; a skip takes it as signed 32-bit
//   8   n   payload     table chunk: u32 unpacked_size, then the LZHUF stream
//
// The table is read with a standard stream when an archive is opened, and
// only from a regular file (platform/ checks and opens it).
#include "archive/db_archive.h"

#include <algorithm>
#include <cstdint>
#include <istream>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "archive/byte_reader.h"
#include "archive/format_error.h"
#include "archive/lzhuf_decoder.h"
#include "archive/table_decode.h"
#include "platform/archive_file.h"

namespace quarvel {
namespace {

constexpr std::uint32_t TABLE_CHUNK_ID = 1;
constexpr std::uint32_t CHUNK_ID_FLAG = 0x80000000u;
constexpr int MAX_SKIPPED_CHUNKS = 100;

bool read_u32(std::istream& in, std::uint32_t& value) {
  std::byte raw[4];
  if (!in.read(reinterpret_cast<char*>(raw), 4)) return false;
  value = load_u32le(std::span<const std::byte, 4>(raw));
  return true;
}

// Walks the chunks of an open archive up to the first table chunk and reads
// the table from it; at most 100 other chunks may come first.
class ChunkWalker {
 public:
  ChunkWalker(std::istream& in, ScrambleVariant variant) noexcept : in_(in), variant_(variant) {}
  FileTable run(const std::string& archive_path);

 private:
  FileTable read_table_chunk(std::uint32_t chunk_size, const std::string& archive_path);

  std::istream& in_;
  ScrambleVariant variant_;
};

FileTable ChunkWalker::run(const std::string& archive_path) {
  for (int skipped = 0;;) {
    std::uint32_t chunk_id = 0;
    std::uint32_t chunk_size = 0;
    if (!read_u32(in_, chunk_id)) throw FormatError(Fault::flag_field);
    if (!read_u32(in_, chunk_size)) throw FormatError(Fault::offset_field);
    if ((chunk_id & ~CHUNK_ID_FLAG) == TABLE_CHUNK_ID) {
      return read_table_chunk(chunk_size, archive_path);
    }
    const std::streamoff target = static_cast<std::streamoff>(in_.tellg()) +
                                  static_cast<std::int32_t>(chunk_size);
    if (target < 0 || !in_.seekg(target)) throw FormatError(Fault::seek);
    if (++skipped > MAX_SKIPPED_CHUNKS) throw FormatError(Fault::too_many_seeks);
  }
}

FileTable ChunkWalker::read_table_chunk(std::uint32_t chunk_size, const std::string& archive_path) {
  if (chunk_size >= CHUNK_ID_FLAG) throw FormatError(Fault::table_chunk_too_large);
  // Allocate no more than the file can fill: a forged size fails as a short read.
  const std::streamoff here = in_.tellg();
  in_.seekg(0, std::ios::end);
  const std::streamoff file_end = in_.tellg();
  if (here < 0 || file_end < here || chunk_size > static_cast<std::uint64_t>(file_end - here))
    throw FormatError(Fault::unpacked_index);
  in_.seekg(here);

  // A short chunk is read whole before it is refused, as any other.
  if (chunk_size < 4) {
    std::byte small[4];
    if (!in_.read(reinterpret_cast<char*>(small), static_cast<std::streamsize>(chunk_size)))
      throw FormatError(Fault::unpacked_index);
    throw FormatError(Fault::table_chunk_too_short);
  }

  // A wrong variant's unscrambling usually yields an unpacked_size that no
  // stream of this length can reach; the decoder would fail on it before its
  // first bit. Telling that from the first four bytes spares the failed
  // attempt reading and unscrambling the rest. The size check above makes
  // the whole payload readable, so no error of the full read is skipped.
  std::byte head[4];
  if (!in_.read(reinterpret_cast<char*>(head), 4)) throw FormatError(Fault::unpacked_index);
  std::byte plain_head[4] = {head[0], head[1], head[2], head[3]};
  if (variant_ != ScrambleVariant::Plain) unscramble(plain_head, variant_);
  if (!lzhuf_output_reachable(chunk_size - 4, load_u32le(plain_head))) throw FormatError(Fault::bitstack);
  if (!table_size_allowed(chunk_size - 4, load_u32le(plain_head))) throw FormatError(Fault::table_too_large);

  // The payload is needed only until it is decoded; the records are parsed
  // as they are decoded (decode_table), never held whole.
  const auto payload = std::make_unique_for_overwrite<std::byte[]>(chunk_size);
  std::copy_n(head, 4, payload.get());
  if (!in_.read(reinterpret_cast<char*>(payload.get() + 4), static_cast<std::streamsize>(chunk_size - 4)))
    throw FormatError(Fault::unpacked_index);
  const std::span<std::byte> bytes(payload.get(), chunk_size);
  if (variant_ != ScrambleVariant::Plain) unscramble(bytes, variant_);

  const std::uint32_t unpacked_size = load_u32le(std::span<const std::byte>(bytes).first<4>());
  BitStack bits(std::span<const std::byte>(bytes).subspan(4));
  return decode_table(bits, unpacked_size, archive_path);
}

// The table of the archive open as `in`, read as the given variant.
std::unique_ptr<OpenedTable> read_table(std::istream& in, const std::string& path, const platform::FileStamp& stamp,
                                        ScrambleVariant variant) {
  auto opened = std::make_unique<OpenedTable>();
  opened->path = path;
  opened->stamp = stamp;
  opened->table = ChunkWalker(in, variant).run(opened->path);
  return opened;
}

// The table of the archive at path as the given variant, read on its own.
std::shared_ptr<const OpenedTable> read_table(const std::string& path, ScrambleVariant variant) {
  // A path that cannot be opened as a regular file leaves a failed stream,
  // whose first read fails the walk.
  platform::FileStamp stamp;
  const std::unique_ptr<std::istream> opened = platform::open_archive_stream(path, stamp);
  std::istream failed(nullptr);
  return read_table(opened ? *opened : failed, path, stamp, variant);
}

// The table of the first variant in TRIAL_ORDER that reads, or null.
std::unique_ptr<OpenedTable> first_readable_table(std::istream& in, const std::string& path,
                                                  const platform::FileStamp& stamp) noexcept {
  for (const ScrambleVariant variant : TRIAL_ORDER) {
    try {
      in.clear();
      if (in.seekg(0)) return read_table(in, path, stamp, variant);
    } catch (...) {
      // A FormatError or exhausted memory ends this attempt; the next one starts afresh.
    }
  }
  return nullptr;
}

}  // namespace

DbArchive::DbArchive(std::string_view path, ScrambleVariant variant)
    : DbArchive(read_table(std::string(path), variant)) {}

DbArchive::DbArchive(std::shared_ptr<const OpenedTable> opened) noexcept
    : opened_(std::move(opened)), cursor_(opened_->table.begin()) {}

bool DbArchive::next_entry() {
  if (cursor_ == table().end()) {
    cursor_ = table().begin();
    position_ = 0;
    return false;
  }
  current_name_ = cursor_->first;
  current_entry_ = cursor_->second;
  current_ = position_++;
  ++cursor_;
  return true;
}

std::string_view DbArchive::current_listed_name() const {
  // Before the first step the current name is no stored one, and safe as it is.
  return current_ == SIZE_MAX ? current_name_ : opened_->listed.at(table(), current_);
}

const TableEntry& DbArchive::entry_to_process() const {
  // Keys are unique, so the current entry is the one its name finds.
  return current_entry_.archive_path != nullptr ? current_entry_ : entry_named(current_name_);
}

const TableEntry& DbArchive::entry_named(std::string_view name) const {
  const TableEntry* entry = table().find(lower_name(name));
  if (entry == nullptr) throw FormatError(Fault::no_such_file);
  return *entry;
}

EntryView DbArchive::open_entry(std::string_view name) const {
  const TableEntry& entry = entry_named(name);
  platform::ArchiveFile file;
  reopen(file);
  return make_entry_view(file, entry);
}

void DbArchive::reopen(platform::ArchiveFile& file) const {
  if (file.open(archive_path()) && file.stamp() == archive_stamp()) return;
  file.close();
  throw FormatError(Fault::cannot_open_file);
}

const platform::ArchiveFile& DbArchive::checked_file(platform::ArchiveFile& fresh) {
  if (!platform::archive_may_stay_open()) {
    reopen(fresh);
    return fresh;
  }
  // One stat per entry instead of an open, a stat and a close; when the
  // path no longer names the held file unchanged, it is reopened as ever.
  if (!held_.still_at(archive_path())) reopen(held_);
  return held_;
}

std::unique_ptr<DbArchive> open_db_archive(std::string_view path) noexcept {
  try {
    const std::string named(path);
    platform::FileStamp stamp;
    const std::unique_ptr<std::istream> in = platform::open_archive_stream(named, stamp);
    if (!in) return nullptr;
    // Read only when no handle already has this version's table.
    std::shared_ptr<const OpenedTable> opened =
        shared_table(named, stamp, [&] { return first_readable_table(*in, named, stamp); });
    if (!opened) return nullptr;
    return std::make_unique<DbArchive>(std::move(opened));
  } catch (...) {
    return nullptr;  // exhausted memory
  }
}

}  // namespace quarvel
