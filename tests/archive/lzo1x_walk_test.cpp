// The LZO1X dry run against the library's bounded decoder: for whole streams,
// every cut of them, single changed bytes and hand-made streams, with the exact
// output size and sizes just off it, both must agree on success.
#include <gtest/gtest.h>
#include <lzo/lzo1x.h>

#include <string>
#include <vector>

#include "archive/lzo1x_walk.h"
#include "tests/archive/test_util.h"

namespace quarvel::test {
namespace {

using test::PrintTo;

// What the library says: a clean decode of exactly `capacity` bytes.
bool library_fills_exactly(const Bytes& in, std::size_t capacity) {
  static const bool ready = lzo_init() == LZO_E_OK;
  EXPECT_TRUE(ready);
  std::vector<unsigned char> out(capacity + 1);
  lzo_uint produced = capacity;
  const int rc = lzo1x_decompress_safe(reinterpret_cast<const unsigned char*>(in.data()), in.size(), out.data(),
                                       &produced, nullptr);
  return rc == LZO_E_OK && produced == capacity;
}

bool walk_fills_exactly(const Bytes& in, std::size_t capacity) {
  const GuardedBytes guarded(in);  // a read past the stream crashes
  return lzo1x_fills_exactly(guarded.span(), capacity);
}

void expect_agreement(const Bytes& in, std::size_t capacity, const std::string& what) {
  for (const std::size_t c : {capacity, capacity + 1, capacity > 0 ? capacity - 1 : 0}) {
    ASSERT_EQ(walk_fills_exactly(in, c), library_fills_exactly(in, c)) << what << ", capacity " << c;
  }
}

struct StreamCase {
  const char* name;
  Bytes (*plain)();
};

Bytes repeated(std::size_t size, unsigned value) { return Bytes(size, static_cast<std::byte>(value)); }

const StreamCase STREAM_CASES[] = {
    {"asset_data", [] { return fixture::asset_data(3000, 4); }},
    {"zeros_long_matches", [] { return repeated(70000, 0); }},
    {"text", [] { return fixture::bytes_of("the quick brown fox jumps over the lazy dog; the quick brown cat"); }},
    {"one_byte", [] { return repeated(1, 'x'); }},
    {"empty", [] { return Bytes{}; }},
    {"far_matches", [] {
       Bytes b = fixture::asset_data(600, 9);
       const Bytes gap = fixture::asset_data(20000, 11);
       b.insert(b.end(), gap.begin(), gap.end());
       const Bytes again = fixture::asset_data(600, 9);
       b.insert(b.end(), again.begin(), again.end());
       return b;
     }},
};

class WalkAgrees : public ::testing::TestWithParam<StreamCase> {};

TEST_P(WalkAgrees, OnWholeCutAndChangedStreams) {
  const Bytes plain = GetParam().plain();
  const Bytes stream = fixture::lzo_compress(plain);
  ASSERT_TRUE(library_fills_exactly(stream, plain.size()));
  EXPECT_TRUE(walk_fills_exactly(stream, plain.size()));
  expect_agreement(stream, plain.size(), "whole");
  // Every cut near either end, a sample in between (the 32-bit build runs this under emulation).
  for (std::size_t keep = 0; keep < stream.size(); keep += keep < 200 || stream.size() - keep < 200 ? 1u : 61u)
    expect_agreement(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(keep)), plain.size(),
                     "cut to " + std::to_string(keep));
  Bytes longer = stream;
  longer.push_back(std::byte{0});
  expect_agreement(longer, plain.size(), "one byte left over");
  // Every byte of the first 200 changed to a few telling values.
  for (std::size_t at = 0; at < std::min<std::size_t>(stream.size(), 200); ++at) {
    for (const unsigned value : {0x00u, 0x01u, 0x11u, 0x12u, 0x15u, 0x20u, 0x40u, 0xFFu}) {
      Bytes changed = stream;
      changed[at] = static_cast<std::byte>(value);
      expect_agreement(changed, plain.size(), "byte " + std::to_string(at) + " = " + std::to_string(value));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, WalkAgrees, ::testing::ValuesIn(STREAM_CASES), case_name<StreamCase>);

// Hand-made streams for the paths a compressor rarely takes.
struct HandCase {
  const char* name;
  Bytes stream;
  std::size_t capacity;
};

const HandCase HAND_CASES[] = {
    {"end_marker_only", bytes({0x11, 0x00, 0x00}), 0},
    {"first_byte_short_run_then_end", bytes({0x12, 'a', 0x11, 0x00, 0x00}), 1},
    {"long_literal_run_by_zero_bytes", [] {
       Bytes b = bytes({0x00, 0x00, 0x01});
       b.insert(b.end(), 255 + 15 + 1 + 3, std::byte{'l'});
       const Bytes end = bytes({0x11, 0x00, 0x00});
       b.insert(b.end(), end.begin(), end.end());
       return b;
     }(), 255 + 15 + 1 + 3},
    // A literal run announced far past the stream's end: only the input check stops it.
    {"literal_run_past_the_input", bytes({0x00, 0x00, 0x00, 0x00, 0x01, 'a', 'b'}), 1000},
    {"match_before_the_start", bytes({0x15, 'a', 'b', 'c', 'd', 0x40, 0x10, 0x11, 0x00, 0x00}), 7},
    {"far_match_after_first_run", bytes({0x15, 'a', 'b', 'c', 'd', 0x00, 0x00, 0x11, 0x00, 0x00}), 7},
    {"m4_far_match", bytes({0x15, 'a', 'b', 'c', 'd', 0x19, 0x00, 0x00, 0x11, 0x00, 0x00}), 7},
    {"m3_zero_extended", bytes({0x15, 'a', 'b', 'c', 'd', 0x20, 0x00, 0x01, 0x0C, 0x00, 0x11, 0x00, 0x00}), 300},
};

class WalkAgreesByHand : public ::testing::TestWithParam<HandCase> {};

TEST_P(WalkAgreesByHand, WithTheLibrary) {
  const HandCase& c = GetParam();
  expect_agreement(c.stream, c.capacity, c.name);
  for (std::size_t capacity = 0; capacity < 400; capacity += 7) expect_agreement(c.stream, capacity, c.name);
}

INSTANTIATE_TEST_SUITE_P(Streams, WalkAgreesByHand, ::testing::ValuesIn(HAND_CASES), case_name<HandCase>);

}  // namespace
}  // namespace quarvel::test
