// LZHUF: the decoder against fixed bit patterns worked out by hand from the
// starting tree and the position code, the encoder against the same patterns,
// round trips through both for streams long enough to rebuild the tree, and the
// decoder against the plain reference decoder on arbitrary bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/archive/test_util.h"
#include "tests/support/simple_lzhuf.h"

namespace quarvel::test {
namespace {

using test::PrintTo;

using fixture::lzhuf_encode;
using fixture::LzhufOptions;

// ---------------------------------------------------------------------------
// Decoder on literal streams.

struct DecodeCase {
  const char* name;
  Bytes stream;
  std::uint32_t unpacked_size;
  std::optional<Bytes> expected;  // nullopt: "bitstack out of range"
};

class LzhufDecodeLiteral : public testing::TestWithParam<DecodeCase> {};

TEST_P(LzhufDecodeLiteral, GivesExpectedBytesOrBitstackFault) {
  const DecodeCase& c = GetParam();
  Bytes out;
  const auto fault = fault_of([&] { out = lzhuf_decode(c.stream, c.unpacked_size); });
  if (c.expected) {
    EXPECT_EQ(fault, std::nullopt);
    EXPECT_EQ(out, *c.expected);
  } else {
    EXPECT_EQ(fault, Fault::bitstack);
  }
}

const Bytes SPACES3 = bytes({0x20, 0x20, 0x20});
const Bytes ZEROS3 = bytes({0x00, 0x00, 0x00});

INSTANTIATE_TEST_SUITE_P(
    Vectors, LzhufDecodeLiteral,
    testing::Values(
        // 1 1 0 0 0 1 1 0 0: symbol 0 in the starting tree; seven bits left over.
        DecodeCase{"Symbol0NineBits", bytes({0xC6, 0x00}), 1, bytes({0x00})},
        DecodeCase{"Symbol0CutAtNinthBit", bytes({0xC6}), 1, std::nullopt},
        // Symbol 256 (match of 3), position 0: reads back the bytes it writes.
        DecodeCase{"MatchPosition0Overlaps", bytes({0x8C, 0x00, 0x00}), 3, SPACES3},
        // Position 4095 starts at ring_pos itself, in the never-written zeros.
        DecodeCase{"MatchPosition4095", bytes({0x8C, 0xFF, 0xFC}), 3, ZEROS3},
        DecodeCase{"MatchNotCutAtUnpackedSize", bytes({0x8C, 0xFF, 0xFC}), 1, ZEROS3},
        DecodeCase{"EndsInsidePositionCode", bytes({0x8C, 0x00}), 3, std::nullopt},
        DecodeCase{"NothingWantedEmptyInput", Bytes{}, 0, Bytes{}},
        DecodeCase{"NothingWantedReadsNoBit", bytes({0xFF}), 0, Bytes{}},
        DecodeCase{"EmptyInputSizeOne", Bytes{}, 1, std::nullopt},
        // Eight 0 bits are symbol 116 ('t'): the code ends on the last input bit.
        DecodeCase{"CodeEndsOnLastBit", bytes({0x00}), 1, bytes({0x74})},
        DecodeCase{"LeftoverBytesIgnored", bytes({0xC6, 0x00, 0xFF, 0xFF}), 1, bytes({0x00})},
        DecodeCase{"SecondSymbolMissing", bytes({0xC6, 0x00}), 2, std::nullopt}),
    case_name<DecodeCase>);

TEST(LzhufDecode, UnpackedSizeZeroLeavesReaderAtStart) {
  const Bytes stream = bytes({0xC6, 0x00});
  BitStack bits(stream);
  Bytes out;
  bits.decode(0, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(bits.current, bits.begin);
  EXPECT_EQ(bits.mask, 0x80);
}

TEST(LzhufDecode, ReaderStopsBehindLastBitTaken) {
  const Bytes stream = bytes({0xC6, 0x00});
  BitStack bits(stream);
  Bytes out;
  bits.decode(1, out);
  EXPECT_EQ(bits.current, bits.begin + 1);  // nine bits: one whole byte and one bit
  EXPECT_EQ(bits.mask, 0x40);
}

// A table size near 4 GiB with enough input to pass the bytes-per-bit check:
// the decode either works towards it (stopped here by the watcher once output
// flows) or fails because the build cannot hold it. It never returns early
// with a short table, as sums wrapped in a 32-bit size_t made it.
TEST(LzhufDecode, TableSizeNear4GiBNeverEndsShort) {
  struct Stop {};
  struct StopAtFirstOutput final : DecodeWatcher {
    void produced(std::span<const std::byte>) override { throw Stop{}; }
  };
  const std::uint32_t unpacked_size = 0xFFFFFFFFu;
  const Bytes stream(unpacked_size / 48 + 1, std::byte{0});
  ASSERT_TRUE(lzhuf_output_reachable(stream.size(), unpacked_size));
  BitStack bits(stream);
  Bytes out;
  StopAtFirstOutput watcher;
  bool ended = false;
  try {
    bits.decode(unpacked_size, out, &watcher);
    ended = true;
  } catch (const Stop&) {
    EXPECT_FALSE(out.empty());
  } catch (const std::bad_alloc&) {
    EXPECT_TRUE(out.empty());
  }
  EXPECT_FALSE(ended) << "returned " << out.size() << " bytes";
}

// A stream far too short for its size fails as "bitstack out of range" in
// every build, before a 32-bit build weighs the size against what it can hold.
TEST(LzhufDecode, UnreachableSizeFailsAsBitstackInEveryBuild) {
  const Bytes stream(16, std::byte{0});
  BitStack bits(stream);
  Bytes out;
  EXPECT_EQ(fault_of([&] { bits.decode(0xFFFFFFFFu, out); }), Fault::bitstack);
}

// Into a sink: the same bytes as into a vector, handed over in pieces, what a
// sink leaves untaken coming again in front of the next piece; a sink that
// leaves more than the window keeps is refused.
struct SinkCase {
  const char* name;
  std::size_t leaves;  // bytes left untaken at each hand-over, when there are that many
  bool refused;
};

class LzhufSink : public testing::TestWithParam<SinkCase> {};

TEST_P(LzhufSink, GetsTheVectorsBytesOrIsRefused) {
  struct Collecting final : DecodeSink {
    std::size_t leaves = 0;
    Bytes got;
    int hand_overs = 0;
    std::size_t take(std::span<const std::byte> bytes, bool last) override {
      const std::size_t taken = last ? bytes.size() : bytes.size() - std::min(leaves, bytes.size());
      got.insert(got.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
      ++hand_overs;
      return taken;
    }
  };
  std::string text;
  for (const std::string& name : fixture::asset_names(8000, 3)) text += name;
  const Bytes plain = fixture::bytes_of(text);
  const Bytes stream = lzhuf_encode(plain);
  Collecting sink;
  sink.leaves = GetParam().leaves;
  BitStack bits(stream);
  if (GetParam().refused) {
    EXPECT_THROW(bits.decode(static_cast<std::uint32_t>(plain.size()), sink), std::length_error);
    return;
  }
  bits.decode(static_cast<std::uint32_t>(plain.size()), sink);
  EXPECT_GT(sink.hand_overs, 2);
  EXPECT_EQ(sink.got, lzhuf_decode(stream, static_cast<std::uint32_t>(plain.size())));
  EXPECT_EQ(sink.got, plain);
}

INSTANTIATE_TEST_SUITE_P(Sinks, LzhufSink,
                         testing::Values(SinkCase{"TakesAll", 0, false}, SinkCase{"LeavesSome", 259, false},
                                         SinkCase{"LeavesAllItMay", DecodeSink::MAX_UNTAKEN, false},
                                         SinkCase{"LeavesTooMany", DecodeSink::MAX_UNTAKEN + 1, true}),
                         case_name<SinkCase>);

// ---------------------------------------------------------------------------
// Encoder on the same literal streams.

struct EncodeCase {
  const char* name;
  Bytes plain;
  Bytes expected;
};

class LzhufEncodeLiteral : public testing::TestWithParam<EncodeCase> {};

TEST_P(LzhufEncodeLiteral, GivesExpectedBits) {
  EXPECT_EQ(lzhuf_encode(GetParam().plain), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, LzhufEncodeLiteral,
    testing::Values(EncodeCase{"Empty", Bytes{}, Bytes{}},
                    EncodeCase{"Byte00NineBits", bytes({0x00}), bytes({0xC6, 0x00})},
                    EncodeCase{"Byte74EightZeroBits", bytes({0x74}), bytes({0x00})},
                    // Nearest match is the space just before ring_pos: position 0.
                    EncodeCase{"ThreeSpacesMatchPosition0", SPACES3, bytes({0x8C, 0x00, 0x00})}),
    case_name<EncodeCase>);

// ---------------------------------------------------------------------------
// Round trips.

Bytes random_bytes(std::size_t size, std::uint32_t seed) {
  Bytes out(size);
  std::uint32_t state = seed;
  for (std::byte& b : out) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<std::byte>(state >> 24);
  }
  return out;
}

Bytes repeated(const Bytes& block, std::size_t times) {
  Bytes out;
  for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), block.begin(), block.end());
  return out;
}

// Random blocks of each length, each repeated to about 3,000 bytes.
Bytes periods(std::initializer_list<std::size_t> lengths) {
  Bytes out;
  for (const std::size_t length : lengths) {
    const Bytes block = repeated(random_bytes(length, static_cast<std::uint32_t>(length)), 3000 / length);
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

Bytes all_byte_values() {
  Bytes out;
  for (unsigned v = 0; v < 256; ++v) out.push_back(static_cast<std::byte>(v));
  return out;
}

Bytes record_table(std::size_t count) {
  const auto names = fixture::asset_names(count, 11);
  std::vector<fixture::Record> records;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto n = static_cast<std::uint32_t>(i);
    records.push_back({names[i], n * 977u, n * 613u, n * 2654435761u, n * 4096u, std::nullopt});
  }
  return fixture::encode_records(records);
}

struct RoundTripCase {
  const char* name;
  Bytes plain;
  LzhufOptions options;
};

class LzhufRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(LzhufRoundTrip, DecodesToExactlyThePlainBytes) {
  const RoundTripCase& c = GetParam();
  const Bytes stream = lzhuf_encode(c.plain, c.options);
  const Bytes out = lzhuf_decode(stream, static_cast<std::uint32_t>(c.plain.size()));
  ASSERT_EQ(out.size(), c.plain.size());
  EXPECT_TRUE(out == c.plain);  // not EXPECT_EQ: megabytes of diff help nobody
}

LzhufOptions literals_only() { return {.matches = false}; }

INSTANTIATE_TEST_SUITE_P(
    Streams, LzhufRoundTrip,
    testing::Values(
        RoundTripCase{"AllByteValues", all_byte_values(), {}},
        RoundTripCase{"SpacesFromStartingWindow", Bytes(5000, std::byte{' '}), {}},
        RoundTripCase{"ZerosFromStartingWindow", Bytes(5000, std::byte{0}), {}},
        // Zeros then spaces: only the starting window's seam holds that.
        RoundTripCase{"AcrossStartingWindowSeam", bytes({'x', 0, 0, 0, 0, 0, ' ', ' ', ' ', ' ', 'y'}), {}},
        // Blocks repeating at exactly the window size use position 4095.
        RoundTripCase{"PeriodOfWholeWindow", repeated(random_bytes(4096, 3), 4), {}},
        RoundTripCase{"PeriodJustInsideWindow", repeated(random_bytes(4095, 4), 4), {}},
        RoundTripCase{"ShortPeriodsOverlap", repeated(bytes({'a', 'b', 'c', 'd', 'e'}), 3000), {}},
        // Matches that overlap their own output at distances from 7 to 61.
        RoundTripCase{"MediumPeriodsOverlap", periods({7, 8, 9, 13, 31, 59, 60, 61}), {}},
        RoundTripCase{"AssetText", fixture::asset_data(1 << 20, 5), {}},
        RoundTripCase{"RecordTable20000", record_table(20000), {}},
        // 200,000 symbols, twelve rebuilds and more.
        RoundTripCase{"RandomLiterals200000", random_bytes(200000, 6), literals_only()},
        RoundTripCase{"RandomWithMatches200000", random_bytes(200000, 7), {}}),
    case_name<RoundTripCase>);

// ---------------------------------------------------------------------------
// The tree is rebuilt when the root weight reaches 16384. The root starts at
// 314 and gains one per symbol, so the first rebuild happens while the 16,071st
// symbol is counted and changes the codes from the 16,072nd symbol on.

constexpr std::size_t FIRST_SYMBOL_AFTER_REBUILD = 16072;

struct RebuildCase {
  const char* name;
  std::size_t symbols;
  std::int32_t encoder_rebuild_weight;
  bool decodes_right;
};

class LzhufRebuild : public testing::TestWithParam<RebuildCase> {};

TEST_P(LzhufRebuild, DecoderRebuildsExactlyAt16384) {
  const RebuildCase& c = GetParam();
  const Bytes plain = random_bytes(c.symbols, 21);
  const Bytes stream =
      lzhuf_encode(plain, {.matches = false, .rebuild_weight = c.encoder_rebuild_weight});
  Bytes out;
  const auto fault = fault_of([&] { out = lzhuf_decode(stream, static_cast<std::uint32_t>(plain.size())); });
  EXPECT_EQ(!fault && out == plain, c.decodes_right);
}

INSTANTIATE_TEST_SUITE_P(
    Weights, LzhufRebuild,
    testing::Values(
        RebuildCase{"At16384Decodes", 20000, 16384, true},
        // Before the first rebuild takes effect the weight does not matter.
        RebuildCase{"At32768SameUpToRebuild", FIRST_SYMBOL_AFTER_REBUILD - 1, 32768, true},
        RebuildCase{"At32768DiffersAfterRebuild", 20000, 32768, false},
        RebuildCase{"At16383Differs", 20000, 16383, false},
        RebuildCase{"At16385Differs", 20000, 16385, false}),
    case_name<RebuildCase>);

// ---------------------------------------------------------------------------
// Arbitrary bits decode to arbitrary symbols: every exchange, rebuild, match
// distance and the end of the input at any bit, taken apart from the encoder.
// The tuned decoder must give the reference's bytes and fail where it fails.

struct ReferenceCase {
  const char* name;
  std::size_t input_bytes;
  std::uint32_t unpacked_size;
  std::uint32_t seed;
};

class LzhufAgainstReference : public testing::TestWithParam<ReferenceCase> {};

// Same failure and same bytes as the reference; a failed decode keeps what it
// produced, while the reference may have gone on into the match that ran out.
testing::AssertionResult same_as_reference(const Bytes& input, std::uint32_t unpacked_size) {
  Bytes expected;
  const auto expected_fault = fault_of([&] { fixture::simple_lzhuf_decode(input, unpacked_size, expected); });
  Bytes out;
  const auto fault = fault_of([&] { out = lzhuf_decode(input, unpacked_size); });
  if (fault != expected_fault) return testing::AssertionFailure() << "fails differently from the reference";
  if (fault && out.size() <= expected.size()) expected.resize(out.size());
  if (out != expected) return testing::AssertionFailure() << "bytes differ from the reference's";
  return testing::AssertionSuccess();
}

TEST_P(LzhufAgainstReference, SameBytesAndSameFailure) {
  const ReferenceCase& c = GetParam();
  EXPECT_TRUE(same_as_reference(random_bytes(c.input_bytes, c.seed), c.unpacked_size));
}

// The end of the input at every place a walk or a position code can meet it.
TEST(LzhufAgainstReference, EveryShortInput) {
  for (std::size_t length = 1; length <= 160; ++length) {
    for (std::uint32_t seed = 100; seed < 116; ++seed) {
      ASSERT_TRUE(same_as_reference(random_bytes(length, seed), static_cast<std::uint32_t>(length * 48)))
          << length << " bytes, seed " << seed;
    }
  }
}

// A real stream cut at every length, asked for its whole table: the end
// falls in every kind of code, first near the end of long tree walks and
// position codes, then everywhere once the cut leaves few bits.
TEST(LzhufAgainstReference, EveryCutOfARecordTable) {
  const Bytes plain = record_table(40);
  const Bytes stream = lzhuf_encode(plain);
  for (std::size_t length = 0; length <= stream.size(); ++length) {
    const Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(length));
    ASSERT_TRUE(same_as_reference(cut, static_cast<std::uint32_t>(plain.size()))) << "cut to " << length << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(
    RandomBits, LzhufAgainstReference,
    testing::Values(
        // Runs out of bits, the end falling in a walk or in a position code.
        // Sizes stay within six bytes per bit, so the decode is not refused
        // before its first bit.
        ReferenceCase{"OneByte", 1, 40, 1}, ReferenceCase{"TwoBytes", 2, 90, 2},
        ReferenceCase{"ThreeBytes", 3, 140, 3}, ReferenceCase{"Short", 40, 1900, 4},
        ReferenceCase{"ShortOther", 41, 1950, 5}, ReferenceCase{"Medium", 5000, 200000, 6},
        // Long enough for many rebuilds before the bits run out.
        ReferenceCase{"Rebuilds", 400000, 19000000, 7},
        // Ends on the size: the bits are not all used.
        ReferenceCase{"StopsAtSize", 5000, 3000, 8}, ReferenceCase{"StopsAtSizeLong", 400000, 500000, 9}),
    case_name<ReferenceCase>);

}  // namespace
}  // namespace quarvel::test
