// The bytes of one entry as one read-only range of exactly real_size bytes:
// the archive's own mapped bytes for a stored entry, an LZO1X-decoded copy for a
// compressed one. Lives within one extraction; released exactly once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "archive/file_table.h"
#include "platform/mapped_file.h"

namespace quarvel {

class EntryView {
 public:
  EntryView() noexcept = default;
  EntryView(EntryView&&) noexcept = default;
  EntryView& operator=(EntryView&&) noexcept = default;
  ~EntryView() { release(); }

  // Unmaps the region and frees the decoded copy; later calls do nothing.
  void release() noexcept;

  std::span<const std::byte> bytes() const noexcept { return {data, real_size}; }

  platform::MappedRegion view_base;
  const std::byte* data = nullptr;
  std::uint32_t compressed_size = 0;
  std::uint32_t real_size = 0;
  bool compressed = false;
  std::uint32_t checksum = 0;
  platform::OwnedBytes decoded_copy;
};

// Opens the archive file anew, maps the entry's region and, for a compressed
// entry, decodes it. FormatError(cannot_open_file, cannot_map_region or
// bad_compressed_data) on failure.
EntryView make_entry_view(const TableEntry& entry);

}  // namespace quarvel
