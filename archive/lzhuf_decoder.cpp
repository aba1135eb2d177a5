// LZHUF decoder. All state is fixed-size and lives in the call; the only
// allocation is the growth of the caller's output vector. Tree walks always end
// at a leaf and ring indices are masked, so damaged input yields wrong bytes or
// FormatError(bitstack), never an access outside the state.
#include "archive/lzhuf_decoder.h"

#include <array>
#include <cstring>

#include "archive/format_error.h"

namespace quarvel {
namespace {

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

}  // namespace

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
  weight[NODE_COUNT] = STOP_WEIGHT;
  parent[ROOT] = 0;
  std::memset(ring, ' ', RING_SIZE - MAX_MATCH);
  std::memset(ring + RING_SIZE - MAX_MATCH, 0, MAX_MATCH);
  ring_pos = RING_SIZE - MAX_MATCH;
}

int LzhufDecoder::decode_symbol(BitStack& bits) {
  int n = child[ROOT];
  while (n < NODE_COUNT) n = child[n + static_cast<int>(bits.read_bit())];
  return n - NODE_COUNT;
}

void LzhufDecoder::rebuild() noexcept {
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

void LzhufDecoder::update(int symbol) noexcept {
  if (weight[ROOT] == REBUILD_WEIGHT) rebuild();
  int n = parent[NODE_COUNT + symbol];
  do {
    const std::int32_t k = ++weight[n];
    if (k > weight[n + 1]) {
      // Move the node above every lighter one; STOP_WEIGHT ends the scan.
      int l = n + 1;
      while (k > weight[++l]) {
      }
      --l;
      weight[n] = weight[l];
      weight[l] = k;
      const int a = child[n];
      const int b = child[l];
      child[l] = a;
      parent[a] = l;
      if (a < NODE_COUNT) parent[a + 1] = l;
      child[n] = b;
      parent[b] = n;
      if (b < NODE_COUNT) parent[b + 1] = n;
      n = l;
    }
    n = parent[n];
  } while (n != 0);
}

unsigned LzhufDecoder::decode_position(BitStack& bits) {
  unsigned b = 0;
  for (int i = 0; i < 8; ++i) b = b << 1 | bits.read_bit();
  const unsigned high = POSITION.high[b];
  for (unsigned e = POSITION.code_bits[b] - 2u; e > 0; --e) b = b << 1 | bits.read_bit();
  return high << 6 | (b & 0x3F);
}

void BitStack::decode(std::uint32_t unpacked_size, std::vector<std::byte>& out) {
  if (unpacked_size == 0) return;
  // Fail at once what the full decode could only end with running out of bits.
  const auto bits_left = static_cast<std::uint64_t>(end - current) * 8;
  if (unpacked_size > bits_left * MAX_BYTES_PER_BIT) throw FormatError(Fault::bitstack);

  LzhufDecoder d;
  d.start();
  std::uint32_t r = d.ring_pos;
  while (out.size() < unpacked_size) {
    const int s = d.decode_symbol(*this);
    d.update(s);
    if (s < 256) {
      out.push_back(static_cast<std::byte>(s));
      d.ring[r] = static_cast<std::uint8_t>(s);
      r = (r + 1) & (RING_SIZE - 1);
    } else {
      const unsigned p = d.decode_position(*this);
      std::uint32_t source = (r - p - 1) & (RING_SIZE - 1);
      for (int k = s - 253; k > 0; --k) {
        const std::uint8_t x = d.ring[source];
        source = (source + 1) & (RING_SIZE - 1);
        out.push_back(static_cast<std::byte>(x));
        d.ring[r] = x;
        r = (r + 1) & (RING_SIZE - 1);
      }
    }
  }
  d.ring_pos = r;
}

}  // namespace quarvel
