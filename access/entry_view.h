// The bytes of one entry held whole in memory, for a reader that serves them
// piece by piece (quarvel-mount): the stored bytes, or the decoded ones of a
// compressed entry, read from an archive file the caller holds open through
// the entry reader. Released exactly once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "archive/file_table.h"
#include "platform/archive_file.h"
#include "platform/owned_bytes.h"

namespace quarvel {

class EntryView {
 public:
  EntryView() noexcept = default;
  EntryView(EntryView&&) noexcept = default;
  EntryView& operator=(EntryView&&) noexcept = default;
  ~EntryView() = default;

  // Exactly real_size bytes.
  std::span<const std::byte> bytes() const noexcept { return {bytes_.data(), real_size_}; }
  std::uint32_t real_size() const noexcept { return real_size_; }
  // Frees the bytes; later calls do nothing.
  void release() noexcept {
    bytes_.reset();
    real_size_ = 0;
  }

 private:
  friend EntryView make_entry_view(const platform::ArchiveFile& file, const TableEntry& entry);
  platform::OwnedBytes bytes_;
  std::uint32_t real_size_ = 0;
};

// The entry's bytes from `file`, with the entry reader's FormatErrors. A large output
// buffer is committed only for a stream known to fill it exactly; besides it,
// a view costs buffers of fixed size while it is made, whatever its stream's.
EntryView make_entry_view(const platform::ArchiveFile& file, const TableEntry& entry);

}  // namespace quarvel
