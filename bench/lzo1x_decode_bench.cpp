// LZO1X decoding speed: the library's safe decoder into a reused buffer beside
// our streaming decoder through a 256 KiB window into a sink that discards,
// through a window that holds the whole output, and with the stream read
// into a 512 KiB buffer as extraction reads it. Inputs are made by the fixture
// writer and compressed with lzo1x_1_compress; every decoder's output is
// checked once before timing. Beside them, the entry of 4 GiB - 1 zero bytes
// whose stream is nearly all one match's length.
// Run: quarvel_lzo1x_bench [--size-mib=N] [benchmark flags]
#include <benchmark/benchmark.h>
#include <lzo/lzo1x.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/lzo1x_decoder.h"
#include "tests/support/fixture_writer.h"

namespace quarvel::bench {
namespace {

using fixture::Bytes;

constexpr std::size_t MIB = std::size_t{1} << 20;
// The window extraction decodes through (archive/entry_region.cpp).
constexpr std::size_t STREAMING_WINDOW = MIB / 4;
constexpr std::size_t INPUT_BUFFER = MIB / 2;
constexpr std::uint64_t ONE_MATCH_SIZE = 0xFFFFFFFFu;

struct Workload {
  std::string name;
  Bytes plain;
  Bytes stream;
};

// Game-like assets: short words, numbers and noise, compressing about 2:1.
Bytes assets(std::size_t size) { return fixture::asset_data(size, 1); }

// Mostly zero padding between asset blocks, as in textures and level files:
// long matches, compressing far more.
Bytes padded(std::size_t size) {
  Bytes out(size);
  const Bytes block = fixture::asset_data(64 * 1024, 2);
  for (std::size_t at = 0; at + block.size() <= size; at += 1 * MIB)
    std::memcpy(out.data() + at, block.data(), block.size());
  return out;
}

class DiscardingSink : public DecodedSink {
 public:
  bool take(std::span<const std::byte> bytes) override {
    benchmark::DoNotOptimize(bytes.data());
    return true;
  }
};

// The stream from memory, copied out as a file read would copy it.
class MemorySource : public EncodedSource {
 public:
  explicit MemorySource(const Bytes& stream) : stream_(stream) {}
  std::size_t read(std::span<std::byte> out) override {
    std::memcpy(out.data(), stream_.data() + at_, out.size());
    at_ += out.size();
    return out.size();
  }

 private:
  const Bytes& stream_;
  std::size_t at_ = 0;
};

// Compares each take with the expected bytes.
class CheckingSink : public DecodedSink {
 public:
  explicit CheckingSink(const Bytes& expected) : expected_(expected) {}
  bool take(std::span<const std::byte> bytes) override {
    if (bytes.size() > expected_.size() - at_ || std::memcmp(bytes.data(), expected_.data() + at_, bytes.size()) != 0)
      return false;
    at_ += bytes.size();
    return true;
  }
  bool complete() const { return at_ == expected_.size(); }

 private:
  const Bytes& expected_;
  std::size_t at_ = 0;
};

bool library_decode(const Workload& w, Bytes& out) {
  lzo_uint produced = out.size();
  const int rc = lzo1x_decompress_safe(reinterpret_cast<const unsigned char*>(w.stream.data()), w.stream.size(),
                                       reinterpret_cast<unsigned char*>(out.data()), &produced, nullptr);
  return rc == LZO_E_OK && produced == out.size();
}

void check(const Workload& w) {
  Bytes out(w.plain.size());
  if (!library_decode(w, out) || out != w.plain) throw std::runtime_error(w.name + ": library output differs");
  for (const std::size_t window : {STREAMING_WINDOW, w.plain.size()}) {
    Bytes scratch(window);
    CheckingSink sink(w.plain);
    if (lzo1x_decode(w.stream, w.plain.size(), scratch, sink) != DecodeStatus::ok || !sink.complete())
      throw std::runtime_error(w.name + ": decoder output differs");
  }
  Bytes window(STREAMING_WINDOW);
  Bytes input(INPUT_BUFFER);
  MemorySource source(w.stream);
  CheckingSink sink(w.plain);
  if (lzo1x_decode(source, w.stream.size(), input, w.plain.size(), window, sink) != DecodeStatus::ok ||
      !sink.complete())
    throw std::runtime_error(w.name + ": decoder output from a source differs");
}

void register_workload(const Workload& w) {
  const auto size = static_cast<std::int64_t>(w.plain.size());
  benchmark::RegisterBenchmark(("lzo1x/" + w.name + "/library_safe").c_str(), [&w, size](benchmark::State& state) {
    Bytes out(w.plain.size());
    for (auto _ : state) {
      if (!library_decode(w, out)) state.SkipWithError("library refused the stream");
      benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * size);
  });
  benchmark::RegisterBenchmark(("lzo1x/" + w.name + "/window_256kib").c_str(), [&w, size](benchmark::State& state) {
    Bytes window(STREAMING_WINDOW);
    DiscardingSink sink;
    for (auto _ : state) {
      if (lzo1x_decode(w.stream, w.plain.size(), window, sink) != DecodeStatus::ok)
        state.SkipWithError("decoder refused the stream");
    }
    state.SetBytesProcessed(state.iterations() * size);
  });
  benchmark::RegisterBenchmark(("lzo1x/" + w.name + "/window_256kib_input_512kib").c_str(),
                               [&w, size](benchmark::State& state) {
                                 Bytes window(STREAMING_WINDOW);
                                 Bytes input(INPUT_BUFFER);
                                 DiscardingSink sink;
                                 for (auto _ : state) {
                                   MemorySource source(w.stream);
                                   if (lzo1x_decode(source, w.stream.size(), input, w.plain.size(), window, sink) !=
                                       DecodeStatus::ok)
                                     state.SkipWithError("decoder refused the stream");
                                 }
                                 state.SetBytesProcessed(state.iterations() * size);
                               });
  benchmark::RegisterBenchmark(("lzo1x/" + w.name + "/window_whole").c_str(), [&w, size](benchmark::State& state) {
    Bytes window(w.plain.size());
    DiscardingSink sink;
    for (auto _ : state) {
      if (lzo1x_decode(w.stream, w.plain.size(), window, sink) != DecodeStatus::ok)
        state.SkipWithError("decoder refused the stream");
      benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * size);
  });
}

// The entry of 4 GiB - 1 zeros, through the streaming window only (the library
// would need the whole output in memory).
void register_one_match() {
  static const Bytes stream = fixture::lzo_zeros_stream(ONE_MATCH_SIZE);
  benchmark::RegisterBenchmark("lzo1x/one_match_4gib/window_256kib", [](benchmark::State& state) {
    Bytes window(STREAMING_WINDOW);
    DiscardingSink sink;
    for (auto _ : state) {
      if (lzo1x_decode(stream, ONE_MATCH_SIZE, window, sink) != DecodeStatus::ok)
        state.SkipWithError("decoder refused the stream");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(ONE_MATCH_SIZE));
  })->Unit(benchmark::kMillisecond);
}

}  // namespace
}  // namespace quarvel::bench

int main(int argc, char** argv) {
  using namespace quarvel::bench;
  std::size_t size_mib = 256;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--size-mib=", 11) == 0)
      size_mib = std::strtoul(argv[i] + 11, nullptr, 10);
    else
      args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (lzo_init() != LZO_E_OK) return 1;

  std::vector<Workload> workloads;
  workloads.push_back({"assets", assets(size_mib * MIB), {}});
  workloads.push_back({"padded", padded(size_mib * MIB), {}});
  for (Workload& w : workloads) {
    w.stream = quarvel::fixture::lzo_compress(w.plain);
    check(w);
    std::printf("%s: %zu MiB to %zu bytes (%.1f%%)\n", w.name.c_str(), size_mib, w.stream.size(),
                100.0 * static_cast<double>(w.stream.size()) / static_cast<double>(w.plain.size()));
    register_workload(w);
  }
  register_one_match();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
