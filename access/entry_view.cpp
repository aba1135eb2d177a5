// Entry views. A compressed stream is read a buffer at a time and decoded
// straight into the view's bytes; a large one is decoded once before, through
// a window of fixed size, to judge it before its output buffer is committed.
#include "access/entry_view.h"

#include "access/entry_reader.h"

namespace quarvel {
namespace {

// Output buffers from this size on are committed only for a stream that is
// known to fill them exactly. What a failing view makes resident is then its
// buffers of fixed size plus less than this.
constexpr std::uint32_t UNCHECKED_OUTPUT = 1u << 20;

}  // namespace

EntryView make_entry_view(const platform::ArchiveFile& file, const TableEntry& entry) {
  EntryView view;
  EntryReader reader(file, entry);
  if (entry.compressed && entry.real_size >= UNCHECKED_OUTPUT) {
    // The trial decode throws for any stream that does not fill real_size.
    DiscardSink trial;
    reader.read(trial);
  }
  view.bytes_ = platform::OwnedBytes(entry.real_size);
  InPlaceSink sink({view.bytes_.data(), entry.real_size});
  reader.read(sink);
  view.real_size_ = entry.real_size;
  return view;
}

}  // namespace quarvel
