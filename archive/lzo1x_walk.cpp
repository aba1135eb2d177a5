// LZO1X dry run. Positions are counts held in 64 bits, so no sum wraps in the
// 32-bit build. Every check is the decoder's own, made at the same point and
// with the same amount: a stream it would refuse is refused here, one it would
// take is taken, and the output length comes out the same.
#include "archive/lzo1x_walk.h"

#include <cstdint>
#include <limits>

namespace quarvel {
namespace {

// Instruction bytes (first byte t of each):
//   0..15   literal run (at the start of a run) or short match M1 (after one)
//   16..31  M4: far match; distance 0 with bit 3 clear ends the stream
//   32..63  M3: match of 3..33 bytes (or more, extended by zero bytes)
//   64..255 M2: match of 3..8 bytes within 2 KiB
// The low two bits of an instruction's second-to-last byte count the
// literals that follow a match (0..3).
constexpr std::uint64_t M2_MAX_DISTANCE = 0x0800;
constexpr std::uint64_t M4_BASE_DISTANCE = 0x4000;
// The decoder's counters are size_t wide; a run length this close to their
// top is refused as an overrun before it could wrap.
constexpr std::uint64_t LENGTH_LIMIT = std::uint64_t{std::numeric_limits<std::size_t>::max()} - 511;

class Walk {
 public:
  Walk(std::span<const std::byte> in, std::size_t capacity) noexcept : in_(in), capacity_(capacity) {}

  bool run() noexcept;

 private:
  enum class Step { run_start, after_run, match, trailing_literals };

  // Reads the byte at ip_ and steps past it; false past the end (the
  // decoder's earlier checks make that unreachable for the streams it reads).
  bool next(std::uint64_t& value) noexcept {
    if (ip_ >= in_.size()) return false;
    value = std::to_integer<unsigned>(in_[static_cast<std::size_t>(ip_)]);
    ++ip_;
    return true;
  }
  bool need_in(std::uint64_t n) const noexcept { return in_.size() - ip_ >= n; }
  bool need_out(std::uint64_t n) const noexcept { return capacity_ - op_ >= n; }
  // A copy from `distance` bytes back must start at a byte already produced.
  bool behind(std::uint64_t distance) const noexcept { return distance >= 1 && distance <= op_; }
  // Adds the zero-byte extension of a length field: 255 per zero byte, then
  // `base` plus the first non-zero byte.
  bool extend(std::uint64_t& t, std::uint64_t base) noexcept {
    std::uint64_t b = 0;
    if (!next(b)) return false;
    while (b == 0) {
      t += 255;
      if (t > LENGTH_LIMIT || !need_in(1) || !next(b)) return false;
    }
    t += base + b;
    return true;
  }
  void copy_in(std::uint64_t n) noexcept {
    op_ += n;
    ip_ += n;
  }
  // After a match: the low two bits of its second-to-last byte count the
  // literals that follow; none means a new instruction starts.
  Step after_match(std::uint64_t& t) const noexcept {
    t = std::to_integer<unsigned>(in_[static_cast<std::size_t>(ip_ - 2)]) & 3u;
    return t == 0 ? Step::run_start : Step::trailing_literals;
  }

  std::span<const std::byte> in_;
  std::uint64_t capacity_;
  std::uint64_t ip_ = 0;
  std::uint64_t op_ = 0;
};

bool Walk::run() noexcept {
  std::uint64_t t = 0;
  Step step = Step::run_start;
  if (!need_in(1)) return false;
  if (std::to_integer<unsigned>(in_[0]) > 17) {
    // A first byte above 17 is a literal run of byte - 17.
    ip_ = 1;
    t = std::to_integer<unsigned>(in_[0]) - 17u;
    if (t < 4) {
      step = Step::trailing_literals;
    } else {
      if (!need_out(t) || !need_in(t + 3)) return false;
      copy_in(t);
      step = Step::after_run;
    }
  }

  for (;;) {
    switch (step) {
      case Step::run_start: {
        if (!need_in(3) || !next(t)) return false;
        if (t >= 16) {
          step = Step::match;
          break;
        }
        if (t == 0 && !extend(t, 15)) return false;
        if (!need_out(t + 3) || !need_in(t + 6)) return false;
        copy_in(t + 3);
        step = Step::after_run;
        break;
      }
      case Step::after_run: {
        // Right after a literal run, a byte below 16 is a 3-byte match from beyond 2 KiB.
        std::uint64_t b = 0;
        if (!next(t)) return false;
        if (t >= 16) {
          step = Step::match;
          break;
        }
        if (!next(b)) return false;
        if (!behind(1 + M2_MAX_DISTANCE + (t >> 2) + (b << 2)) || !need_out(3)) return false;
        op_ += 3;
        step = after_match(t);
        break;
      }
      case Step::match: {
        std::uint64_t distance = 0;
        std::uint64_t length = 0;
        std::uint64_t lo = 0;
        std::uint64_t hi = 0;
        if (t >= 64) {  // M2
          if (!next(lo)) return false;
          distance = 1 + ((t >> 2) & 7) + (lo << 3);
          length = (t >> 5) + 1;
        } else if (t >= 32) {  // M3
          t &= 31;
          if (t == 0 && (!extend(t, 31) || !need_in(2))) return false;
          if (!next(lo) || !next(hi)) return false;
          distance = 1 + (lo >> 2) + (hi << 6);
          length = t + 2;
        } else if (t >= 16) {  // M4, or the end of the stream
          const std::uint64_t far = (t & 8) << 11;
          t &= 7;
          if (t == 0 && (!extend(t, 7) || !need_in(2))) return false;
          if (!next(lo) || !next(hi)) return false;
          const std::uint64_t near = (lo >> 2) + (hi << 6);
          if (far + near == 0) return ip_ == in_.size() && op_ == capacity_;
          distance = far + near + M4_BASE_DISTANCE;
          length = t + 2;
        } else {  // M1: a 2-byte match after trailing literals
          if (!next(lo)) return false;
          distance = 1 + (t >> 2) + (lo << 2);
          length = 2;
        }
        if (!behind(distance) || !need_out(length)) return false;
        op_ += length;
        step = after_match(t);
        break;
      }
      case Step::trailing_literals: {
        // 1..3 literals, then a match instruction.
        if (!need_out(t) || !need_in(t + 3)) return false;
        copy_in(t);
        if (!next(t)) return false;
        step = Step::match;
        break;
      }
    }
  }
}

}  // namespace

bool lzo1x_fills_exactly(std::span<const std::byte> in, std::size_t capacity) noexcept {
  return Walk(in, capacity).run();
}

}  // namespace quarvel
