// LZO1X decoder that pulls its input from a source a buffer at a time and
// streams its output through a caller's window, so a big entry is decoded in
// bounded memory. Accepts and refuses exactly the streams
// lzo1x_decompress_safe accepts and refuses for the same output size; trusts
// nothing in the stream, and the source and sink only on whether they worked
// and on the windows the sink names.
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
  // Where decoding goes on after take() has had all but the last
  // LZO1X_MAX_DISTANCE bytes of the full window at `filled`: that window
  // again, or another of the same size, so that the sink may keep the bytes
  // it was handed where they are while the next window fills. Must not throw.
  virtual std::byte* next_window(std::byte* filled) { return filled; }
};

// Gives the compressed stream in order, as much as the decoder's buffer takes.
class EncodedSource {
 public:
  virtual ~EncodedSource() = default;
  // Puts the stream's next bytes at the front of `out` (never empty, never
  // longer than what is left of the stream) and says how many: at least one,
  // or 0 when they cannot be read. Must not throw.
  virtual std::size_t read(std::span<std::byte> out) = 0;
};

enum class DecodeStatus { ok, bad_data, sink_failed, source_failed };

// The longest look-behind a stream can make: what the window keeps each time
// it slides.
inline constexpr std::size_t LZO1X_MAX_DISTANCE = 0xBFFF;
// The history plus room for 16 KiB of new output per slide. A window of a few
// MiB slides (copies the history) less often and is what callers should use.
inline constexpr std::size_t LZO1X_MIN_WINDOW = 0x10000;
// The smallest input buffer: an instruction's first bytes must fit in it.
// Hundreds of KiB are what callers should use, so refills are rare.
inline constexpr std::size_t LZO1X_MIN_INPUT = 16;

// Decodes the stream of `stream_size` bytes that `source` gives, which must
// produce exactly `real_size` bytes, handing them to `sink` in order. `input`
// is scratch memory for the stream of at least min(LZO1X_MIN_INPUT,
// stream_size) bytes; a stream that fits it is read whole, a longer one a
// buffer at a time, the unread tail kept. `window` is scratch memory of at
// least min(LZO1X_MIN_WINDOW, real_size) bytes. A smaller buffer or window is
// refused as bad_data before anything is read. Returns ok exactly when
// lzo1x_decompress_safe, given the whole stream and an output capacity of
// real_size, would succeed with all real_size bytes, and then the sink has
// taken exactly those bytes. When window.size() >= real_size they go over in
// one take() of the window's first real_size bytes at the end, so the window
// can serve as the destination buffer; otherwise each time the window fills,
// all but its last LZO1X_MAX_DISTANCE bytes go to the sink and those move to
// the front of the window the sink's next_window() names. bad_data: the
// stream is refused (the sink may have taken a prefix). sink_failed or
// source_failed: take() returned false or read() returned 0, and nothing more
// was done. Reads nothing outside the input buffer's first min(input.size(),
// stream_size) bytes, writes nothing outside them and the first
// min(window.size(), real_size) bytes of the window and of those the sink
// names, and asks the source for no byte past the stream's end.
DecodeStatus lzo1x_decode(EncodedSource& source, std::uint64_t stream_size, std::span<std::byte> input,
                          std::uint64_t real_size, std::span<std::byte> window, DecodedSink& sink) noexcept;

// The same for a stream held whole in memory, which is then read in place.
DecodeStatus lzo1x_decode(std::span<const std::byte> in, std::uint64_t real_size, std::span<std::byte> window,
                          DecodedSink& sink) noexcept;

}  // namespace quarvel
