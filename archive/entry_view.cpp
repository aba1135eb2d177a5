// Entry views. The compressed stream is read, judged and decoded, then
// dropped: the view keeps the decoded bytes alone.
#include "archive/entry_view.h"

#include "archive/entry_bytes.h"
#include "archive/format_error.h"
#include "archive/lzo1x_walk.h"

namespace quarvel {
namespace {

// Output buffers from this size on are committed only for a stream that is
// known to fill them exactly. What a failing view makes resident is then its
// compressed bytes plus less than this.
constexpr std::uint32_t UNCHECKED_OUTPUT = 1u << 20;

// The decoder works in the view's own buffer; nothing is to be passed on.
class InPlace final : public DecodedSink {
 public:
  bool take(std::span<const std::byte>) override { return true; }
};

}  // namespace

EntryView make_entry_view(const platform::ArchiveFile& file, const TableEntry& entry) {
  EntryView view;
  platform::OwnedBytes region = read_region(file, entry);
  if (!entry.compressed) {
    view.bytes_ = std::move(region);
  } else {
    const std::span<const std::byte> stream(region.data(), entry.compressed_size);
    // The dry run reads the stream once more and touches nothing else; below
    // UNCHECKED_OUTPUT the buffer is small enough to risk, and spared that pass.
    if (entry.real_size >= UNCHECKED_OUTPUT && !lzo1x_fills_exactly(stream, entry.real_size))
      throw FormatError(Fault::bad_compressed_data);
    view.bytes_ = platform::OwnedBytes(entry.real_size);
    InPlace sink;
    decode_region(stream, entry, {view.bytes_.data(), entry.real_size}, sink);
  }
  view.real_size_ = entry.real_size;
  return view;
}

}  // namespace quarvel
