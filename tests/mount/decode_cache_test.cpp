// The decode cache alone, with a counting decoder: what a mount cannot show
// from outside (how often an entry is decoded, and what is let go when).
#include <atomic>
#include <barrier>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tools/mount/cache_size.h"
#include "tools/mount/decode_cache.h"

namespace quarvel::mount {
namespace {

// Holds nothing; says it costs `size` bytes, has let go of what is before
// first_held_, and fails once told to.
class Block final : public Decoded {
 public:
  explicit Block(std::uint64_t size) : size_(size) {}
  std::uint64_t cost() const noexcept override { return size_; }
  std::uint64_t first_held() const noexcept override { return first_held_; }
  bool read(std::uint64_t, std::size_t, std::vector<std::byte>&, std::span<const std::byte>& out) const override {
    out = {};
    return true;
  }
  std::exception_ptr failure() const override { return failure_; }
  std::exception_ptr failure_;
  std::uint64_t first_held_ = 0;

 private:
  std::uint64_t size_;
};

// Decodes key k as k * 10 bytes; key 0 is damaged, key 1 finds no room the
// first time it is asked for.
struct CountingDecoder {
  std::atomic<int> calls{0};
  std::function<void()> during = [] {};
  DecodedPtr operator()(std::uint32_t key) {
    ++calls;
    during();
    if (key == 0) throw std::runtime_error("damaged");
    if (key == 1 && !room_given.exchange(true)) throw NoRoom("disk full");
    return std::make_shared<Block>(key * 10);
  }
  std::atomic<bool> room_given{false};
};

TEST(DecodeCacheTest, ReadersArrivingTogetherShareOneDecode) {
  CountingDecoder decoder;
  constexpr int READERS = 4;
  std::barrier all_asked(READERS);
  // The decode waits until the other readers have surely asked for it too.
  decoder.during = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
  DecodeCache cache(1000, [&](std::uint32_t k) { return decoder(k); });
  std::vector<DecodedPtr> got(READERS);
  std::vector<std::thread> readers;
  for (int i = 0; i < READERS; ++i) {
    readers.emplace_back([&, i] {
      all_asked.arrive_and_wait();
      got[static_cast<std::size_t>(i)] = cache.get(3);
    });
  }
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(decoder.calls, 1);
  for (const DecodedPtr& d : got) EXPECT_EQ(d, got[0]);
}

TEST(DecodeCacheTest, LetsTheLeastRecentlyUsedGoFirst) {
  CountingDecoder decoder;
  DecodeCache cache(100, [&](std::uint32_t k) { return decoder(k); });  // room for 40 + 50 bytes
  cache.get(4);
  cache.get(5);
  cache.get(4);  // now 5 is the least recently used
  cache.get(3);  // 30 more: 5 must go
  EXPECT_EQ(decoder.calls, 3);
  cache.get(4);
  cache.get(3);
  EXPECT_EQ(decoder.calls, 3);
  cache.get(5);
  EXPECT_EQ(decoder.calls, 4);
}

TEST(DecodeCacheTest, AnEntryOverTheBudgetStaysUntilTheNextDecodeOrWhileHeld) {
  CountingDecoder decoder;
  DecodeCache cache(0, [&](std::uint32_t k) { return decoder(k); });
  cache.get(7);
  cache.get(7);  // read piece by piece: decoded once
  EXPECT_EQ(decoder.calls, 1);
  DecodedPtr held = cache.get(7);
  cache.get(8);  // 7 leaves the cache, but its reader still has it
  EXPECT_EQ(cache.get(7), held);
  EXPECT_EQ(decoder.calls, 2);
  held.reset();
  cache.get(8);
  cache.get(7);
  EXPECT_EQ(decoder.calls, 3);
}

TEST(DecodeCacheTest, DamageIsDecodedOnceAndReportedToEveryReader) {
  CountingDecoder decoder;
  DecodeCache cache(1000, [&](std::uint32_t k) { return decoder(k); });
  EXPECT_THROW(cache.get(0), std::runtime_error);
  EXPECT_THROW(cache.get(0), std::runtime_error);
  EXPECT_EQ(decoder.calls, 1);
  EXPECT_NE(cache.get(2), nullptr);
}

// An entry still decoding when handed out may fail later: from the next
// get() on, damage is kept as if the decode had thrown it, and want of room
// lets the next reader decode again; either way the entry leaves the cache.
TEST(DecodeCacheTest, AFailureAfterTheEntryWasHandedOutCountsAsTheDecodes) {
  struct Case {
    const char* name;
    std::exception_ptr failure;
    int calls_after;  // decodes once the failing entry has been asked for twice more
  };
  const Case cases[] = {
      {"damage", std::make_exception_ptr(std::runtime_error("damaged")), 1},
      {"want_of_room", std::make_exception_ptr(NoRoom("disk full")), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingDecoder decoder;
    DecodeCache cache(1000, [&](std::uint32_t k) { return decoder(k); });
    const auto first = std::const_pointer_cast<Decoded>(cache.get(4));
    static_cast<Block&>(*first).failure_ = c.failure;
    EXPECT_ANY_THROW(cache.get(4));
    EXPECT_EQ(cache.statistics().kept, 0u);
    if (c.calls_after == 1) {
      EXPECT_ANY_THROW(cache.get(4));
    } else {
      EXPECT_NE(cache.get(4), first);
    }
    EXPECT_EQ(decoder.calls, c.calls_after);
  }
}

TEST(DecodeCacheTest, WantOfRoomIsNotKeptAndTheNextReaderTriesAgain) {
  CountingDecoder decoder;
  DecodeCache cache(1000, [&](std::uint32_t k) { return decoder(k); });
  EXPECT_THROW(cache.get(1), NoRoom);
  EXPECT_NE(cache.get(1), nullptr);
  EXPECT_EQ(decoder.calls, 2);
}

// After every read the bytes kept stay within the budget, except for the
// entry read last when it alone is larger; each decode is counted.
TEST(DecodeCacheTest, KeepsWithinTheBudgetAndCountsDecodes) {
  struct Step {
    std::uint32_t key;
    std::uint64_t decodes;  // so far
    std::uint64_t kept;     // after this read
  };
  const Step steps[] = {
      {3, 1, 30}, {4, 2, 70}, {3, 2, 70},     // both fit in 100
      {5, 3, 80},                             // 4, the least recent, leaves
      {20, 4, 200},                           // over the budget alone: served, kept alone
      {20, 4, 200},                           // and read again without a decode
      {2, 5, 20},                             // the large one leaves first
      {6, 6, 80}, {2, 6, 80}, {4, 7, 60},     // 6 leaves for 4
  };
  CountingDecoder decoder;
  DecodeCache cache(100, [&](std::uint32_t k) { return decoder(k); });
  for (const Step& step : steps) {
    SCOPED_TRACE(step.key);
    cache.get(step.key);
    const DecodeCache::Statistics now = cache.statistics();
    EXPECT_EQ(now.decodes, step.decodes);
    EXPECT_EQ(now.kept, step.kept);
  }
}

// A decode that has let go of the bytes a reader asks for is not handed out
// for them: that reader gets a decode of its own, the nearest one that holds
// them, and every decode stays while the budget holds them all.
TEST(DecodeCacheTest, AReaderBehindADecodeGetsAnotherDecode) {
  CountingDecoder decoder;
  DecodeCache cache(1000, [&](std::uint32_t k) { return decoder(k); });
  const auto ahead = std::const_pointer_cast<Decoded>(cache.get(5));
  static_cast<Block&>(*ahead).first_held_ = 300;
  EXPECT_EQ(cache.get(5, 300), ahead);
  EXPECT_EQ(cache.get(5, 1000), ahead);
  EXPECT_EQ(decoder.calls, 1);
  const DecodedPtr behind = cache.get(5, 100);
  EXPECT_NE(behind, ahead);
  EXPECT_EQ(decoder.calls, 2);
  EXPECT_EQ(cache.statistics().kept, 100u);
  // Each reader now finds the decode nearest behind it.
  EXPECT_EQ(cache.get(5, 200), behind);
  EXPECT_EQ(cache.get(5, 400), ahead);
  EXPECT_EQ(decoder.calls, 2);
}

TEST(CacheSizeTest, ParsesSizesAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> size;
  };
  const Case cases[] = {
      {"0", 0},
      {"4096", 4096},
      {"64K", 64u << 10},
      {"256m", 256u << 20},
      {"2G", std::uint64_t{2} << 30},
      {"1T", std::uint64_t{1} << 40},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::nullopt},
      {"16777216T", std::nullopt},
      {"", std::nullopt},
      {"K", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1.5G", std::nullopt},
      {"1KB", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_cache_size(c.text), c.size) << c.text;
}

TEST(CacheSizeTest, ShowsSizesForMessages) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 bytes"},          {1, "1 byte"},           {1023, "1023 bytes"},
      {1024, "1 KiB"},         {1536, "1.5 KiB"},       {1025, "1.1 KiB"},
      {8u << 20, "8 MiB"},     {(1u << 30) - 1, "1024 MiB"},
      {std::uint64_t{1} << 62, "4 EiB"}, {UINT64_MAX, "16 EiB"},
  };
  for (const Case& c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace quarvel::mount
