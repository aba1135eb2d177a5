// The streaming LZO1X decoder against the library's bounded decoder: for
// compressed data of many kinds, cut, changed and padded streams, hand-made
// streams and the decoder's fuzz corpus, through windows from the smallest
// allowed to larger than the output, or two in turn, the stream whole in
// memory or read in small pieces. Status and bytes must match the library;
// the stream, the input buffer and the windows end at inaccessible pages.
#include <gtest/gtest.h>
#include <lzo/lzo1x.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "archive/lzo1x_decoder.h"
#include "tests/archive/test_util.h"

namespace quarvel::test {
namespace {

using test::PrintTo;

constexpr std::size_t NEVER = std::numeric_limits<std::size_t>::max();

// What the library makes of a stream with an output of exactly real_size bytes.
struct Expected {
  bool ok = false;
  Bytes out;
};

Expected library_decode(const Bytes& in, std::size_t real_size) {
  static const bool ready = lzo_init() == LZO_E_OK;
  EXPECT_TRUE(ready);
  std::vector<unsigned char> out(real_size + 1);
  lzo_uint produced = real_size;
  const int rc = lzo1x_decompress_safe(reinterpret_cast<const unsigned char*>(in.data()), in.size(), out.data(),
                                       &produced, nullptr);
  if (rc != LZO_E_OK || produced != real_size) return {};
  const auto* begin = reinterpret_cast<const std::byte*>(out.data());
  return {true, Bytes(begin, begin + real_size)};
}

// Keeps what it is given and the size of each take; fails the take numbered
// fail_at (from 1). Given a second window, names the other of the two at
// each slide, and checks that the bytes it was last handed stayed as they were
// while the next window filled.
class CollectingSink : public DecodedSink {
 public:
  explicit CollectingSink(std::size_t fail_at = NEVER, std::byte* other_window = nullptr)
      : fail_at_(fail_at), other_(other_window) {}

  bool take(std::span<const std::byte> bytes) override {
    takes.push_back(bytes.size());
    if (takes.size() == fail_at_) return false;
    if (other_ != nullptr &&
        !std::equal(last_.begin(), last_.end(), out.end() - static_cast<std::ptrdiff_t>(last_.size())))
      ADD_FAILURE() << "the bytes of take " << takes.size() - 1 << " changed before the next take";
    out.insert(out.end(), bytes.begin(), bytes.end());
    last_ = bytes;
    return true;
  }

  std::byte* next_window(std::byte* filled) override {
    if (other_ == nullptr) return filled;
    std::swap(filled, other_);
    return filled;
  }

  Bytes out;
  std::vector<std::size_t> takes;

 private:
  std::size_t fail_at_;
  std::byte* other_;
  std::span<const std::byte> last_;
};

constexpr auto UNTOUCHED = std::byte{0xA5};

struct Decoded {
  DecodeStatus status = DecodeStatus::bad_data;
  CollectingSink sink;
};

// Gives the stream at most `piece` bytes per read, and fails the test when
// asked for nothing or for more than the stream has left.
class PieceSource final : public EncodedSource {
 public:
  PieceSource(const Bytes& stream, std::size_t piece) : stream_(stream), piece_(piece) {}

  std::size_t read(std::span<std::byte> out) override {
    if (out.empty() || out.size() > stream_.size() - at_) {
      ADD_FAILURE() << "asked for " << out.size() << " bytes with " << stream_.size() - at_ << " left";
      return 0;
    }
    const std::size_t n = std::min(out.size(), piece_);
    std::copy_n(stream_.begin() + static_cast<std::ptrdiff_t>(at_), n, out.begin());
    at_ += n;
    return n;
  }

 private:
  const Bytes& stream_;
  const std::size_t piece_;
  std::size_t at_ = 0;
};

// How the stream reaches the decoder: whole in memory (input 0), or from a
// source in pieces of at most `piece` bytes through an input buffer of
// `input` bytes, so that refills fall at every position of the instructions.
// Each feed goes through the smallest window, or through one that holds the
// output (whole_window); with two_windows the sink names the other of two
// windows at each slide.
struct Feed {
  std::size_t input = 0;
  std::size_t piece = 0;
  bool whole_window = false;
  bool two_windows = false;
};
const Feed WHOLE{};
const Feed WHOLE_TWO_WINDOWS{0, 0, false, true};
const Feed FEEDS[] = {{LZO1X_MIN_INPUT, 1, false, false},
                      {LZO1X_MIN_INPUT + 7, 7, true, false},
                      {4096, 4096, false, true},
                      {4099, 1000, true, false}};

std::string describe(const Feed& feed) {
  const std::string windows = feed.two_windows ? ", two windows" : "";
  if (feed.input == 0) return "whole stream" + windows;
  return "input " + std::to_string(feed.input) + " in pieces of " + std::to_string(feed.piece) + windows;
}

// Decodes through a window of window_size bytes (or two); fails the test when
// a window is written past the output's end. The input buffer, like the
// windows, ends at an inaccessible page.
Decoded decode(const Bytes& in, std::size_t real_size, std::size_t window_size, const Feed& feed,
               std::size_t fail_at = NEVER) {
  GuardedBytes window(Bytes(window_size, UNTOUCHED));
  GuardedBytes other(Bytes(window_size, UNTOUCHED));
  Decoded d{DecodeStatus::bad_data, CollectingSink(fail_at, feed.two_windows ? other.writable().data() : nullptr)};
  if (feed.input == 0) {
    const GuardedBytes stream(in);
    d.status = lzo1x_decode(stream.span(), real_size, window.writable(), d.sink);
  } else {
    GuardedBytes input(Bytes(feed.input, UNTOUCHED));
    PieceSource source(in, feed.piece);
    d.status = lzo1x_decode(source, in.size(), input.writable(), real_size, window.writable(), d.sink);
  }
  for (const GuardedBytes* w : {&window, &other}) {
    for (std::size_t i = real_size; i < window_size; ++i) {
      if (w->span()[i] != UNTOUCHED) {
        ADD_FAILURE() << "window written at " << i << ", past the output's end " << real_size;
        break;
      }
    }
  }
  return d;
}

Decoded decode(const Bytes& in, std::size_t real_size, std::size_t window_size, std::size_t fail_at = NEVER) {
  return decode(in, real_size, window_size, WHOLE, fail_at);
}

// The windows and feeds every stream goes through: the whole stream through
// the smallest window allowed, an odd size above it (also as two windows in
// turn), exactly the output, and more than the output; then each feed in
// pieces.
std::vector<std::pair<std::size_t, Feed>> runs_for(std::size_t real_size) {
  std::vector<std::pair<std::size_t, Feed>> runs;
  for (const std::size_t window : {LZO1X_MIN_WINDOW, LZO1X_MIN_WINDOW + 7, real_size, real_size + 64})
    runs.emplace_back(window, WHOLE);
  runs.emplace_back(LZO1X_MIN_WINDOW + 7, WHOLE_TWO_WINDOWS);
  for (const Feed& feed : FEEDS) runs.emplace_back(feed.whole_window ? real_size : LZO1X_MIN_WINDOW, feed);
  return runs;
}

void expect_like_library(const Bytes& in, std::size_t real_size, const std::string& what) {
  const Expected expected = library_decode(in, real_size);
  for (const auto& [window, feed] : runs_for(real_size)) {
    const Decoded d = decode(in, real_size, window, feed);
    const std::string where = what + ", real size " + std::to_string(real_size) + ", window " +
                              std::to_string(window) + ", " + describe(feed);
    if (!expected.ok) {
      ASSERT_EQ(d.status, DecodeStatus::bad_data) << where;
      continue;
    }
    ASSERT_EQ(d.status, DecodeStatus::ok) << where;
    ASSERT_EQ(d.sink.out, expected.out) << where;
    // One take at the end when the output fits; else a full window less the
    // history at each slide, and the rest at the end.
    if (real_size == 0) {
      EXPECT_TRUE(d.sink.takes.empty()) << where;
    } else if (window >= real_size) {
      EXPECT_EQ(d.sink.takes, std::vector<std::size_t>{real_size}) << where;
    } else {
      for (std::size_t i = 0; i + 1 < d.sink.takes.size(); ++i)
        ASSERT_EQ(d.sink.takes[i], window - LZO1X_MAX_DISTANCE) << where << ", take " << i;
      EXPECT_GT(d.sink.takes.back(), LZO1X_MAX_DISTANCE) << where;
      EXPECT_LE(d.sink.takes.back(), window) << where;
    }
  }
}

// The exact output size and one off either way.
void expect_like_library_near(const Bytes& in, std::size_t real_size, const std::string& what) {
  expect_like_library(in, real_size, what);
  expect_like_library(in, real_size + 1, what);
  if (real_size > 0) expect_like_library(in, real_size - 1, what);
}

// Runs of periods 1 to 17, so that matches overlap what they write at every
// short distance and just past the 8- and 16-byte copies.
Bytes short_periods() {
  Bytes out;
  for (std::size_t period = 1; period <= 17; ++period) {
    const Bytes unit = fixture::asset_data(period, static_cast<std::uint32_t>(period));
    for (std::size_t i = 0; i < 5000; ++i) out.push_back(unit[i % period]);
  }
  return out;
}

// Bytes no compressor shrinks: long literal runs with zero-byte extensions.
Bytes noise(std::size_t size) {
  Bytes out(size);
  std::uint32_t x = 2463534242u;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::byte>(x >> 24);
  }
  return out;
}

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct StreamCase {
  const char* name;
  Bytes (*plain)();
  std::size_t cut_step;  // every cut near either end, every cut_step-th between
};

const StreamCase STREAM_CASES[] = {
    {"empty", [] { return Bytes{}; }, 1},
    {"one_byte", [] { return Bytes(1, std::byte{'x'}); }, 1},
    {"text", [] { return fixture::bytes_of("the quick brown fox jumps over the lazy dog; the quick brown cat"); }, 1},
    {"asset_data", [] { return fixture::asset_data(3000, 4); }, 7},
    // Several windows' worth, so the smaller windows slide many times.
    {"asset_data_large", [] { return fixture::asset_data(300000, 5); }, 1999},
    {"zeros_long_matches", [] { return Bytes(200000, std::byte{0}); }, 29},
    {"noise_long_literal_runs", [] { return noise(100000); }, 997},
    {"short_periods_overlapping_matches", short_periods, 61},
    {"far_matches", [] {
       const Bytes block = fixture::asset_data(600, 9);
       return joined({block, noise(45000), block, noise(20000), block});
     }, 1999},
};

class DecoderAgrees : public ::testing::TestWithParam<StreamCase> {};

TEST_P(DecoderAgrees, OnWholeCutChangedAndPaddedStreams) {
  const Bytes plain = GetParam().plain();
  const Bytes stream = fixture::lzo_compress(plain);
  ASSERT_TRUE(library_decode(stream, plain.size()).ok);
  expect_like_library_near(stream, plain.size(), "whole");
  expect_like_library(joined({stream, bytes({0x00})}), plain.size(), "one byte left over");
  expect_like_library(joined({stream, bytes({0x11, 0x00, 0x00})}), plain.size(), "a second end marker");
  const std::size_t step = GetParam().cut_step;
  for (std::size_t keep = 0; keep < stream.size(); keep += keep < 40 || stream.size() - keep < 40 ? 1u : step)
    expect_like_library(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(keep)), plain.size(),
                        "cut to " + std::to_string(keep));
  for (std::size_t at = 0; at < std::min<std::size_t>(stream.size(), 40); ++at) {
    for (const unsigned value : {0x00u, 0x01u, 0x11u, 0x12u, 0x20u, 0x40u, 0xFFu}) {
      Bytes changed = stream;
      changed[at] = static_cast<std::byte>(value);
      expect_like_library(changed, plain.size(), "byte " + std::to_string(at) + " = " + std::to_string(value));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, DecoderAgrees, ::testing::ValuesIn(STREAM_CASES), case_name<StreamCase>);

// Hand-made streams, for paths a compressor rarely takes. A length too long
// for its instruction byte continues in zero bytes of 255 each and a last
// byte of the rest.
void put_length(Bytes& b, std::size_t rest) {
  for (; rest > 255; rest -= 255) b.push_back(std::byte{0});
  b.push_back(static_cast<std::byte>(rest));
}

// A literal run of n >= 19 bytes as the stream's first instruction.
Bytes long_literal_run(std::size_t n) {
  Bytes b = bytes({0x00});
  put_length(b, n - 3 - 15);
  const Bytes body = noise(n);
  return joined({b, body});
}

const Bytes END = bytes({0x11, 0x00, 0x00});
const Bytes ABCD = bytes({0x15, 'a', 'b', 'c', 'd'});  // first byte 4 + 17: four literals

// M3 of `length` bytes from distance 1, after ABCD.
Bytes m3_run(std::size_t length) {
  Bytes b = bytes({0x20});
  put_length(b, length - 2 - 31);
  return joined({ABCD, b, bytes({0x00, 0x00}), END});
}

struct HandCase {
  const char* name;
  Bytes stream;
  std::size_t real_size;
};

const HandCase HAND_CASES[] = {
    {"end_marker_only", END, 0},
    {"first_byte_short_run_then_end", bytes({0x12, 'a', 0x11, 0x00, 0x00}), 1},
    {"literal_run_past_the_input", bytes({0x00, 0x00, 0x00, 0x00, 0x01, 'a', 'b'}), 1000},
    {"match_before_the_start", joined({ABCD, bytes({0x40, 0x10}), END}), 7},
    {"far_match_after_first_run", joined({ABCD, bytes({0x00, 0x00}), END}), 7},
    {"m4_far_match", joined({ABCD, bytes({0x19, 0x00, 0x00}), END}), 7},
    {"m3_zero_extended", joined({ABCD, bytes({0x20, 0x00, 0x01, 0x0C, 0x00}), END}), 300},
    // M2 of 3 from 1 back with one literal after it, then M1 of 2 from 2 back.
    {"m1_after_trailing_literals", joined({ABCD, bytes({0x41, 0x00, 'x', 0x04, 0x00}), END}), 10},
    // A literal run across several windows, then a match from the farthest
    // distance, which lands at the very start of the history kept.
    {"farthest_match_after_slides", joined({long_literal_run(200000), bytes({0x1F, 0xFC, 0xFF}), END}), 200009},
    {"farthest_match_before_the_start", joined({long_literal_run(0xBFFE), bytes({0x1F, 0xFC, 0xFF}), END}),
     0xBFFE + 9},
    {"farthest_match_at_the_start", joined({long_literal_run(0xBFFF), bytes({0x1F, 0xFC, 0xFF}), END}), 0xBFFF + 9},
    // Matches from one byte back, longer than several windows.
    {"match_across_windows", m3_run(300000), 4 + 300000},
    {"long_literal_run_across_windows", joined({long_literal_run(150001), bytes({0x11, 0x00, 0x00})}), 150001},
};

class DecoderAgreesByHand : public ::testing::TestWithParam<HandCase> {};

TEST_P(DecoderAgreesByHand, WithTheLibrary) {
  const HandCase& c = GetParam();
  expect_like_library_near(c.stream, c.real_size, c.name);
  for (std::size_t real_size = 0; real_size < 100; real_size += 7) expect_like_library(c.stream, real_size, c.name);
}

INSTANTIATE_TEST_SUITE_P(Streams, DecoderAgreesByHand, ::testing::ValuesIn(HAND_CASES), case_name<HandCase>);

// The fuzz corpus: u32le output size (modulo 1 MiB + 1; the rest of the word,
// which picks the fuzz target's window, is left aside), then the stream.
TEST(Lzo1xDecoder, AgreesOnTheFuzzCorpus) {
  const std::filesystem::path folder = QUARVEL_LZO1X_CORPUS;
  std::size_t inputs = 0;
  for (const auto& file : std::filesystem::directory_iterator(folder)) {
    const Bytes input = fixture::read_file(file.path());
    if (input.size() < 4) continue;
    std::uint32_t size = 0;
    for (int i = 3; i >= 0; --i) size = size << 8 | std::to_integer<std::uint32_t>(input[static_cast<std::size_t>(i)]);
    size %= (1u << 20) + 1;
    expect_like_library(Bytes(input.begin() + 4, input.end()), size, file.path().filename().string());
    ++inputs;
  }
  EXPECT_GT(inputs, 0u) << "no corpus in " << folder.string();
}

TEST(Lzo1xDecoder, RefusesAWindowTooSmallBeforeTakingAnything) {
  const Bytes plain = fixture::asset_data(100000, 3);
  const Bytes stream = fixture::lzo_compress(plain);
  struct {
    std::size_t real_size;
    std::size_t window;
  } const cases[] = {{plain.size(), LZO1X_MIN_WINDOW - 1}, {plain.size(), 0}, {100, 99}};
  for (const auto& c : cases) {
    const Decoded d = decode(stream, c.real_size, c.window);
    EXPECT_EQ(d.status, DecodeStatus::bad_data) << "window " << c.window;
    EXPECT_TRUE(d.sink.takes.empty()) << "window " << c.window;
  }
}

TEST(Lzo1xDecoder, StopsAtTheTakeThatFails) {
  const Bytes plain = fixture::asset_data(300000, 8);
  const Bytes stream = fixture::lzo_compress(plain);
  const std::size_t slides = decode(stream, plain.size(), LZO1X_MIN_WINDOW).sink.takes.size();
  ASSERT_GT(slides, 2u);
  struct {
    std::size_t window;
    std::size_t fail_at;
  } const cases[] = {{LZO1X_MIN_WINDOW, 1}, {LZO1X_MIN_WINDOW, 2}, {LZO1X_MIN_WINDOW, slides},
                     {plain.size(), 1}};
  for (const auto& c : cases) {
    const Decoded d = decode(stream, plain.size(), c.window, c.fail_at);
    EXPECT_EQ(d.status, DecodeStatus::sink_failed) << "take " << c.fail_at;
    EXPECT_EQ(d.sink.takes.size(), c.fail_at) << "take " << c.fail_at;
  }
}

// A source that gives `good` bytes and then cannot read; counts its reads.
class FailingSource final : public EncodedSource {
 public:
  FailingSource(const Bytes& stream, std::size_t good) : stream_(stream), good_(good) {}
  std::size_t read(std::span<std::byte> out) override {
    ++reads;
    const std::size_t n = std::min(out.size(), good_ - std::min(good_, at_));
    std::copy_n(stream_.begin() + static_cast<std::ptrdiff_t>(at_), n, out.begin());
    at_ += n;
    return n;
  }
  std::size_t reads = 0;

 private:
  const Bytes& stream_;
  const std::size_t good_;
  std::size_t at_ = 0;
};

TEST(Lzo1xDecoder, StopsAtTheReadThatFailsAndRefusesATooSmallInputBuffer) {
  const Bytes plain = fixture::asset_data(300000, 8);
  const Bytes stream = fixture::lzo_compress(plain);
  struct {
    const char* name;
    std::size_t input;
    std::size_t good;  // bytes the source gives before it fails
    DecodeStatus status;
    std::size_t reads;
  } const cases[] = {
      {"fails at once", 4096, 0, DecodeStatus::source_failed, 1},
      {"fails after some", 4096, 10000, DecodeStatus::source_failed, 4},
      {"input buffer too small", LZO1X_MIN_INPUT - 1, stream.size(), DecodeStatus::bad_data, 0},
      {"all read", 4096, stream.size(), DecodeStatus::ok, (stream.size() + 4095) / 4096},
  };
  for (const auto& c : cases) {
    Bytes input(c.input);
    Bytes window(plain.size());
    FailingSource source(stream, c.good);
    CollectingSink sink;
    EXPECT_EQ(lzo1x_decode(source, stream.size(), input, plain.size(), window, sink), c.status) << c.name;
    EXPECT_EQ(source.reads, c.reads) << c.name;
  }
}

}  // namespace
}  // namespace quarvel::test
