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

inline constexpr int RING_SIZE = 4096;
inline constexpr int MAX_MATCH = 60;
inline constexpr int MIN_MATCH = 3;
inline constexpr int SYMBOL_COUNT = 256 + MAX_MATCH - MIN_MATCH + 1;  // 314
inline constexpr int NODE_COUNT = 2 * SYMBOL_COUNT - 1;               // 627; also the leaf mark
inline constexpr int ROOT = NODE_COUNT - 1;                           // 626
inline constexpr std::int32_t REBUILD_WEIGHT = 0x4000;
inline constexpr std::int32_t STOP_WEIGHT = 0xFFFF;

// False when no stream of input_bytes can decode to unpacked_size bytes: a
// literal costs at least one bit, a match at least ten for at most 60 bytes.
// decode then fails with FormatError(bitstack) before its first bit.
bool lzhuf_output_reachable(std::size_t input_bytes, std::uint32_t unpacked_size) noexcept;

// The most bytes decode grows its output to for this unpacked_size (the last
// match is copied whole, with room to spare); decode fails with
// std::bad_alloc when the build's vector cannot hold that many.
std::uint64_t lzhuf_output_capacity(std::uint32_t unpacked_size) noexcept;

// Shown the bytes a decode has produced so far, now and then (about every
// 64 KiB and every quarter of the output); may throw to end the decode.
class DecodeWatcher {
 public:
  virtual void produced(std::span<const std::byte> bytes) = 0;

 protected:
  ~DecodeWatcher() = default;
};

// Forward-only bit reader, most significant bit first, over bytes it does not own.
class BitStack {
 public:
  explicit BitStack(std::span<const std::byte> bytes) noexcept
      : begin(bytes.data()), current(bytes.data()), end(bytes.data() + bytes.size()) {}

  unsigned read_bit();

  // Appends decoded bytes to out until it holds at least unpacked_size bytes;
  // the last match is copied whole, so out may end up to 59 bytes longer.
  void decode(std::uint32_t unpacked_size, std::vector<std::byte>& out, DecodeWatcher* watcher = nullptr);

  const std::byte* begin;
  const std::byte* current;
  std::uint8_t mask = 0x80;
  const std::byte* end;
};

// Working state of one decode; created fresh by every BitStack::decode.
struct LzhufDecoder {
  // Exchanges look for the last lighter node SCAN_BLOCK weights at a time.
  static constexpr int SCAN_BLOCK = 8;
  std::int32_t weight[NODE_COUNT + SCAN_BLOCK];  // [NODE_COUNT] onwards hold STOP_WEIGHT
  std::int32_t child[NODE_COUNT];               // >= NODE_COUNT: leaf of symbol child - NODE_COUNT
  // By child value; [NODE_COUNT + s] is s's leaf, [SPARE_PARENT] takes stores meant for no one.
  static constexpr int SPARE_PARENT = NODE_COUNT + SYMBOL_COUNT;
  std::int32_t parent[SPARE_PARENT + 1];
  std::uint8_t ring[RING_SIZE];
  std::uint32_t ring_pos;

  void start() noexcept;
  int decode_symbol(BitStack& bits);
  void update(int symbol) noexcept;
  void rebuild() noexcept;
  // One step of update: exchanges the node at n, whose weight has just become
  // k, with the highest lighter one; returns the node's new position.
  int exchange_up(int n, std::int32_t k) noexcept;
  // Counts the nodes from n up to the root (update's loop after its first node).
  void climb(int n) noexcept;
  unsigned decode_position(BitStack& bits);
};

}  // namespace quarvel
