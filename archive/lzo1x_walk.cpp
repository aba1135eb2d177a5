// LZO1X dry run. Positions are counts held in 64 bits, so no sum wraps in the
// 32-bit build. Every check is the decoder's own, made at the same point and
// with the same amount, so a stream it would refuse is refused here, one it
// would take is taken, and the output length comes out the same. The control
// flow follows the decoder's: a literal run, then matches, each followed by
// up to three literals, until a run of literals starts again.
#include "archive/lzo1x_walk.h"

#include <cstdint>
#include <limits>

namespace quarvel {
namespace {

// Instruction bytes (first byte t of each):
//   0..15   a literal run (where a run may start), else a short match M1
//   16..31  M4: far match; distance 0 ends the stream
//   32..63  M3: match of 3..33 bytes (more with zero bytes of extension)
//   64..255 M2: match of 3..8 bytes within 2 KiB
// The low two bits of a match's second-to-last byte count the literals that
// follow it (0..3).
constexpr std::uint64_t M2_MAX_DISTANCE = 0x0800;
constexpr std::uint64_t M4_BASE_DISTANCE = 0x4000;
// The decoder's counters are size_t wide; a length this close to their top is
// refused as an overrun before it could wrap.
constexpr std::uint64_t LENGTH_LIMIT = std::uint64_t{std::numeric_limits<std::size_t>::max()} - 511;

}  // namespace

bool lzo1x_fills_exactly(std::span<const std::byte> stream, std::size_t capacity) noexcept {
  const auto* const in = reinterpret_cast<const std::uint8_t*>(stream.data());
  const std::uint64_t in_size = stream.size();
  const std::uint64_t out_size = capacity;
  std::uint64_t ip = 0;  // bytes of input taken
  std::uint64_t op = 0;  // bytes of output produced
  std::uint64_t t = 0;
  std::uint64_t distance = 0;

  // The decoder's checks. A byte read without a check of its own was made
  // available by the check before it, as in the decoder.
  auto need_in = [&](std::uint64_t n) { return in_size - ip >= n; };
  auto need_out = [&](std::uint64_t n) { return out_size - op >= n; };
  auto behind = [&](std::uint64_t d) { return d >= 1 && d <= op; };
  // The zero-byte extension of a length field: 255 per zero byte, then base
  // plus the first byte that is not zero. in[ip] is available on entry.
  auto extend = [&](std::uint64_t base) {
    while (in[ip] == 0) {
      t += 255;
      ++ip;
      if (t > LENGTH_LIMIT || !need_in(1)) return false;
    }
    t += base + in[ip++];
    return true;
  };

  if (!need_in(1)) return false;
  if (in[0] > 17) {
    // A first byte above 17 is a literal run of byte - 17.
    t = in[ip++] - 17u;
    if (t < 4) goto trailing_literals;
    if (!need_out(t) || !need_in(t + 3)) return false;
    op += t;
    ip += t;
    goto after_run;
  }

  for (;;) {
    if (!need_in(3)) return false;
    t = in[ip++];
    if (t >= 16) goto match;
    if (t == 0 && !extend(15)) return false;
    if (!need_out(t + 3) || !need_in(t + 6)) return false;
    op += t + 3;
    ip += t + 3;

  after_run:
    // Right after a run, a byte below 16 is a 3-byte match from beyond 2 KiB.
    t = in[ip++];
    if (t < 16) {
      distance = 1 + M2_MAX_DISTANCE + (t >> 2) + (std::uint64_t{in[ip++]} << 2);
      if (!behind(distance) || !need_out(3)) return false;
      op += 3;
      goto match_done;
    }

    for (;;) {
    match:
      if (t >= 64) {  // M2
        distance = 1 + ((t >> 2) & 7) + (std::uint64_t{in[ip++]} << 3);
        t = (t >> 5) - 1;
      } else if (t >= 32) {  // M3
        t &= 31;
        if (t == 0 && (!extend(31) || !need_in(2))) return false;
        distance = 1 + (in[ip] >> 2) + (std::uint64_t{in[ip + 1]} << 6);
        ip += 2;
      } else if (t >= 16) {  // M4, or the end of the stream
        const std::uint64_t far = (t & 8) << 11;
        t &= 7;
        if (t == 0 && (!extend(7) || !need_in(2))) return false;
        const std::uint64_t near = (in[ip] >> 2) + (std::uint64_t{in[ip + 1]} << 6);
        ip += 2;
        if (far + near == 0) return ip == in_size && op == out_size;
        distance = far + near + M4_BASE_DISTANCE;
      } else {  // M1: two bytes, after trailing literals
        distance = 1 + (t >> 2) + (std::uint64_t{in[ip++]} << 2);
        if (!behind(distance) || !need_out(2)) return false;
        op += 2;
        goto match_done;
      }
      // M2, M3 and M4 copy t + 2 bytes.
      if (!behind(distance) || !need_out(t + 2)) return false;
      op += t + 2;

    match_done:
      t = in[ip - 2] & 3u;
      if (t == 0) break;

    trailing_literals:
      if (!need_out(t) || !need_in(t + 3)) return false;
      op += t;
      ip += t;
      t = in[ip++];
    }
  }
}

}  // namespace quarvel
