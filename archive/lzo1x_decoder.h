// LZO1X decoder that streams its output through a caller's window, so a big
// entry is decoded in bounded memory. Accepts and refuses exactly the streams
// lzo1x_decompress_safe accepts and refuses for the same output size; trusts
// nothing in the stream and only the sink's word on whether its writes worked.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace quarvel {

// Receives the decoded bytes in order, a window's worth at a time.
class DecodedSink {
 public:
  virtual ~DecodedSink() = default;
  // Never called with no bytes; must not throw. False: the sink failed, stop.
  virtual bool take(std::span<const std::byte> bytes) = 0;
};

enum class DecodeStatus { ok, bad_data, sink_failed };

// The longest look-behind a stream can make: what the window keeps each time
// it slides.
inline constexpr std::size_t LZO1X_MAX_DISTANCE = 0xBFFF;
// The history plus room for 16 KiB of new output per slide. A window of a few
// MiB slides (copies the history) less often and is what callers should use.
inline constexpr std::size_t LZO1X_MIN_WINDOW = 0x10000;

// Decodes the whole stream `in`, which must produce exactly `real_size` bytes,
// handing them to `sink` in order. `window` is scratch memory of at least
// min(LZO1X_MIN_WINDOW, real_size) bytes; a smaller one is refused as bad_data
// before anything is read. Returns ok exactly when lzo1x_decompress_safe with an
// output capacity of real_size would succeed with all real_size bytes, and then
// the sink has taken exactly those bytes. When window.size() >= real_size they
// go over in one take() of the window's first real_size bytes at the end, so
// the window can serve as the destination buffer; otherwise each time the
// window fills, all but its last LZO1X_MAX_DISTANCE bytes go to the sink and
// those slide to the front. bad_data: the stream is refused (the sink may have
// taken a prefix). sink_failed: take() returned false, and nothing more was done.
// Reads nothing outside `in`, writes nothing outside the window's first
// min(window.size(), real_size) bytes.
DecodeStatus lzo1x_decode(std::span<const std::byte> in, std::uint64_t real_size, std::span<std::byte> window,
                          DecodedSink& sink) noexcept;

}  // namespace quarvel
