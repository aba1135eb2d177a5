// LZO1X decoder over an input buffer and a sliding window. Every check
// lzo1x_decompress_safe makes (input and output room, look-behind distance,
// length overflow, input left over) is made at the same points with the same
// amounts; a check that finds too few bytes buffered refills the buffer and
// fails only when the stream itself has too few. Copies move 4, 8 or 16 bytes
// at a time where the buffers leave room past them, and exactly at their ends.
// Input and output positions are pointers into the buffers plus 64-bit counts
// of the stream left unread and the bytes already handed on; lengths stay far
// below SIZE_MAX (see LENGTH_LIMIT), so no sum wraps in the 32-bit build.
#include "archive/lzo1x_decoder.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace quarvel {
namespace {

constexpr std::size_t M2_MAX_DISTANCE = 0x0800;
constexpr std::size_t M4_BASE_DISTANCE = 0x4000;
// A length extended this far is refused as an overrun (the library's limit),
// so a length plus a few hundred never wraps a size_t.
constexpr std::size_t LENGTH_LIMIT = std::numeric_limits<std::size_t>::max() - 511;
// Bytes a fast copy may write past the end of what it copies (and read past
// its source): it moves 16 or 8 bytes at a time.
constexpr std::size_t SLACK = 15;

// From this length on a match of a short pattern is copied 16 bytes at a time.
constexpr std::size_t LONG_MATCH = 64;

using Byte = std::uint8_t;

// Copies n >= 1 bytes from `from`, which lies at least 16 bytes before `to`
// or in another buffer, 16 bytes at a time.
inline void copy_wide(Byte* to, const Byte* from, std::size_t n) {
  Byte* const end = to + n;
  do {
    std::memcpy(to, from, 16);
    to += 16;
    from += 16;
  } while (to < end);
}

// Fills [to, end) with 16-byte copies from `stride` >= 16 bytes back, where
// the bytes repeat with that period. Writes up to SLACK bytes past `end`.
inline void copy_wide_from(Byte* to, std::size_t stride, const Byte* end) {
  do {
    std::memcpy(to, to - stride, 16);
    to += 16;
  } while (to < end);
}

// Copies a match of n >= 2 bytes from `distance` back, where the copy may
// overlap what it writes. Writes up to SLACK bytes past the match.
inline void copy_match_wide(Byte* op, std::size_t distance, std::size_t n) {
  if (distance >= 16) return copy_wide(op, op - distance, n);
  Byte* const end = op + n;
  const Byte* from = op - distance;
  if (n >= LONG_MATCH) {
    // A long run of a short pattern: once its first 32 bytes are out, every
    // byte repeats the one a multiple of `distance` of at least 32 back, so
    // 16-byte copies from there are exact and no load waits on the store
    // just before it.
    for (int i = 0; i < 32; ++i) op[i] = from[i];
    const std::size_t stride = distance * ((32 + distance - 1) / distance);
    op += 32;
    return copy_wide_from(op, stride, end);
  }
  if (distance < 8) {
    // The first 8 bytes one by one; after them every byte repeats the one a
    // multiple of `distance` of at least 8 back, so 8-byte copies are exact.
    static constexpr Byte STRETCHED[8] = {0, 8, 8, 9, 8, 10, 12, 14};
    for (int i = 0; i < 8; ++i) op[i] = from[i];
    op += 8;
    from = op - STRETCHED[distance];
  }
  do {
    std::memcpy(op, from, 8);
    op += 8;
    from += 8;
  } while (op < end);
}

// The window and what has gone through it. The hot loop keeps its output
// pointer in a register and calls in here only near the window's end.
class Window {
 public:
  Window(std::span<std::byte> window, std::uint64_t real_size, DecodedSink& sink) noexcept
      : begin_(reinterpret_cast<Byte*>(window.data())),
        end_(begin_ + window.size()),
        real_size_(real_size),
        sink_(sink) {}

  Byte* begin() const noexcept { return begin_; }

  // Where output in the window stops: the output's end if it lies in the
  // window, else the window's end. Nothing is written past it.
  Byte* limit() const noexcept {
    const std::uint64_t left = real_size_ - flushed_;
    return left < static_cast<std::uint64_t>(end_ - begin_) ? begin_ + left : end_;
  }

  DecodeStatus failure() const noexcept { return failure_; }

  // Writes n literal bytes from `from`, sliding the window as it fills.
  // Returns the output position after them, or null to stop.
  [[gnu::noinline]] Byte* put_literals(Byte* op, const Byte* from, std::size_t n) noexcept {
    if (!room_for(op, n)) return nullptr;
    for (;;) {
      const std::size_t step = std::min(n, static_cast<std::size_t>(end_ - op));
      std::memcpy(op, from, step);
      op += step;
      from += step;
      n -= step;
      if (n == 0) return op;
      if (!slide()) return nullptr;
      op = begin_ + LZO1X_MAX_DISTANCE;
    }
  }

  // Writes a match of n bytes from distance back (already checked to lie in
  // the output), sliding the window as it fills.
  [[gnu::noinline]] Byte* put_match(Byte* op, std::size_t distance, std::size_t n) noexcept {
    if (!room_for(op, n)) return nullptr;
    for (;;) {
      if (static_cast<std::size_t>(limit() - op) >= n + SLACK) {
        copy_match_wide(op, distance, n);
        return op + n;
      }
      // Up to the window's end: wide copies where they leave it room, the
      // last bytes one at a time.
      const std::size_t step = std::min(n, static_cast<std::size_t>(end_ - op));
      const std::size_t wide = step > SLACK ? step - SLACK : 0;
      if (wide > 0) copy_match_wide(op, distance, wide);
      const Byte* from = op - distance;
      for (std::size_t i = wide; i < step; ++i) op[i] = from[i];
      op += step;
      n -= step;
      if (n == 0) return op;
      if (!slide()) return nullptr;
      op = begin_ + LZO1X_MAX_DISTANCE;
    }
  }

  // The decoder's output check, against the whole output.
  bool room_for(const Byte* op, std::size_t n) const noexcept { return real_size_ - produced(op) >= n; }

  // At the end marker: the output must be complete; what is left goes over.
  DecodeStatus finish(Byte* op) noexcept {
    if (produced(op) != real_size_) return DecodeStatus::bad_data;
    if (op != begin_ && !sink_.take({reinterpret_cast<const std::byte*>(begin_), static_cast<std::size_t>(op - begin_)}))
      return DecodeStatus::sink_failed;
    return DecodeStatus::ok;
  }

 private:
  std::uint64_t produced(const Byte* op) const noexcept { return flushed_ + static_cast<std::uint64_t>(op - begin_); }

  // The window is full: hands on all but the history and moves that to the
  // front of the window the sink names. Only reached when the window is
  // smaller than the output, so it holds more than the history.
  bool slide() noexcept {
    const auto size = static_cast<std::size_t>(end_ - begin_);
    const std::size_t handed = size - LZO1X_MAX_DISTANCE;
    if (!sink_.take({reinterpret_cast<const std::byte*>(begin_), handed})) {
      failure_ = DecodeStatus::sink_failed;
      return false;
    }
    Byte* const next = reinterpret_cast<Byte*>(sink_.next_window(reinterpret_cast<std::byte*>(begin_)));
    std::memmove(next, begin_ + handed, LZO1X_MAX_DISTANCE);
    begin_ = next;
    end_ = next + size;
    flushed_ += handed;
    return true;
  }

  Byte* begin_;
  Byte* end_;
  const std::uint64_t real_size_;
  DecodedSink& sink_;
  std::uint64_t flushed_ = 0;  // bytes handed to the sink: output position of begin_
  DecodeStatus failure_ = DecodeStatus::bad_data;
};

// The stream as far as it is buffered. The hot loop keeps its input pointer
// and the end of what is buffered in registers and calls in here only when an
// instruction needs more than is buffered.
class Input {
 public:
  // The whole stream, read in place.
  explicit Input(std::span<const std::byte> whole) noexcept
      : start_(reinterpret_cast<const Byte*>(whole.data())), end_(start_ + whole.size()) {}

  // The stream read from `source` into `buffer`, which is empty so far.
  Input(EncodedSource& source, std::uint64_t stream_size, std::span<std::byte> buffer) noexcept
      : start_(reinterpret_cast<const Byte*>(buffer.data())),
        end_(start_),
        buffer_(reinterpret_cast<Byte*>(buffer.data())),
        capacity_(static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), stream_size))),
        source_(&source),
        unread_(stream_size) {}

  const Byte* start() const noexcept { return start_; }
  const Byte* end() const noexcept { return end_; }
  DecodeStatus failure() const noexcept { return failure_; }

  // What is left of the stream from ip on, buffered or not.
  std::uint64_t left(const Byte* ip) const noexcept { return static_cast<std::uint64_t>(end_ - ip) + unread_; }

  // Fewer than n bytes are buffered from ip on: moves them to the buffer's
  // front and reads until there are n or more. Returns where they now start,
  // or null when the stream has fewer than n left or the source failed. With
  // n bytes left in the stream, n also fits the buffer: it is at least
  // LZO1X_MIN_INPUT bytes or holds the whole stream.
  [[gnu::noinline]] const Byte* refill(const Byte* ip, std::size_t n) noexcept {
    if (left(ip) < n) return nullptr;
    const auto kept = static_cast<std::size_t>(end_ - ip);
    std::memmove(buffer_, ip, kept);
    std::size_t filled = kept;
    while (filled < n) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(capacity_ - filled, unread_));
      const std::size_t got = source_->read({reinterpret_cast<std::byte*>(buffer_ + filled), want});
      if (got == 0 || got > want) {
        failure_ = DecodeStatus::source_failed;
        return nullptr;
      }
      filled += got;
      unread_ -= got;
    }
    end_ = buffer_ + filled;
    return buffer_;
  }

 private:
  const Byte* const start_;
  const Byte* end_;                // of the buffered bytes
  Byte* const buffer_ = nullptr;   // null when the whole stream is in memory
  const std::size_t capacity_ = 0;
  EncodedSource* const source_ = nullptr;
  std::uint64_t unread_ = 0;       // stream bytes not yet buffered
  DecodeStatus failure_ = DecodeStatus::bad_data;
};

// Where decoding has got to, passed by value so that the hot loop's
// pointers stay in registers.
struct Position {
  const Byte* ip;
  Byte* op;
};

// A run of n literals that goes past what is buffered, followed by `after`
// bytes to buffer for the next instruction: checked whole first, as one in
// the buffer is, then copied a buffer at a time. A null ip: refused.
[[gnu::noinline]] Position literals_across(Input& in, Window& out, Position at, std::size_t n,
                                           std::size_t after) noexcept {
  constexpr Position REFUSED{nullptr, nullptr};
  if (in.left(at.ip) < std::uint64_t{n} + after || !out.room_for(at.op, n)) return REFUSED;
  while (n > 0) {
    if (at.ip == in.end() && (at.ip = in.refill(at.ip, 1)) == nullptr) return REFUSED;
    const std::size_t piece = std::min(n, static_cast<std::size_t>(in.end() - at.ip));
    if ((at.op = out.put_literals(at.op, at.ip, piece)) == nullptr) return REFUSED;
    at.ip += piece;
    n -= piece;
  }
  if (static_cast<std::size_t>(in.end() - at.ip) < after && (at.ip = in.refill(at.ip, after)) == nullptr)
    return REFUSED;
  return at;
}

// Decodes from `in` through `out`; the entry points below set both up.
DecodeStatus decode(Input& in, Window& out) noexcept {
  const Byte* ip = in.start();
  const Byte* ip_end = in.end();
  Byte* op = out.begin();
  Byte* op_limit = out.limit();
  Byte* op_begin = out.begin();  // moves only when the window slides
  std::size_t t = 0;
  std::size_t distance = 0;
  // The literals that follow a match: the low two bits of its second-to-last
  // byte, taken from a register while the match is decoded.
  std::size_t trailing = 0;

  // Why decoding stops: the source or the sink failed, else the stream is bad.
  auto failure = [&] { return in.failure() != DecodeStatus::bad_data ? in.failure() : out.failure(); };
  auto refill = [&](std::size_t n) __attribute__((always_inline)) {
    ip = in.refill(ip, n);
    ip_end = in.end();
    return ip != nullptr;
  };
  // n <= LZO1X_MIN_INPUT bytes buffered from ip on.
  auto need_in = [&](std::size_t n) __attribute__((always_inline)) {
    return static_cast<std::size_t>(ip_end - ip) >= n || refill(n);
  };
  // The zero-byte extension of a length field: 255 per zero byte, then base
  // plus the first byte that is not zero. *ip is available on entry.
  auto extend = [&](std::size_t base) {
    while (*ip == 0) {
      t += 255;
      ++ip;
      if (t > LENGTH_LIMIT || !need_in(1)) return false;
    }
    t += base + *ip++;
    return true;
  };
  // A run of n literals, refused unless the stream holds `after` more bytes,
  // which are then buffered for the next instruction's first bytes.
  auto literals = [&](std::size_t n, std::size_t after) __attribute__((always_inline)) {
    if (static_cast<std::size_t>(ip_end - ip) >= n + after) {
      if (static_cast<std::size_t>(op_limit - op) >= n + SLACK && static_cast<std::size_t>(ip_end - ip) >= n + SLACK) {
        copy_wide(op, ip, n);
        op += n;
      } else {
        op = out.put_literals(op, ip, n);
        if (op == nullptr) return false;
        op_limit = out.limit();
        op_begin = out.begin();
      }
      ip += n;
      return true;
    }
    const Position at = literals_across(in, out, {ip, op}, n, after);
    if (at.ip == nullptr) return false;
    ip = at.ip;
    op = at.op;
    ip_end = in.end();
    op_limit = out.limit();
    op_begin = out.begin();
    return true;
  };
  // A match of n bytes from `distance` back.
  auto match = [&](std::size_t n) __attribute__((always_inline)) {
    if (distance > static_cast<std::size_t>(op - op_begin)) return false;
    if (static_cast<std::size_t>(op_limit - op) >= n + SLACK) {
      if (n <= 16 && distance >= 8) {
        std::memcpy(op, op - distance, 8);
        std::memcpy(op + 8, op + 8 - distance, 8);
      } else
        copy_match_wide(op, distance, n);
      op += n;
      return true;
    }
    op = out.put_match(op, distance, n);
    if (op == nullptr) return false;
    op_limit = out.limit();
    op_begin = out.begin();
    return true;
  };

  if (!need_in(1)) return failure();
  if (*ip > 17) {
    // A first byte above 17 is a literal run of byte - 17.
    t = *ip++ - 17u;
    if (t < 4) goto trailing_literals;
    if (!literals(t, 3)) return failure();
    goto after_run;
  }

  for (;;) {
    if (!need_in(3)) return failure();
    t = *ip++;
    if (t >= 16) goto match;

  literal_run:
    if (t == 0 && !extend(15)) return failure();
    if (!literals(t + 3, 3)) return failure();

  after_run:
    // Right after a run, a byte below 16 is a 3-byte match from beyond 2 KiB.
    t = *ip++;
    if (t < 16) {
      distance = 1 + M2_MAX_DISTANCE + (t >> 2) + (std::size_t{*ip++} << 2);
      trailing = t & 3u;
      if (!match(3)) return failure();
      goto match_done;
    }

    for (;;) {
    match:
      if (t >= 64) {  // M2: 3..8 bytes within 2 KiB
        distance = 1 + ((t >> 2) & 7) + (std::size_t{*ip++} << 3);
        trailing = t & 3u;
        t = (t >> 5) + 1;
      } else if (t >= 32) {  // M3
        t &= 31;
        if (t == 0 && (!extend(31) || !need_in(2))) return failure();
        const std::size_t low = ip[0];
        distance = 1 + (low >> 2) + (std::size_t{ip[1]} << 6);
        trailing = low & 3u;
        ip += 2;
        t += 2;
      } else if (t >= 16) {  // M4, or the end of the stream
        const std::size_t far = (t & 8) << 11;
        t &= 7;
        if (t == 0 && (!extend(7) || !need_in(2))) return failure();
        const std::size_t low = ip[0];
        const std::size_t near = (low >> 2) + (std::size_t{ip[1]} << 6);
        ip += 2;
        if (far + near == 0) return in.left(ip) == 0 ? out.finish(op) : DecodeStatus::bad_data;
        distance = far + near + M4_BASE_DISTANCE;
        trailing = low & 3u;
        t += 2;
      } else {  // M1: two bytes, after trailing literals
        distance = 1 + (t >> 2) + (std::size_t{*ip++} << 2);
        trailing = t & 3u;
        t = 2;
      }
      if (!match(t)) return failure();

    match_done:
      // Where the buffers leave room, four bytes are copied whatever the
      // count of trailing literals, so that it decides only how far the
      // positions move; the next instruction's first byte then tells whether
      // the count mattered.
      t = trailing;
      if (static_cast<std::size_t>(ip_end - ip) >= 3 + 3 && static_cast<std::size_t>(op_limit - op) >= 4) {
        std::memcpy(op, ip, 4);
        op += t;
        ip += t;
      } else if (t == 0 ? !need_in(3) : !literals(t, 3)) {
        return failure();
      }
      if (*ip >= 16) {
        t = *ip++;
        continue;
      }
      if (t == 0) {
        t = *ip++;
        goto literal_run;
      }
      t = *ip++;
      continue;

    trailing_literals:
      if (!literals(t, 3)) return failure();
      t = *ip++;
    }
  }
}

}  // namespace

DecodeStatus lzo1x_decode(EncodedSource& source, std::uint64_t stream_size, std::span<std::byte> input,
                          std::uint64_t real_size, std::span<std::byte> window, DecodedSink& sink) noexcept {
  if (input.size() < std::min<std::uint64_t>(LZO1X_MIN_INPUT, stream_size) ||
      window.size() < std::min<std::uint64_t>(LZO1X_MIN_WINDOW, real_size))
    return DecodeStatus::bad_data;
  Input in(source, stream_size, input);
  Window out(window, real_size, sink);
  return decode(in, out);
}

DecodeStatus lzo1x_decode(std::span<const std::byte> in, std::uint64_t real_size, std::span<std::byte> window,
                          DecodedSink& sink) noexcept {
  if (window.size() < std::min<std::uint64_t>(LZO1X_MIN_WINDOW, real_size)) return DecodeStatus::bad_data;
  Input whole(in);
  Window out(window, real_size, sink);
  return decode(whole, out);
}

}  // namespace quarvel
