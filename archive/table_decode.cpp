// Decoding a table chunk's stream straight into the table parser.
#include "archive/table_decode.h"

#include <optional>
#include <span>
#include <utility>

#include "archive/format_error.h"

namespace quarvel {
namespace {

// Whole records go to the parser as the decoder hands them over; a record cut
// at a hand-over stays with the decoder until its last byte is there.
class RecordSink final : public DecodeSink {
 public:

  std::size_t take(std::span<const std::byte> bytes, bool last) override {
    if (!last) return parser_.records(bytes);
    table_ = parser_.finish(bytes);
    return bytes.size();
  }

  FileTable table() && { return std::move(*table_); }

 private:
  TableParser parser_;
  std::optional<FileTable> table_;
};

static_assert(MAX_ENTRY_LENGTH + 2 <= DecodeSink::MAX_UNTAKEN, "a record cut at a hand-over must fit the window");

}  // namespace

bool table_size_allowed(std::size_t stream_bytes, std::uint32_t unpacked_size) noexcept {
  return unpacked_size <= TABLE_SIZE_FLOOR || unpacked_size <= MAX_TABLE_EXPANSION * std::uint64_t{stream_bytes};
}

FileTable decode_table(BitStack& bits, std::uint32_t unpacked_size) {
  const auto stream_bytes = static_cast<std::size_t>(bits.end - bits.current);
  if (!lzhuf_output_reachable(stream_bytes, unpacked_size)) throw FormatError(Fault::bitstack);
  if (!table_size_allowed(stream_bytes, unpacked_size)) throw FormatError(Fault::table_too_large);
  RecordSink sink;
  bits.decode(unpacked_size, sink);
  return std::move(sink).table();
}

}  // namespace quarvel
