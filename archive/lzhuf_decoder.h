// LZHUF decoder for the file table: LZSS over a 4096-byte ring with matches of
// 3..60 bytes, literals and lengths in an adaptive Huffman tree (rebuilt at root
// weight 16384), positions in a fixed prefix code. The input is never padded:
// a bit asked for past the last byte is FormatError(bitstack).
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quarvel {

inline constexpr int MAX_MATCH = 60;  // longest match, in bytes

// False when no stream of input_bytes can decode to unpacked_size bytes: a
// literal costs at least one bit, a match at least ten for at most 60 bytes.
// decode then fails with FormatError(bitstack) before its first bit.
bool lzhuf_output_reachable(std::size_t input_bytes, std::uint32_t unpacked_size) noexcept;

// The most bytes decode grows its output to for this unpacked_size (the last
// match is copied whole, with room to spare); decode fails with
// std::bad_alloc when the build's vector cannot hold that many.
std::uint64_t lzhuf_output_capacity(std::uint32_t unpacked_size) noexcept;

// Shown the bytes a decode into a vector has produced so far, about every
// 64 KiB of output; may throw to end the decode.
class DecodeWatcher {
 public:
  virtual void produced(std::span<const std::byte> bytes) = 0;

 protected:
  ~DecodeWatcher() = default;
};

// Takes a decode's bytes as they come, so that they need not be held whole:
// the decoder keeps only its window and the bytes not yet taken.
class DecodeSink {
 public:
  // The most bytes a sink may leave untaken: they stay in the window.
  static constexpr std::size_t MAX_UNTAKEN = 4096;

  // bytes: every byte produced and not yet taken, in order. Returns how many
  // it takes from their front; the rest come again, with more behind them.
  // `last`: the decode has ended, and nothing comes after these. May throw to
  // end the decode.
  virtual std::size_t take(std::span<const std::byte> bytes, bool last) = 0;

 protected:
  ~DecodeSink() = default;
};

// Forward-only bit reader, most significant bit first, over bytes it does not own.
class BitStack {
 public:
  explicit BitStack(std::span<const std::byte> bytes) noexcept
      : begin(bytes.data()), current(bytes.data()), end(bytes.data() + bytes.size()) {}

  // The next bit; FormatError(bitstack) past the last byte.
  unsigned read_bit();

  // Appends decoded bytes to out until it holds at least unpacked_size bytes;
  // the last match is copied whole, so out may end up to 59 bytes longer.
  void decode(std::uint32_t unpacked_size, std::vector<std::byte>& out, DecodeWatcher* watcher = nullptr);

  // Decodes at least unpacked_size bytes (the last match whole) into the
  // sink, about 64 KiB at a time, and last the rest: no more than a fixed
  // window is held, whatever the size. std::length_error when the sink leaves
  // more than MAX_UNTAKEN bytes.
  void decode(std::uint32_t unpacked_size, DecodeSink& sink);

  const std::byte* begin;
  const std::byte* current;
  std::uint8_t mask = 0x80;
  const std::byte* end;
};

// The adaptive tree, position code and ring of one decode: created fresh by
// every BitStack::decode and private to it.
struct LzhufDecoder;

}  // namespace quarvel
