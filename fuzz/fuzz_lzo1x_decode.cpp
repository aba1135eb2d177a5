// Fuzz target for the streaming LZO1X decoder against the library's bounded
// decoder. Input: a u32le word, then the stream. The word modulo 1 MiB + 1 is
// the output size; the rest of the word picks the window, from the smallest
// allowed to more than the output. The stream is decoded whole in memory, again read in small pieces
// through a small input buffer, and whole through two windows in turn. Status
// and bytes must match the library's, and the takes the window.
#include <lzo/lzo1x.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "archive/lzo1x_decoder.h"

namespace {

constexpr std::uint32_t MAX_OUTPUT = 1u << 20;

// Given a second window, names the other of the two at each slide.
class CollectingSink : public quarvel::DecodedSink {
 public:
  explicit CollectingSink(std::byte* other_window) : other_(other_window) {}
  bool take(std::span<const std::byte> bytes) override {
    if (bytes.empty()) std::abort();
    takes.push_back(bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
    return true;
  }
  std::byte* next_window(std::byte* filled) override {
    if (other_ == nullptr) return filled;
    std::swap(filled, other_);
    return filled;
  }
  std::vector<std::byte> out;
  std::vector<std::size_t> takes;

 private:
  std::byte* other_;
};

// Gives the stream at most `piece` bytes per read.
class PieceSource : public quarvel::EncodedSource {
 public:
  PieceSource(std::span<const std::byte> stream, std::size_t piece) : stream_(stream), piece_(piece) {}
  std::size_t read(std::span<std::byte> out) override {
    if (out.empty() || out.size() > stream_.size()) std::abort();
    const std::size_t n = std::min(out.size(), piece_);
    std::memcpy(out.data(), stream_.data(), n);
    stream_ = stream_.subspan(n);
    return n;
  }

 private:
  std::span<const std::byte> stream_;
  const std::size_t piece_;
};

std::size_t window_size(std::size_t real_size, std::uint32_t pick) {
  switch (pick % 4) {
    case 0:
      return real_size;
    case 1:  // the smallest window and sizes just above it
      return quarvel::LZO1X_MIN_WINDOW + pick / 4;
    case 2:
      return real_size + pick / 4 + 1;
    default:  // windows up to the output's size, sliding a few times
      return std::max<std::size_t>(quarvel::LZO1X_MIN_WINDOW, real_size / (pick / 4 % 8 + 1));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = lzo_init() == LZO_E_OK;
  if (!ready) std::abort();
  if (size < 4) return 0;
  const std::uint32_t word = static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
                             static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
  const std::size_t real_size = word % (MAX_OUTPUT + 1);
  const std::size_t window_bytes = window_size(real_size, word / (MAX_OUTPUT + 1));

  // The stream and the window in buffers of their own size, so that the
  // sanitizer sees any access past either end.
  const std::vector<std::uint8_t> stream(data + 4, data + size);
  std::vector<unsigned char> expected(real_size + 1);
  lzo_uint produced = real_size;
  const int rc = lzo1x_decompress_safe(stream.data(), stream.size(), expected.data(), &produced, nullptr);
  const bool library = rc == LZO_E_OK && produced == real_size;

  const std::span<const std::byte> in(reinterpret_cast<const std::byte*>(stream.data()), stream.size());
  // The input buffer's size and the pieces follow from the output size, so
  // that the corpus's words give several.
  const std::size_t input_bytes = quarvel::LZO1X_MIN_INPUT + real_size % 61;
  const std::size_t piece = 1 + real_size % 13;
  for (const int run : {0, 1, 2}) {
    const bool whole = run != 1;
    std::vector<std::byte> window(window_bytes);
    std::vector<std::byte> other(run == 2 ? window_bytes : 0);
    std::vector<std::byte> input(input_bytes);
    PieceSource source(in, piece);
    CollectingSink sink(run == 2 ? other.data() : nullptr);
    const quarvel::DecodeStatus status =
        whole ? quarvel::lzo1x_decode(in, real_size, window, sink)
              : quarvel::lzo1x_decode(source, in.size(), input, real_size, window, sink);
    if (status != (library ? quarvel::DecodeStatus::ok : quarvel::DecodeStatus::bad_data)) std::abort();
    if (!library) continue;
    if (sink.out.size() != real_size) std::abort();
    if (real_size > 0 && std::memcmp(sink.out.data(), expected.data(), real_size) != 0) std::abort();
    // One take at the end when the output fits the window; else a window less
    // the history at each slide.
    if (window_bytes >= real_size && sink.takes.size() != (real_size > 0 ? 1u : 0u)) std::abort();
    for (std::size_t i = 0; i + 1 < sink.takes.size(); ++i)
      if (sink.takes[i] != window_bytes - quarvel::LZO1X_MAX_DISTANCE) std::abort();
  }
  return 0;
}
