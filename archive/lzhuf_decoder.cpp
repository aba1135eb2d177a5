// LZHUF decoder. All state is fixed-size and lives in the call; the output
// goes through one fixed buffer to the caller's sink. Tree walks always end
// at a leaf and ring indices are masked, so damaged input yields wrong bytes or
// FormatError(bitstack), never an access outside the state.
#include "archive/lzhuf_decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "archive/format_error.h"

namespace quarvel {
namespace {

constexpr int RING_SIZE = 4096;
constexpr int MIN_MATCH = 3;
constexpr int SYMBOL_COUNT = 256 + MAX_MATCH - MIN_MATCH + 1;  // 314
constexpr int NODE_COUNT = 2 * SYMBOL_COUNT - 1;               // 627; also the leaf mark
constexpr int ROOT = NODE_COUNT - 1;                           // 626
constexpr std::int32_t REBUILD_WEIGHT = 0x4000;
constexpr std::int32_t STOP_WEIGHT = 0xFFFF;

// Decoding tables of the position prefix code, indexed by its first 8 bits:
// rows of (first byte value, byte values per result, first result, code bits).
struct PositionTables {
  std::array<std::uint8_t, 256> high{};
  std::array<std::uint8_t, 256> code_bits{};
};

constexpr PositionTables make_position_tables() {
  struct Row { unsigned start, per_result, first_high, bits; };
  constexpr Row rows[] = {{0x00, 32, 0, 3}, {0x20, 16, 1, 4}, {0x50, 8, 4, 5},
                          {0x90, 4, 12, 6}, {0xC0, 2, 24, 7}, {0xF0, 1, 48, 8}};
  PositionTables t;
  for (unsigned r = 0; r < 6; ++r) {
    const unsigned stop = r + 1 < 6 ? rows[r + 1].start : 256;
    for (unsigned b = rows[r].start; b < stop; ++b) {
      t.high[b] = static_cast<std::uint8_t>(rows[r].first_high + (b - rows[r].start) / rows[r].per_result);
      t.code_bits[b] = static_cast<std::uint8_t>(rows[r].bits);
    }
  }
  return t;
}

constexpr PositionTables POSITION = make_position_tables();
static_assert(POSITION.high[0x2F] == 1 && POSITION.high[0x30] == 2 && POSITION.high[0x93] == 12 &&
              POSITION.high[0xFE] == 62 && POSITION.code_bits[0xEF] == 7);

// A literal costs at least one bit, a match at least ten (symbol plus position)
// for at most 60 bytes: no stream yields more than six bytes per bit.
constexpr std::uint64_t MAX_BYTES_PER_BIT = MAX_MATCH / 10;

[[noreturn, gnu::noinline, gnu::cold]] void out_of_bits() { throw FormatError(Fault::bitstack); }

// Where decode writes: a fixed buffer holding the window matches reach back
// into, the bytes the sink has not taken yet and a block of new output. When
// the block is full its bytes go to the sink and the last KEEP bytes move to
// the front, so the output is never held whole.
struct OutputWindow {
  // Free bytes wanted before each symbol: a whole match plus the overshoot of
  // its eight-byte copy steps.
  static constexpr std::ptrdiff_t ROOM = MAX_MATCH + 8;
  static constexpr std::size_t KEEP = RING_SIZE;
  static constexpr std::size_t BLOCK = std::size_t{1} << 16;
  static constexpr std::size_t SIZE = KEEP + BLOCK + ROOM;
  static_assert(DecodeSink::MAX_UNTAKEN <= KEEP);
};

// The vector form of decode: every byte appended to out as it comes.
class AppendSink final : public DecodeSink {
 public:
  AppendSink(std::vector<std::byte>& out, DecodeWatcher* watcher) noexcept
      : out_(out), first_(out.size()), watcher_(watcher) {}

  std::size_t take(std::span<const std::byte> bytes, bool last) override {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    if (watcher_ != nullptr && !last) watcher_->produced(std::span<const std::byte>(out_).subspan(first_));
    return bytes.size();
  }

 private:
  std::vector<std::byte>& out_;
  const std::size_t first_;
  DecodeWatcher* const watcher_;
};

}  // namespace

// Working state of one decode. Nodes are kept in ascending weight; a node's
// children sit side by side, bit 0 picking the lower one.
struct LzhufDecoder {
  // The top of the tree is walked through a table of its first TOP_BITS levels.
  static constexpr int TOP_BITS = 6;
  // A stale table is rebuilt only after this many walks without it, so that a
  // stream that keeps changing the top of the tree never pays for a table a symbol.
  static constexpr int TOP_REFRESH = 8;
  // Exchanges look for the last lighter node SCAN_BLOCK weights at a time.
  static constexpr int SCAN_BLOCK = 8;
  std::int32_t weight[NODE_COUNT + SCAN_BLOCK];  // [NODE_COUNT] onwards hold STOP_WEIGHT
  std::int32_t child[NODE_COUNT];               // >= NODE_COUNT: leaf of symbol child - NODE_COUNT
  // By child value; [NODE_COUNT + s] is s's leaf, [SPARE_PARENT] takes stores meant for no one.
  static constexpr int SPARE_PARENT = NODE_COUNT + SYMBOL_COUNT;
  std::int32_t parent[SPARE_PARENT + 1];
  std::uint8_t ring[RING_SIZE];  // the window's content before the first byte

  // Where the walk from the root stands after each value of its first TOP_BITS
  // bits (or the leaf it meets sooner). It depends only on the positions at a
  // depth below TOP_BITS, all at top_floor or above, so it goes stale only when
  // an exchange reaches that high or the tree is rebuilt: rarely, as the top
  // nodes' weights lie far apart.
  struct TopEntry {
    std::uint16_t path[TOP_BITS];  // inner nodes passed, root first
    std::uint16_t node;            // position reached
    std::uint16_t depth;           // bits taken
  };
  TopEntry top[1 << TOP_BITS];
  int top_floor = 0;
  bool top_stale = true;
  int plain_walks = 0;  // walks from the root since the table went stale

  void start() noexcept;
  void build_top() noexcept;
  // The next symbol, walked from the root one read_bit at a time.
  int decode_symbol(BitStack& bits);
  // The next match position, 0..4095, one read_bit at a time.
  unsigned decode_position(BitStack& bits);
  void update(int symbol) noexcept;
  void rebuild() noexcept;
  // One step of update: exchanges the node at n, whose weight has just become
  // k, with the highest lighter one; returns the node's new position.
  int exchange_up(int n, std::int32_t k) noexcept;
  // Counts the nodes from n up to the root (update's loop after its first node).
  void climb(int n) noexcept;
};

std::uint64_t lzhuf_output_capacity(std::uint32_t unpacked_size) noexcept {
  return std::uint64_t{unpacked_size} + OutputWindow::ROOM - 1;
}

bool lzhuf_output_reachable(std::size_t input_bytes, std::uint32_t unpacked_size) noexcept {
  return unpacked_size == 0 || unpacked_size <= std::uint64_t{input_bytes} * 8 * MAX_BYTES_PER_BIT;
}

unsigned BitStack::read_bit() {
  if (current >= end) throw FormatError(Fault::bitstack);
  const unsigned bit = (std::to_integer<unsigned>(*current) & mask) != 0;
  mask = static_cast<std::uint8_t>(mask >> 1);
  if (mask == 0) {
    mask = 0x80;
    ++current;
  }
  return bit;
}

void LzhufDecoder::start() noexcept {
  for (int s = 0; s < SYMBOL_COUNT; ++s) {
    weight[s] = 1;
    child[s] = NODE_COUNT + s;
    parent[NODE_COUNT + s] = s;
  }
  for (int j = SYMBOL_COUNT, i = 0; j < NODE_COUNT; ++j, i += 2) {
    weight[j] = weight[i] + weight[i + 1];
    child[j] = i;
    parent[i] = parent[i + 1] = j;
  }
  std::fill(std::begin(weight) + NODE_COUNT, std::end(weight), STOP_WEIGHT);
  parent[ROOT] = 0;
  std::memset(ring, ' ', RING_SIZE - MAX_MATCH);
  std::memset(ring + RING_SIZE - MAX_MATCH, 0, MAX_MATCH);
}

void LzhufDecoder::build_top() noexcept {
  int floor = ROOT;
  for (unsigned v = 0; v < std::size(top); ++v) {
    TopEntry& e = top[v];
    int n = ROOT;
    int c = child[ROOT];
    int depth = 0;
    while (depth < TOP_BITS && c < NODE_COUNT) {
      e.path[depth] = static_cast<std::uint16_t>(n);
      n = c + static_cast<int>(v >> (TOP_BITS - 1 - depth) & 1u);
      c = child[n];
      ++depth;
      if (depth < TOP_BITS) floor = std::min(floor, n);
    }
    e.node = static_cast<std::uint16_t>(n);
    e.depth = static_cast<std::uint16_t>(depth);
  }
  top_floor = floor;
  top_stale = false;
  plain_walks = 0;
}

int LzhufDecoder::decode_symbol(BitStack& bits) {
  int n = child[ROOT];
  while (n < NODE_COUNT) n = child[n + static_cast<int>(bits.read_bit())];
  return n - NODE_COUNT;
}

void LzhufDecoder::rebuild() noexcept {
  top_stale = true;
  // Leaves to the bottom in their present order, weights halved rounding up.
  int j = 0;
  for (int n = 0; n < NODE_COUNT; ++n) {
    if (child[n] >= NODE_COUNT) {
      weight[j] = (weight[n] + 1) / 2;
      child[j] = child[n];
      ++j;
    }
  }
  // Pair them up again; a new node goes above every node of equal weight.
  for (int i = 0; j < NODE_COUNT; i += 2, ++j) {
    const std::int32_t f = weight[i] + weight[i + 1];
    int m = j - 1;
    while (weight[m] > f) --m;
    ++m;
    const auto moved = static_cast<std::size_t>(j - m);
    std::memmove(&weight[m + 1], &weight[m], moved * sizeof weight[0]);
    std::memmove(&child[m + 1], &child[m], moved * sizeof child[0]);
    weight[m] = f;
    child[m] = i;
  }
  for (int n = 0; n < NODE_COUNT; ++n) {
    const int c = child[n];
    parent[c] = n;
    if (c < NODE_COUNT) parent[c + 1] = n;
  }
}

[[gnu::always_inline]] inline int LzhufDecoder::exchange_up(int n, std::int32_t k) noexcept {
  // Move the node above every lighter one. The weights above n are k - 1 up to
  // the last lighter node and at least k after it (STOP_WEIGHT at the end), so
  // the lighter ones in a block of SCAN_BLOCK are counted without a branch.
  int l = n + 2;
  for (;;) {
    int lighter = 0;
    for (int i = 0; i < SCAN_BLOCK; ++i) lighter += weight[l + i] < k;
    l += lighter;
    if (lighter < SCAN_BLOCK) break;
  }
  --l;
  // n < l, so l alone tells whether the top of the tree changes.
  top_stale |= l >= top_floor;
  weight[n] = weight[l];
  weight[l] = k;
  const int a = child[n];
  const int b = child[l];
  // An inner node's two children both point back; a leaf's second store goes
  // to the spare slot, which spares a branch that guesses wrong half the time.
  child[l] = a;
  parent[a] = l;
  parent[a < NODE_COUNT ? a + 1 : SPARE_PARENT] = l;
  child[n] = b;
  parent[b] = n;
  parent[b < NODE_COUNT ? b + 1 : SPARE_PARENT] = n;
  return l;
}

void LzhufDecoder::climb(int n) noexcept {
  while (n != 0) {
    const std::int32_t k = ++weight[n];
    if (k > weight[n + 1]) n = exchange_up(n, k);
    n = parent[n];
  }
}

void LzhufDecoder::update(int symbol) noexcept {
  if (weight[ROOT] == REBUILD_WEIGHT) rebuild();
  // The leaf may sit at position 0, so it is counted before the loop's test.
  int n = parent[NODE_COUNT + symbol];
  const std::int32_t k = ++weight[n];
  if (k > weight[n + 1]) n = exchange_up(n, k);
  climb(parent[n]);
}

unsigned LzhufDecoder::decode_position(BitStack& bits) {
  unsigned b = 0;
  for (int i = 0; i < 8; ++i) b = b << 1 | bits.read_bit();
  const unsigned high = POSITION.high[b];
  for (unsigned e = POSITION.code_bits[b] - 2u; e > 0; --e) b = b << 1 | bits.read_bit();
  return high << 6 | (b & 0x3F);
}

void BitStack::decode(std::uint32_t unpacked_size, std::vector<std::byte>& out, DecodeWatcher* watcher) {
  if (out.size() >= unpacked_size) return;
  // A stream that cannot reach the size fails as it would in every build,
  // before the size is weighed against this build's memory.
  if (!lzhuf_output_reachable(static_cast<std::size_t>(end - current), unpacked_size)) out_of_bits();
  // Summed in 64 bits: a table this build's vector cannot hold fails here, as
  // it would run out of memory where it can.
  if (lzhuf_output_capacity(unpacked_size) > out.max_size()) throw std::bad_alloc();
  AppendSink sink(out, watcher);
  decode(static_cast<std::uint32_t>(unpacked_size - out.size()), sink);
}

void BitStack::decode(std::uint32_t unpacked_size, DecodeSink& sink) {
  if (unpacked_size == 0) {
    sink.take({}, true);
    return;
  }
  // Fail at once what the full decode could only end with running out of bits.
  if (!lzhuf_output_reachable(static_cast<std::size_t>(end - current), unpacked_size)) out_of_bits();

  LzhufDecoder d;
  d.start();
  // A table that fits the buffer whole gets no more than it needs; then the
  // block never fills, and nothing moves.
  const auto buffer_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(OutputWindow::SIZE, lzhuf_output_capacity(unpacked_size)));
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(buffer_size);

  // Away from the end, bits are numbered from the first bit of current's byte
  // and read where they lie: no bit is taken ahead of its use and no byte at or
  // past end is read. The number lives in a register and is handed to current
  // and mask (sync_out) wherever the walk may stop or read_bit takes over near
  // the end, and taken back (sync_in) after.
  const auto* const origin = current;
  const auto* const bytes = reinterpret_cast<const std::uint8_t*>(origin);
  const std::size_t byte_count = static_cast<std::size_t>(end - origin);
  // Bits are numbered in a size_t: a stream of 512 MiB or more would wrap it
  // in a 32-bit build, and the walk would read past the stream's end. Such a
  // table is one this build cannot hold anyway.
  if (byte_count > SIZE_MAX / 8) throw std::bad_alloc();
  const std::size_t bit_count = byte_count * 8;
  std::size_t at = byte_count == 0 ? 0 : static_cast<std::size_t>(std::countl_zero(mask));
  auto bit_at = [bytes](std::size_t i) -> unsigned { return unsigned{bytes[i >> 3]} >> (~i & 7) & 1u; };
  // The 57 or more bits from bit i on, first bit highest; eight bytes must
  // remain from i's byte on.
  auto window_at = [bytes](std::size_t i) -> std::uint64_t {
    std::uint64_t v;
    std::memcpy(&v, bytes + (i >> 3), sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v << (i & 7);
  };
  constexpr int WINDOW_BITS = 57;
  auto sync_out = [&]() {
    current = origin + (at >> 3);
    mask = static_cast<std::uint8_t>(0x80u >> (at & 7));
  };
  auto sync_in = [&]() {
    at = static_cast<std::size_t>(current - origin) * 8 + static_cast<std::size_t>(std::countl_zero(mask));
  };

  std::uint8_t* const base = buffer.get();
  std::uint8_t* const limit = base + buffer_size;
  std::uint8_t* o = base;
  std::uint64_t stop = unpacked_size;  // where the output is long enough, counted from base
  std::size_t untaken = 0;             // offset from base of the first byte the sink has not taken
  std::uint16_t path[NODE_COUNT];      // inner nodes of the last tree walk, root first

  // Positions are compared as counts in 64 bits: a table near 4 GiB reaches
  // beyond a 32-bit size_t.
  while (static_cast<std::uint64_t>(o - base) < stop) {
    if (limit - o < OutputWindow::ROOM) {
      sync_out();
      const auto held = static_cast<std::size_t>(o - base);  // above KEEP + BLOCK
      untaken += sink.take({reinterpret_cast<const std::byte*>(base + untaken), held - untaken}, false);
      if (untaken > held || held - untaken > DecodeSink::MAX_UNTAKEN)
        throw std::length_error("decode sink left too many bytes");
      const std::size_t dropped = held - OutputWindow::KEEP;
      std::memmove(base, base + dropped, OutputWindow::KEEP);
      untaken -= dropped;
      stop -= dropped;
      o = base + OutputWindow::KEEP;
    }

    // Walk from the root to a leaf: the top levels by the table, the rest
    // one bit per level. A walk passes each inner node at most once, so away
    // from the end no bit needs its test. The bits come from one 57-bit
    // window; a walk deeper than that (a tree whose root weight stays below
    // 16384 is never that deep) is walked again bit by bit.
    int s = 0;
    if (bit_count - at >= NODE_COUNT) {
      int depth = 0;
      int n = ROOT;
      int c = d.child[ROOT];
      std::uint64_t w = window_at(at);
      if (d.top_stale && ++d.plain_walks == LzhufDecoder::TOP_REFRESH) d.build_top();
      if (!d.top_stale) {
        const LzhufDecoder::TopEntry& e = d.top[w >> (64 - LzhufDecoder::TOP_BITS)];
        std::memcpy(path, e.path, sizeof e.path);
        depth = e.depth;
        n = e.node;
        c = d.child[n];
        w <<= depth;
      }
      while (c < NODE_COUNT) {
        path[depth++] = static_cast<std::uint16_t>(n);
        n = c + static_cast<int>(w >> 63);
        c = d.child[n];
        w <<= 1;
      }
      if (depth > WINDOW_BITS) [[unlikely]] {
        depth = 0;
        n = ROOT;
        c = d.child[ROOT];
        for (std::size_t b = at; c < NODE_COUNT;) {
          path[depth++] = static_cast<std::uint16_t>(n);
          n = c + static_cast<int>(bit_at(b++));
          c = d.child[n];
        }
      }
      at += static_cast<std::size_t>(depth);
      s = c - NODE_COUNT;

      // Count the symbol. Without a rebuild, the leaf's ancestors are the
      // walk's path until the first exchange, so no parent link is chased.
      if (d.weight[ROOT] == REBUILD_WEIGHT) {
        d.update(s);
      } else {
        for (;;) {
          const std::int32_t k = ++d.weight[n];
          if (k > d.weight[n + 1]) {
            d.climb(d.parent[d.exchange_up(n, k)]);
            break;
          }
          if (depth == 0) break;
          n = path[--depth];
        }
      }
    } else {
      sync_out();
      s = d.decode_symbol(*this);
      sync_in();
      d.update(s);
    }

    if (s < 256) {
      *o++ = static_cast<std::uint8_t>(s);
      continue;
    }

    // A position code is 9 to 14 bits: 8, then code_bits - 2 more, of which
    // the last 6 are the low bits. Away from the end, all are taken at once.
    unsigned position = 0;
    if (byte_count - (at >> 3) >= 8) {
      const std::uint64_t v = window_at(at);
      const auto head = static_cast<unsigned>(v >> 56);
      const unsigned used = POSITION.code_bits[head] + 6u;
      position = unsigned{POSITION.high[head]} << 6 | (static_cast<unsigned>(v >> (64 - used)) & 0x3Fu);
      at += used;
    } else {
      sync_out();
      position = d.decode_position(*this);
      sync_in();
    }
    const std::size_t distance = position + 1;
    const int length = s - (256 - MIN_MATCH);
    const auto held = static_cast<std::size_t>(o - base);

    // A match is copied whole, even past unpacked_size. Its source is the last
    // 4096 bytes produced, all in the buffer once it has been moved (KEEP
    // stay); before 4096 exist, the ring's start content.
    if (distance <= held) {
      const std::uint8_t* from = o - distance;
      if (distance >= 8) {
        for (int k = 0; k < length; k += 8) std::memcpy(o + k, from + k, 8);
      } else {
        for (int k = 0; k < length; ++k) o[k] = from[k];
      }
    } else {
      for (int k = 0; k < length; ++k) {
        const auto back = static_cast<std::ptrdiff_t>(held) + k - static_cast<std::ptrdiff_t>(distance);
        o[k] =
            back >= 0 ? base[back] : d.ring[static_cast<std::size_t>(RING_SIZE - MAX_MATCH + back) & (RING_SIZE - 1)];
      }
    }
    o += length;
  }
  // The reader stands where the walk stopped on every way out: read_bit
  // keeps it, and the other ways out come after sync_out.
  sync_out();
  sink.take({reinterpret_cast<const std::byte*>(base + untaken), static_cast<std::size_t>(o - base) - untaken}, true);
}

}  // namespace quarvel
