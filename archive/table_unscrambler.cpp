// Table unscrambler: builds the permutation and its inverse on the stack for
// every call (nothing is cached between attempts), then one pass over the bytes.
#include "archive/table_unscrambler.h"

#include <utility>

#include "archive/scramble_seeds.h"

namespace quarvel {

// Only ScrambledB selects its own seeds; every other value, Plain included, falls through to
// ScrambledA's, so callers test for Plain before unscrambling, as check_table_head and
// decode_table_chunk do.
ScrambleParams scramble_params(ScrambleVariant variant) noexcept {
  if (variant == ScrambleVariant::ScrambledB)
    return {seeds::SCRAMBLED_B_PERMUTATION_SEED, seeds::SCRAMBLED_B_SWAP_COUNT,
            seeds::SCRAMBLED_B_KEYSTREAM_SEED};
  return {seeds::SCRAMBLED_A_PERMUTATION_SEED, seeds::SCRAMBLED_A_SWAP_COUNT,
          seeds::SCRAMBLED_A_KEYSTREAM_SEED};
}

// Starts from the identity and applies swap_count transpositions, each of two distinct indices
// drawn from the generator; redrawing b until it differs from a keeps every swap from being a
// no-op, and the table stays a permutation of 0..255.
std::array<std::uint8_t, 256> make_permutation(const ScrambleParams& params) noexcept {
  std::array<std::uint8_t, 256> permutation{};
  for (unsigned i = 0; i < 256; ++i) permutation[i] = static_cast<std::uint8_t>(i);
  std::uint32_t state = params.permutation_seed;
  for (std::uint32_t swap = 0; swap < params.swap_count; ++swap) {
    const std::uint8_t a = lcg_next(state);
    std::uint8_t b = lcg_next(state);
    while (b == a) b = lcg_next(state);
    std::swap(permutation[a], permutation[b]);
  }
  return permutation;
}

void unscramble(std::span<std::byte> payload, ScrambleVariant variant) noexcept {
  const ScrambleParams params = scramble_params(variant);
  const std::array<std::uint8_t, 256> permutation = make_permutation(params);
  std::array<std::byte, 256> inverse{};
  // Since stored = permutation[plain] ^ key, the inverse turns stored ^ key back into plain.
  for (unsigned i = 0; i < 256; ++i) inverse[permutation[i]] = static_cast<std::byte>(i);

  // The key stream restarts at the seed on every call, so key n always meets payload byte n; this
  // is why check_table_head's four-byte call agrees with the later call over the whole payload.
  std::uint32_t state = params.keystream_seed;
  for (std::byte& b : payload) {
    const std::uint8_t key = lcg_next(state);
    b = inverse[std::to_integer<std::uint8_t>(b) ^ key];
  }
}

}  // namespace quarvel
