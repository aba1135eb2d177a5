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

// How an extraction's write went, and the view it wrote from: released by the
// caller once it has reported, so the archive stays mapped until then.
struct Extraction {
  platform::WriteStatus status;
  EntryView view;
};

// Writes the entry's real_size bytes to a new file at destination, never over
// the archive itself: a stored entry straight from its region of the archive
// file, a compressed one from its decoded view. The same FormatErrors as
// make_entry_view when the bytes cannot be had, raised before anything is
// created.
Extraction extract_entry(const TableEntry& entry, const std::string& destination);

}  // namespace quarvel
