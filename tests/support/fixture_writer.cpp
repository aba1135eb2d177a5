// Fixture writer: the inverse of every reading step, written from the format's
// description rather than from the reader, so that a mistake shared by both is
// unlikely. Trusts only liblzo2 (entry compression) and the seed configuration
// (scramble_params); the LZHUF coder and the scrambler are its own.
#include "tests/support/fixture_writer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include <lzo/lzo1x.h>

namespace quarvel::fixture {
namespace {

std::uint8_t u8(std::byte b) noexcept { return std::to_integer<std::uint8_t>(b); }

// ---------------------------------------------------------------------------
// LZHUF encoder.

constexpr int WINDOW = 4096;
// Match lengths run from SHORTEST to LONGEST, so a match of length L becomes symbol 256 + L - 3:
// length 3 gives 256 and length 60 gives 313, the last of the SYMBOLS.
constexpr int LONGEST = 60;
constexpr int SHORTEST = 3;
constexpr int SYMBOLS = 256 + LONGEST - SHORTEST + 1;  // 314
// A child_ value of NODES + s or more marks a leaf holding symbol s, which is why parent_ is sized
// NODES + SYMBOLS.
constexpr int NODES = 2 * SYMBOLS - 1;                  // 627, also the leaf mark
constexpr int TOP = NODES - 1;                          // root position

// MSB-first bit sink; the last byte is padded with zero bits.
class BitSink {
 public:
  // Writes the low count bits of value, highest first; put(0b101, 3) on an empty sink yields the
  // byte 0xA0.
  void put(unsigned value, int count) {
    for (int i = count - 1; i >= 0; --i) put_bit((value >> i) & 1u);
  }
  void put_bit(unsigned bit) {
    // fill_ counts the bits already used in the last byte; at zero a fresh zero byte is started,
    // so bits never written stay zero.
    if (fill_ == 0) out_.push_back(std::byte{0});
    if (bit != 0) out_.back() |= static_cast<std::byte>(0x80u >> fill_);
    fill_ = (fill_ + 1) % 8;
  }
  Bytes take() { return std::move(out_); }

 private:
  Bytes out_;
  int fill_ = 0;
};

// The adaptive tree, kept exactly as the reader keeps it: node positions sorted
// by weight, a node's two children at child[n] and child[n] + 1.
class AdaptiveTree {
 public:
  // Leaves start at positions 0..313 with weight 1; internal node j joins positions 2(j-314) and
  // 2(j-314)+1, so node 314 joins 0 and 1 and the root at 626 ends with weight 314.
  explicit AdaptiveTree(std::int32_t rebuild_weight) : rebuild_weight_(rebuild_weight) {
    for (int s = 0; s < SYMBOLS; ++s) {
      weight_[s] = 1;
      child_[s] = NODES + s;
      parent_[NODES + s] = s;
    }
    for (int j = SYMBOLS; j < NODES; ++j) {
      const int first = 2 * (j - SYMBOLS);
      weight_[j] = weight_[first] + weight_[first + 1];
      child_[j] = first;
      parent_[first] = j;
      parent_[first + 1] = j;
    }
    // A sentinel weight just past the root, which count's forward scan relies on; the root's
    // parent entry is never followed because walks stop at TOP.
    weight_[NODES] = 0xFFFF;
    parent_[TOP] = 0;
  }

  // Appends the code of symbol s, root first, then counts s.
  void code(int s, BitSink& sink) {
    unsigned path[NODES] = {};
    int length = 0;
    // Walks from the symbol's leaf up to the root, recording at each node whether it is the first
    // (0) or second (1) child of its parent; the bits are then sent in reverse so the root's
    // branch comes first.
    for (int n = parent_[NODES + s]; n != TOP; n = parent_[n]) {
      const int first_sibling = child_[parent_[n]];
      path[length++] = static_cast<unsigned>(n - first_sibling);
    }
    while (length > 0) sink.put_bit(path[--length]);
    // The code is emitted before the weights change, so it uses the tree as it stood before this
    // symbol.
    count(s);
  }

 private:
  // Restores parent links for the node now at position: both children when it is internal, only
  // the leaf's entry when child_ marks a leaf.
  void relink(int position) {
    const int c = child_[position];
    parent_[c] = position;
    if (c < NODES) parent_[c + 1] = position;
  }

  void count(int s) {
    // Checked before the increment, so the halving works on the weights as they stood after the
    // previous symbol.
    if (weight_[TOP] == rebuild_weight_) rebuild();
    int n = parent_[NODES + s];
    for (;;) {
      const std::int32_t k = ++weight_[n];
      // The increment may break the sorted order, so the node trades places with the last position
      // still lighter than k: weights 3,3,3,4 with the first raised to 4 swap it with the third.
      // Only weights and child_ entries move, so whole subtrees travel with them.
      if (k > weight_[n + 1]) {
        int l = n + 1;
        while (weight_[l + 1] < k) ++l;  // weight_[NODES] stops the scan
        weight_[n] = weight_[l];
        weight_[l] = k;
        std::swap(child_[n], child_[l]);
        relink(n);
        relink(l);
        // Climbing resumes from the new position so that the node's new parent receives the
        // increment.
        n = l;
      }
      if (n == TOP) break;
      n = parent_[n];
    }
  }

  void rebuild() {
    std::int32_t leaf_weight[SYMBOLS] = {};
    std::int32_t leaf_child[SYMBOLS] = {};
    int leaves = 0;
    for (int n = 0; n < NODES; ++n) {
      if (child_[n] >= NODES) {
        // Each leaf weight is halved rounding up, so 5 becomes 3 and 1 stays 1, and no weight
        // drops to zero.
        leaf_weight[leaves] = (weight_[n] + 1) / 2;
        leaf_child[leaves] = child_[n];
        ++leaves;
      }
    }
    // Leaves are packed into positions 0..313 in their old order, which was sorted, so they stay
    // sorted.
    for (int n = 0; n < SYMBOLS; ++n) {
      weight_[n] = leaf_weight[n];
      child_[n] = leaf_child[n];
    }
    for (int j = SYMBOLS; j < NODES; ++j) {
      const int first = 2 * (j - SYMBOLS);
      const std::int32_t sum = weight_[first] + weight_[first + 1];
      // Insert above every node of weight <= sum, keeping positions sorted.
      int at = j;
      // Node j sums whatever nodes now sit at first and first + 1, then shifts heavier nodes up so
      // that it lands above all nodes of equal weight: a sum of 4 after weights 3, 5, 6 goes right
      // after the 3.
      while (weight_[at - 1] > sum) {
        weight_[at] = weight_[at - 1];
        child_[at] = child_[at - 1];
        --at;
      }
      weight_[at] = sum;
      child_[at] = first;
    }
    // All parents are rebuilt at once because the shifts above moved child_ entries without
    // touching parent_.
    for (int n = 0; n < NODES; ++n) relink(n);
  }

  std::int32_t rebuild_weight_;
  std::int32_t weight_[NODES + 1] = {};
  std::int32_t child_[NODES] = {};
  std::int32_t parent_[NODES + SYMBOLS] = {};
};

// Prefix code of a position's upper six bits: canonical code over the lengths
// 3 (one value), 4 (3), 5 (8), 6 (12), 7 (24) and 8 (16).
struct PositionCode {
  // Indexed by a position's upper six bits: bits holds the code right-aligned and length its bit
  // count.
  std::array<unsigned, 64> bits{};
  std::array<unsigned, 64> length{};
};

// Codes are handed out in increasing order, shifted left by one each time the length grows: length
// 3 gets 000, length 4 starts at 0010, length 5 at 01010, length 6 at 100100, and the 64 codes end
// at 11111111.
constexpr PositionCode make_position_code() {
  PositionCode pc;
  constexpr std::array<std::pair<unsigned, unsigned>, 6> groups = {
      {{1, 3}, {3, 4}, {8, 5}, {12, 6}, {24, 7}, {16, 8}}};
  unsigned code = 0;
  unsigned length = 3;
  std::size_t high = 0;
  for (const auto& [values, group_length] : groups) {
    code <<= group_length - length;
    length = group_length;
    for (unsigned v = 0; v < values; ++v, ++high) {
      pc.bits[high] = code++;
      pc.length[high] = length;
    }
  }
  return pc;
}

// constexpr: tests build archives during static initialisation.
constexpr PositionCode POSITION_CODE = make_position_code();
static_assert(POSITION_CODE.bits[1] == 0b0010 && POSITION_CODE.bits[4] == 0b01010 &&
              POSITION_CODE.bits[63] == 0xFF && POSITION_CODE.length[47] == 7);

// p is a distance minus one, 0..4095; p = 99 gives high 1, written as 0010, then the low six bits
// 100011.
void put_position(unsigned p, BitSink& sink) {
  const std::size_t high = p >> 6;
  sink.put(POSITION_CODE.bits[high], static_cast<int>(POSITION_CODE.length[high]));
  sink.put(p & 0x3Fu, 6);
}

// Greedy longest match over the decoder's window. `history` holds the window
// the decoder starts with (oldest byte first) followed by the input, so input
// byte i sits at WINDOW + i and a match at distance d reads history[v - d].
class MatchFinder {
 public:
  // Only a reference to history is kept, so history must outlive the finder; head_ maps a
  // three-byte hash to the newest inserted position and chain_ links each position to the previous
  // one with that hash, indexed modulo WINDOW.
  explicit MatchFinder(const std::vector<std::uint8_t>& history)
      : history_(history), head_(HASH_SIZE, -1), chain_(WINDOW, -1) {}

  // Longest match for position v (distance 1..WINDOW, overlap allowed), at
  // most `limit` bytes long; positions before v must have been inserted.
  std::pair<int, int> longest(std::size_t v, int limit) const {
    int best_length = 0;
    int best_distance = 0;
    // With limit at least 3, v + 2 lies inside history, so hash(v) stays in bounds.
    if (limit < SHORTEST) return {0, 0};
    int candidate = head_[hash(v)];
    for (int steps = 0; candidate >= 0 && steps < MAX_CHAIN; ++steps) {
      const auto c = static_cast<std::size_t>(candidate);
      // Candidates come newest first, so once one is more than WINDOW back every later one is too;
      // a distance of exactly WINDOW is still accepted.
      if (v - c > static_cast<std::size_t>(WINDOW)) break;
      int length = 0;
      // The comparison may run into v's own bytes, which gives overlapping matches such as
      // distance 1 repeating one byte.
      while (length < limit && history_[c + static_cast<std::size_t>(length)] ==
                                   history_[v + static_cast<std::size_t>(length)])
        ++length;
      if (length > best_length) {
        best_length = length;
        best_distance = static_cast<int>(v - c);
        // No match can be longer than limit, so the search stops here.
        if (length == limit) break;
      }
      // chain_ has only WINDOW slots, so a slot may since hold a newer position; a link that does
      // not point backwards is stale and ends the chain.
      const int next = chain_[c % WINDOW];
      if (next >= candidate) break;  // slot reused by a newer position
      candidate = next;
    }
    return {best_length, best_distance};
  }

  void insert(std::size_t v) {
    // Hashing needs three bytes, so the last two positions of history are never inserted; no match
    // of three bytes could start there anyway.
    if (v + 2 >= history_.size()) return;
    const std::size_t h = hash(v);
    chain_[v % WINDOW] = head_[h];
    head_[h] = static_cast<int>(v);
  }

 private:
  // hash keeps the top 15 bits of a 32-bit product, matching HASH_SIZE; MAX_CHAIN caps the
  // candidates tried per position, so a longer match further down a chain can be missed.
  static constexpr std::size_t HASH_SIZE = 1u << 15;
  static constexpr int MAX_CHAIN = 48;

  std::size_t hash(std::size_t v) const {
    const std::uint32_t x = static_cast<std::uint32_t>(history_[v]) << 16 |
                            static_cast<std::uint32_t>(history_[v + 1]) << 8 | history_[v + 2];
    return (x * 2654435761u) >> 17;
  }

  const std::vector<std::uint8_t>& history_;
  std::vector<int> head_;
  std::vector<int> chain_;
};

// ---------------------------------------------------------------------------
// Scrambler.

std::uint8_t step(std::uint32_t& state) {
  // A 32-bit linear congruential step, with unsigned wraparound as the modulus; bits 24..31 of the
  // new state are returned.
  state = state * 134775813u + 1u;
  return static_cast<std::uint8_t>(state >> 24);
}

// Small deterministic generator for names and contents (not a format detail).
class Rng {
 public:
  // next is a 32-bit xorshift, so each seed gives one fixed sequence.
  explicit Rng(std::uint32_t seed) : state_(seed * 2654435761u + 0x9E3779B9u) {}
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // Plain modulo reduction; n must be nonzero.
  std::size_t below(std::size_t n) { return next() % n; }

 private:
  std::uint32_t state_;
};

// 32-bit FNV-1a; empty input returns the starting value unchanged.
std::uint32_t fnv1a(std::span<const std::byte> bytes) {
  std::uint32_t h = 2166136261u;
  for (const std::byte b : bytes) h = (h ^ u8(b)) * 16777619u;
  return h;
}

}  // namespace

// memcpy runs only for non-empty text, since data() of an empty view may be null.
Bytes bytes_of(std::string_view text) {
  Bytes out(text.size());
  if (!text.empty()) std::memcpy(out.data(), text.data(), text.size());
  return out;
}

// Little-endian, low byte first: 0x1234 is written as 34 12.
void put_u16le(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::byte>(value & 0xFF));
  out.push_back(static_cast<std::byte>(value >> 8));
}

void put_u32le(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::byte>((value >> shift) & 0xFF));
}

// Each record is written as a u16 entry length, then real size, compressed size and checksum as
// u32, then the name bytes with no terminator or length prefix, then the u32 offset.
Bytes encode_records(std::span<const Record> records) {
  Bytes out;
  for (const Record& r : records) {
    // Unless the record sets one, the entry length is the name size plus 16.
    put_u16le(out, r.entry_length.value_or(static_cast<std::uint16_t>(r.name.size() + 16)));
    put_u32le(out, r.real_size);
    put_u32le(out, r.compressed_size);
    put_u32le(out, r.checksum);
    const Bytes name = bytes_of(r.name);
    out.insert(out.end(), name.begin(), name.end());
    put_u32le(out, r.offset);
  }
  return out;
}

Bytes lzhuf_encode(std::span<const std::byte> plain, const LzhufOptions& options) {
  // The decoder's window before the first byte: 60 zero bytes (ring 4036..4095)
  // are the oldest, then 4036 spaces (ring 0..4035) the newest.
  std::vector<std::uint8_t> history(static_cast<std::size_t>(WINDOW) + plain.size());
  // Every window position is inserted below, so early input can match the preset bytes, for
  // example a leading run of spaces coded as a match.
  std::fill_n(history.begin(), LONGEST, std::uint8_t{0});
  std::fill(history.begin() + LONGEST, history.begin() + WINDOW, std::uint8_t{' '});
  std::transform(plain.begin(), plain.end(), history.begin() + WINDOW, u8);

  MatchFinder finder(history);
  for (std::size_t v = 0; v < static_cast<std::size_t>(WINDOW); ++v) finder.insert(v);

  AdaptiveTree tree(options.rebuild_weight);
  BitSink sink;
  // v indexes history, so input byte i is history[WINDOW + i].
  std::size_t v = WINDOW;
  while (v < history.size()) {
    // Matches never run past the input: with 5 bytes left limit is 5, and with 2 left longest
    // returns no match.
    const int limit = static_cast<int>(std::min<std::size_t>(LONGEST, history.size() - v));
    const auto [length, distance] = options.matches ? finder.longest(v, limit) : std::pair{0, 0};
    int advance = 1;
    if (length >= SHORTEST) {
      tree.code(256 + length - SHORTEST, sink);
      // Distances 1..4096 are sent as 0..4095.
      put_position(static_cast<unsigned>(distance - 1), sink);
      advance = length;
    } else {
      tree.code(history[v], sink);
    }
    // Every consumed position is inserted, including those inside a match, so later searches can
    // reach them.
    for (int k = 0; k < advance; ++k) finder.insert(v++);
  }
  return sink.take();
}

// Emits the unit as literals, then length-60 matches at distance unit.size(), each copying the
// bytes just before it so the unit repeats; made rises by 60 per match, so a unit of 4 with size
// 100 takes two matches and decodes to 124 bytes.
Bytes lzhuf_repeat(std::span<const std::byte> unit, std::uint64_t size) {
  // A match distance is at most WINDOW, so the unit has to fit in the window.
  if (unit.empty() || unit.size() > static_cast<std::size_t>(WINDOW)) throw std::invalid_argument("unit of 1 to 4096 bytes");
  AdaptiveTree tree(16384);
  BitSink sink;
  for (const std::byte b : unit) tree.code(u8(b), sink);
  for (std::uint64_t made = unit.size(); made < size; made += LONGEST) {
    tree.code(256 + LONGEST - SHORTEST, sink);
    put_position(static_cast<unsigned>(unit.size() - 1), sink);
  }
  return sink.take();
}

void scramble(std::span<std::byte> payload, ScrambleVariant variant) {
  const ScrambleParams params = scramble_params(variant);
  std::array<std::uint8_t, 256> permutation{};
  for (std::size_t i = 0; i < permutation.size(); ++i) permutation[i] = static_cast<std::uint8_t>(i);
  std::uint32_t state = params.permutation_seed;
  // The permutation starts as the identity and takes swap_count swaps drawn from the
  // permutation_seed stream; b is redrawn until it differs from a, so each swap moves two entries.
  for (std::uint32_t n = 0; n < params.swap_count; ++n) {
    const std::uint8_t a = step(state);
    std::uint8_t b = step(state);
    while (b == a) b = step(state);
    std::swap(permutation[a], permutation[b]);
  }
  // The keystream restarts from its own seed, so it does not depend on how many draws the swaps
  // used; each payload byte is substituted and then XORed with the next key byte.
  state = params.keystream_seed;
  for (std::byte& b : payload) {
    const std::uint8_t key = step(state);
    b = static_cast<std::byte>(permutation[u8(b)] ^ key);
  }
}

Bytes table_payload(std::span<const std::byte> records_bytes, ScrambleVariant variant) {
  Bytes out;
  // The prefix holds the uncompressed record length; scrambling covers both the prefix and the
  // stream, and the stream uses default LzhufOptions.
  put_u32le(out, static_cast<std::uint32_t>(records_bytes.size()));
  const Bytes stream = lzhuf_encode(records_bytes);
  out.insert(out.end(), stream.begin(), stream.end());
  if (variant != ScrambleVariant::Plain) scramble(out, variant);
  return out;
}

// Builds by hand an LZO1X stream that decodes to real_size zero bytes: one literal zero, then a
// single match one byte back that copies the remaining real_size - 1.
Bytes lzo_zeros_stream(std::uint64_t real_size) {
  if (real_size < 36) throw std::invalid_argument("lzo_zeros_stream: at least 36 bytes");
  Bytes stream = {std::byte{17 + 1}, std::byte{0}};  // a first run of one literal
  // One match one byte back of real_size - 1 bytes: 2 + 31 + its extension.
  const std::uint64_t extension = real_size - 1 - 2 - 31;
  // The extension is split into zero bytes worth 255 each and a final byte of 1..255: 255 gives no
  // zero bytes and 255, 256 gives one zero byte and 1, and real_size 36 gives extension 2.
  const std::uint64_t zeros = (extension - 1) / 255;  // each zero byte adds 255
  stream.push_back(std::byte{32});
  stream.insert(stream.end(), static_cast<std::size_t>(zeros), std::byte{0});
  stream.push_back(static_cast<std::byte>(extension - zeros * 255));
  // The match's distance field (one back, no literals after it), then the end marker.
  stream.insert(stream.end(), {std::byte{0}, std::byte{0}, std::byte{17}, std::byte{0}, std::byte{0}});
  return stream;
}

Bytes lzo_compress(std::span<const std::byte> plain) {
  // lzo_init runs once, on the first call, and its result is reused by later calls.
  static const int init = lzo_init();
  if (init != LZO_E_OK) throw std::runtime_error("lzo_init failed");
  std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
  // Leaves room for the growth lzo1x_1 can produce on input that does not compress; the buffer is
  // trimmed to out_size afterwards.
  Bytes out(plain.size() + plain.size() / 16 + 64 + 3);
  lzo_uint out_size = 0;
  const int rc = lzo1x_1_compress(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                                  reinterpret_cast<unsigned char*>(out.data()), &out_size, work.data());
  if (rc != LZO_E_OK) throw std::runtime_error("lzo1x_1_compress failed");
  out.resize(out_size);
  return out;
}

ChunkWriter& ChunkWriter::chunk(std::uint32_t chunk_id, std::span<const std::byte> payload) {
  header(chunk_id, static_cast<std::uint32_t>(payload.size()));
  return raw(payload);
}

// A chunk header is the id then the size, each u32 little-endian; a header with size 0 alone forms
// an empty chunk.
ChunkWriter& ChunkWriter::header(std::uint32_t chunk_id, std::uint32_t chunk_size) {
  put_u32le(bytes_, chunk_id);
  put_u32le(bytes_, chunk_size);
  return *this;
}

ChunkWriter& ChunkWriter::raw(std::span<const std::byte> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

BuiltArchive build_archive(std::span<const Entry> entries, const ArchiveOptions& options) {
  constexpr std::uint32_t DATA_CHUNK_ID = 2;
  constexpr std::uint32_t FILLER_CHUNK_ID = 3;
  ChunkWriter writer;
  // Each filler chunk is an 8-byte header that pushes the data chunk further into the file.
  for (std::size_t i = 0; i < options.leading_chunks; ++i) writer.header(FILLER_CHUNK_ID, 0);

  // Adding 8 skips the data chunk's own header, so record offsets are absolute file positions: two
  // leading chunks give data_start 24.
  const std::size_t data_start = writer.size() + 8;
  Bytes data;
  BuiltArchive built;
  for (const Entry& e : entries) {
    // Size and checksum in the record describe the stored bytes, while real_size keeps the
    // original length.
    const Bytes stored = e.compress ? lzo_compress(e.data) : e.data;
    std::size_t at = data_start + data.size();
    // An explicit offset pads the gap with zero bytes; an offset equal to at adds nothing, and an
    // earlier one throws.
    if (e.offset) {
      if (*e.offset < at) throw std::invalid_argument("entry offset lies before data already written");
      at = *e.offset;
      data.resize(at - data_start);
    }
    data.insert(data.end(), stored.begin(), stored.end());
    built.records.push_back(Record{e.name, static_cast<std::uint32_t>(e.data.size()),
                                   static_cast<std::uint32_t>(stored.size()), fnv1a(stored),
                                   static_cast<std::uint32_t>(at), std::nullopt});
  }
  writer.chunk(DATA_CHUNK_ID, data);
  // The table chunk follows the data chunk, under the id given in options.
  writer.chunk(options.table_chunk_id, table_payload(encode_records(built.records), options.variant));
  built.bytes = writer.bytes();
  return built;
}

std::vector<std::string> asset_names(std::size_t count, std::uint32_t seed) {
  struct Folder {
    const char* top;
    std::array<const char*, 5> subs;
    std::array<const char*, 8> stems;
    std::array<const char*, 2> extensions;
  };
  static const std::array<Folder, 6> folders = {{
      {"textures", {"terrain", "characters", "props", "sky", "effects"},
       {"grass", "rock", "dirt", "Sand", "bark", "leaf", "wall", "Water"}, {".dds", ".tga"}},
      {"sounds", {"ui", "ambient", "weapons", "footsteps", "voice"},
       {"click", "hover", "wind", "Rain", "swing", "hit", "step", "shout"}, {".wav", ".ogg"}},
      {"models", {"props", "characters", "buildings", "Vehicles", "weapons"},
       {"barrel", "crate", "door", "fence", "sword", "cart", "tower", "Lamp"}, {".nif", ".kf"}},
      {"scripts", {"quests", "ai", "ui", "events", "spells"},
       {"intro", "guard", "merchant", "trap", "fireball", "menu", "Dialog", "ending"}, {".lua", ".txt"}},
      {"maps", {"world", "dungeons", "towns", "caves", "arena"},
       {"cell", "region", "Layout", "navmesh", "spawn", "light", "path", "zone"}, {".map", ".dat"}},
      {"Interface", {"fonts", "icons", "menus", "hud", "cursors"},
       {"button", "frame", "icon", "panel", "slider", "Tooltip", "bar", "glyph"}, {".xml", ".png"}},
  }};
  Rng rng(seed);
  // The counter is keyed on the ASCII-lower-cased path, so names stay distinct even when compared
  // without case; each repeat of a path takes the next number.
  std::map<std::string, unsigned> used;  // lower-cased stem path -> next number
  std::vector<std::string> names;
  names.reserve(count);
  while (names.size() < count) {
    const Folder& f = folders[rng.below(folders.size())];
    const std::string stem_path = std::string(f.top) + '\\' + f.subs[rng.below(f.subs.size())] + '\\' +
                                  f.stems[rng.below(f.stems.size())];
    std::string key;
    for (const char c : stem_path) key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    const unsigned number = used[key]++;
    char digits[16];
    // Numbers get at least two digits, so 0 becomes _00 and 123 becomes _123; the number's parity
    // picks the extension, so the first name of a path takes the first one.
    std::snprintf(digits, sizeof digits, "_%02u", number);
    names.push_back(stem_path + digits + f.extensions[number % 2]);
  }
  return names;
}

Bytes asset_data(std::size_t size, std::uint32_t seed) {
  static const std::array<std::string_view, 8> words = {
      "vertex ", "normal ", "0.000000 ", "1.000000 ", "texture=", "\r\n", "struct ", "{ }"};
  Rng rng(seed);
  Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    // About one piece in four is a random byte and the rest are words; the final resize cuts off
    // any part of the last word beyond size.
    if (rng.below(4) == 0) {
      out.push_back(static_cast<std::byte>(rng.next() & 0xFF));
    } else {
      const std::string_view w = words[rng.below(words.size())];
      for (const char c : w) out.push_back(static_cast<std::byte>(c));
    }
  }
  out.resize(size);
  return out;
}

void write_file(const std::filesystem::path& path, std::span<const std::byte> bytes) {
  std::ofstream out(path, std::ios::out | std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Checking after close catches a failed open, write or flush alike.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  Bytes out;
  // Binary mode, copied byte by byte up to the end of the stream.
  for (std::istreambuf_iterator<char> it(in), end; it != end; ++it) out.push_back(static_cast<std::byte>(*it));
  return out;
}

}  // namespace quarvel::fixture
