// Entry data view. Stored entries are presented straight from the mapping;
// compressed ones are decoded with the bounded LZO1X decoder, and anything but a
// clean decode of exactly real_size bytes fails the view rather than presenting
// bytes that were never in the archive.
#include "archive/entry_view.h"

#include <lzo/lzo1x.h>

#include <mutex>

#include "archive/format_error.h"
#include "archive/lzo1x_walk.h"

namespace quarvel {
namespace {

constexpr std::uint64_t LZO1X_MAX_EXPANSION = 255;
// Output buffers from this size on are committed only for a stream that is
// known to fill them exactly. What a failing extraction makes resident is then
// its compressed bytes plus less than this.
constexpr std::uint32_t UNCHECKED_OUTPUT = 1u << 20;

void init_lzo_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (lzo_init() != LZO_E_OK) throw FormatError(Fault::bad_compressed_data);
  });
}

}  // namespace

void EntryView::release() noexcept {
  view_base.reset();
  decoded_copy.reset();
  data = nullptr;
  real_size = 0;
}

EntryView make_entry_view(const TableEntry& entry) {
  EntryView view;
  view.compressed_size = entry.compressed_size;
  view.compressed = entry.compressed;
  view.checksum = entry.checksum;

  // A stored entry's compressed size equals its real size: the region is its data.
  switch (platform::map_region(*entry.archive_path, entry.offset, entry.compressed_size,
                               view.view_base)) {
    case platform::MapStatus::ok: break;
    case platform::MapStatus::cannot_open: throw FormatError(Fault::cannot_open_file);
    case platform::MapStatus::cannot_map: throw FormatError(Fault::cannot_map_region);
  }
  const std::span<const std::byte> stored = view.view_base.bytes();

  if (!entry.compressed) {
    view.data = stored.data();
    view.real_size = entry.real_size;
    return view;
  }

  // LZO1X yields at most 255 bytes per input byte (a long match grows by 255 per
  // extra zero byte), so a larger real size could never decode in full: fail it
  // before its buffer is allocated, with the same fault the decode would give.
  if (std::uint64_t{entry.real_size} > LZO1X_MAX_EXPANSION * entry.compressed_size)
    throw FormatError(Fault::bad_compressed_data);
  // A large buffer is committed before the decoder writes to it, so a stream
  // that would fail (or fall short) must fail before it: otherwise kilobytes
  // of archive could claim gigabytes of memory. The dry run reads the stream
  // once more and touches nothing else; below UNCHECKED_OUTPUT the buffer is
  // small enough to risk, and spared that pass.
  if (entry.real_size >= UNCHECKED_OUTPUT && !lzo1x_fills_exactly(stored, entry.real_size))
    throw FormatError(Fault::bad_compressed_data);
  init_lzo_once();
  view.decoded_copy = platform::OwnedBytes(entry.real_size);
  lzo_uint produced = entry.real_size;
  const int rc = lzo1x_decompress_safe(reinterpret_cast<const unsigned char*>(stored.data()),
                                       stored.size(),
                                       reinterpret_cast<unsigned char*>(view.decoded_copy.data()),
                                       &produced, nullptr);
  if (rc != LZO_E_OK || produced != entry.real_size) throw FormatError(Fault::bad_compressed_data);
  view.data = view.decoded_copy.data();
  view.real_size = entry.real_size;
  return view;
}

}  // namespace quarvel
