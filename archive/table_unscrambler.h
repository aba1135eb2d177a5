// Undoes the keyed byte substitution over a scrambled table chunk: each stored
// byte is permutation[plain] XOR key, with permutation and key stream drawn from
// one linear congruential generator started at the variant's fixed seeds.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quarvel {

// Numbered as the format numbers them; the trial order is a separate list.
enum class ScrambleVariant : std::uint8_t { ScrambledA = 0, ScrambledB = 1, Plain = 2 };

inline constexpr std::array<ScrambleVariant, 3> TRIAL_ORDER = {
    ScrambleVariant::ScrambledA, ScrambleVariant::Plain, ScrambleVariant::ScrambledB};

// The one spelling of each variant, for tests, benchmarks and seed files.
constexpr const char* variant_name(ScrambleVariant variant) noexcept {
  switch (variant) {
    case ScrambleVariant::ScrambledA: return "ScrambledA";
    case ScrambleVariant::ScrambledB: return "ScrambledB";
    case ScrambleVariant::Plain: return "Plain";
  }
  return "?";
}

struct ScrambleParams {
  std::uint32_t permutation_seed;
  std::uint32_t swap_count;
  std::uint32_t keystream_seed;
};

// Parameters of ScrambledA or ScrambledB (never asked for Plain).
ScrambleParams scramble_params(ScrambleVariant variant) noexcept;

// One generator step: state = state * 134775813 + 1 (mod 2^32); yields state >> 24.
inline std::uint8_t lcg_next(std::uint32_t& state) noexcept {
  state = state * 134775813u + 1u;
  return static_cast<std::uint8_t>(state >> 24);
}

// The substitution a variant's scrambler applies before the key XOR.
std::array<std::uint8_t, 256> make_permutation(const ScrambleParams& params) noexcept;

// In place over the whole table-chunk payload, unpacked_size included.
void unscramble(std::span<std::byte> payload, ScrambleVariant variant) noexcept;

}  // namespace quarvel
