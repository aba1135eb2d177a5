// Generator and unscrambler: fixed generator output from a known state, and the
// fixture's own scrambler undone by the library's unscrambler for both variants.
#include <gtest/gtest.h>

#include <string>

#include "archive/table_unscrambler.h"
#include "tests/archive/test_util.h"

namespace quarvel::test {
namespace {

using test::PrintTo;

TEST(Lcg, FourStepsFromZero) {
  std::uint32_t state = 0;
  EXPECT_EQ(lcg_next(state), 0x00);
  EXPECT_EQ(lcg_next(state), 0x08);
  EXPECT_EQ(state, 0x08088406u);
  EXPECT_EQ(lcg_next(state), 0xDC);
  EXPECT_EQ(lcg_next(state), 0x33);
}

struct ScrambleCase {
  const char* name;
  ScrambleVariant variant;
  std::size_t length;
};

class Unscramble : public testing::TestWithParam<ScrambleCase> {};

Bytes sample(std::size_t length) {
  Bytes out(length);
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<std::byte>((i * 7 + i / 256) & 0xFF);
  return out;
}

TEST_P(Unscramble, UndoesScramble) {
  const Bytes plain = sample(GetParam().length);
  Bytes payload = plain;
  fixture::scramble(payload, GetParam().variant);
  if (!plain.empty()) {
    EXPECT_NE(payload, plain);
  }
  unscramble(payload, GetParam().variant);
  EXPECT_EQ(payload, plain);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, Unscramble,
    testing::Values(ScrambleCase{"AEmpty", ScrambleVariant::ScrambledA, 0},
                    ScrambleCase{"AOneByte", ScrambleVariant::ScrambledA, 1},
                    ScrambleCase{"AEveryValueManyTimes", ScrambleVariant::ScrambledA, 70000},
                    ScrambleCase{"BEmpty", ScrambleVariant::ScrambledB, 0},
                    ScrambleCase{"BOneByte", ScrambleVariant::ScrambledB, 1},
                    ScrambleCase{"BEveryValueManyTimes", ScrambleVariant::ScrambledB, 70000}),
    case_name<ScrambleCase>);

TEST(Unscramble, VariantsUseDifferentSubstitutions) {
  Bytes a = sample(4096);
  Bytes b = a;
  fixture::scramble(a, ScrambleVariant::ScrambledA);
  fixture::scramble(b, ScrambleVariant::ScrambledB);
  EXPECT_NE(a, b);
  const Bytes scrambled_a = a;
  unscramble(a, ScrambleVariant::ScrambledB);  // wrong variant: other bytes, no failure
  EXPECT_NE(a, sample(4096));
  EXPECT_NE(a, scrambled_a);
}

TEST(Unscramble, EveryByteValueAtEveryPositionRestores) {
  // All 256 values at each key-stream position of the first 256: the inverse
  // table has to be complete, not just right for the values in ordinary text.
  for (const ScrambleVariant v : {ScrambleVariant::ScrambledA, ScrambleVariant::ScrambledB}) {
    for (unsigned value = 0; value < 256; ++value) {
      const Bytes plain(256, static_cast<std::byte>(value));
      Bytes payload = plain;
      fixture::scramble(payload, v);
      unscramble(payload, v);
      ASSERT_EQ(payload, plain) << "value " << value;
    }
  }
}

}  // namespace
}  // namespace quarvel::test
