// Benchmark program: opening, listing and extraction through the project and,
// in the same run and side by side, the baselines it is judged against. Writes
// the console figures and, at the end, a Markdown report with every ratio.
// Trusts the fixture writer for its inputs and checks each output once before timing.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <lzo/lzo1x.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/byte_reader.h"
#include "access/db_archive.h"
#include "archive/format_error.h"
#include "archive/lzhuf_decoder.h"
#include "bench/memory_probe.h"
#include "bench/report.h"
#include "bench/workloads.h"
#include "bench/write_whole.h"
#include "tests/support/simple_lzhuf.h"
#include "tools/common/go_on.h"
#include "tools/common/plugin_library.h"
#include "tools/common/private_folder.h"

// The environment handed to the spawned tar, so it inherits this process's variables.
extern char** environ;

namespace quarvel::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Passed to the benchmark library as --benchmark_repetitions, ahead of the user's own arguments.
constexpr int REPETITIONS = 5;
// Extraction writes up to 1 GiB a run and is slow to repeat on a busy disk.
constexpr int EXTRACT_REPETITIONS = 3;

// Defaults for a full run; parse_settings replaces them from --work-dir=, --results=, --plugin=,
// --tables-only and --quick.
struct Settings {
  fs::path work_dir = "bench-work";
  fs::path results = "RESULTS.md";
  fs::path plugin = QUARVEL_PLUGIN_PATH;
  // One table workload, and one set of decode, open and listing benchmarks, per record count.
  std::vector<std::size_t> table_sizes = {1000, 25000, 200000};
  std::size_t small_count = 20000;
  std::size_t large_count = 4;
  // 256 MiB per file; with large_count 4, each large workload holds 1 GiB, the figure
  // EXTRACT_REPETITIONS is chosen for.
  std::size_t large_size = 256u << 20;
  bool extraction = true;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---------------------------------------------------------------------------
// Decoding and opening.

struct DecodeResult {
  // Set only when the decoder raised Fault::bitstack; out then keeps whatever was decoded before
  // the failure.
  bool failed = false;
  std::vector<std::byte> out;
};

// The payload must hold at least 4 bytes: its first four, read little-endian, are the declared
// size, and the rest is the stream. Any FormatError other than bitstack is rethrown, so a decoder
// that fails in another way ends the checks instead of counting as a shared failure.
template <typename Decode>
DecodeResult run_decode(std::span<const std::byte> payload, Decode decode) {
  DecodeResult r;
  const std::uint32_t unpacked = load_u32le(payload.first<4>());
  // Five times the payload is only a reservation; decoders may still grow out beyond it.
  r.out.reserve(payload.size() * 5);
  try {
    decode(payload.subspan(4), unpacked, r.out);
  } catch (const FormatError& e) {
    if (e.fault() != Fault::bitstack) throw;
    r.failed = true;
  }
  return r;
}

// Adapts BitStack::decode to run_decode's decode(stream, size, out) shape, decoding into the
// vector.
void project_decode(std::span<const std::byte> stream, std::uint32_t unpacked, std::vector<std::byte>& out) {
  BitStack(stream).decode(unpacked, out);
}

// Same output and the same error for the real stream, cut-short streams and
// the garbage a wrong variant's unscrambling makes.
std::string check_decoders(const std::vector<TableWorkload>& tables) {
  // Each table gives 11 inputs: the whole payload, 8 cut-short ones and 2 wrongly unscrambled
  // ones. A cut keeps the 4-byte head and cut/9 of the stream: for a 904-byte payload (900-byte
  // stream), cut 1 keeps 104 bytes and cut 8 keeps 804.
  std::size_t cases = 0;
  for (const TableWorkload& t : tables) {
    std::vector<Bytes> inputs = {t.plain_payload};
    for (int cut = 1; cut <= 8; ++cut) {
      Bytes b(t.plain_payload.begin(), t.plain_payload.begin() +
                                           static_cast<std::ptrdiff_t>(4 + (t.plain_payload.size() - 4) * static_cast<std::size_t>(cut) / 9));
      inputs.push_back(std::move(b));
    }
    for (const ScrambleVariant v : {ScrambleVariant::ScrambledA, ScrambleVariant::ScrambledB}) {
      Bytes b = t.plain_payload;
      fixture::scramble(b, v);  // a wrong variant's view of the chunk
      // Little-endian 00 00 00 01 declares 16,777,216 bytes, the table size floor, so the decode
      // of the garbage stream is attempted in full.
      b[0] = b[1] = b[2] = std::byte{0x00};
      b[3] = std::byte{0x01};  // modest size, so that the full decode runs
      inputs.push_back(std::move(b));
    }
    for (const Bytes& in : inputs) {
      const DecodeResult a = run_decode(in, fixture::simple_lzhuf_decode);
      const DecodeResult b = run_decode(in, project_decode);
      // When both fail, the project's partial output must be a prefix of the simple decoder's;
      // when both succeed, the outputs must be equal byte for byte.
      const bool same = a.failed == b.failed &&
                        (a.failed ? (b.out.size() <= a.out.size() &&
                                     std::equal(b.out.begin(), b.out.end(), a.out.begin()))
                                  : a.out == b.out);
      if (!same) throw std::runtime_error("decoders disagree on a " + std::to_string(t.records) + "-record input");
      ++cases;
    }
  }
  return std::to_string(cases) + " inputs (whole, cut short, wrongly unscrambled): same bytes and same errors";
}

// Every variant opens to the same table, in the order a plain std::map gives.
std::string check_tables(const std::vector<TableWorkload>& tables) {
  // t.archive holds one file per variant; each must list exactly t.expected's keys and offsets in
  // the same order, checked entry by entry.
  std::size_t opened = 0;
  for (const TableWorkload& t : tables) {
    for (const auto& path : t.archive) {
      const auto archive = open_db_archive(path.string());
      if (!archive || archive->table().size() != t.expected.size())
        throw std::runtime_error("wrong table from " + path.string());
      std::size_t i = 0;
      for (const auto& [key, entry] : archive->table()) {
        if (key != t.expected[i].first || entry.offset != t.expected[i].second)
          throw std::runtime_error("wrong entry in " + path.string() + ": " + std::string(key));
        ++i;
      }
      ++opened;
    }
  }
  return std::to_string(opened) + " archives (every size and variant) open to the expected keys, order and entries";
}

// The lambdas hold t by reference, so `tables` must not change or be destroyed until
// RunSpecifiedBenchmarks has finished, which run keeps. Peak memory for each open is measured once
// here, before and apart from the timed runs.
void register_table_benchmarks(const std::vector<TableWorkload>& tables, Report& report) {
  for (const TableWorkload& t : tables) {
    const std::string n = std::to_string(t.records);
    const auto bytes = static_cast<std::int64_t>(t.decoded_size);
    const auto items = static_cast<std::int64_t>(t.records);
    benchmark::RegisterBenchmark(("decode/simple/" + n).c_str(), [&t, bytes, items](benchmark::State& state) {
      for (auto _ : state) benchmark::DoNotOptimize(run_decode(t.plain_payload, fixture::simple_lzhuf_decode));
      state.SetBytesProcessed(state.iterations() * bytes);
      state.SetItemsProcessed(state.iterations() * items);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("decode/project/" + n).c_str(), [&t, bytes, items](benchmark::State& state) {
      for (auto _ : state) benchmark::DoNotOptimize(run_decode(t.plain_payload, project_decode));
      state.SetBytesProcessed(state.iterations() * bytes);
      state.SetItemsProcessed(state.iterations() * items);
    })->Unit(benchmark::kMillisecond);

    for (const ScrambleVariant v : TRIAL_ORDER) {
      // Files are indexed by the enum's numeric value (0 ScrambledA, 1 ScrambledB, 2 Plain), while
      // TRIAL_ORDER only sets the order in which the benchmarks are registered.
      const std::string path = t.archive[static_cast<std::size_t>(v)].string();
      const std::string name = std::string("open/") + variant_name(v) + "/" + n;
      const PeakMemory peak = measure_open_peak(path);
      report.add_peak(name, peak, t.decoded_size);
      benchmark::RegisterBenchmark(name.c_str(), [path, bytes, items](benchmark::State& state) {
        for (auto _ : state) {
          auto archive = open_db_archive(path);
          if (!archive) state.SkipWithError("open failed");
          benchmark::DoNotOptimize(archive.get());
        }
        state.SetBytesProcessed(state.iterations() * bytes);
        state.SetItemsProcessed(state.iterations() * items);
      })->Unit(benchmark::kMillisecond);
    }
  }
}

// Opens for extraction; throws when the plug-in refuses the archive.
HANDLE_WCX open_for_extraction(const tools::WcxPlugin& plugin, const std::string& archive) {
  // Every caller in this file opens in extract mode, listing included.
  HANDLE_WCX handle = plugin.open(archive, host::PK_OM_EXTRACT);
  if (handle == nullptr) throw std::runtime_error("plug-in cannot open " + archive);
  return handle;
}

// Listing uses only the Plain archive; the plug-in is opened and closed outside the timed loop, so
// only the ReadHeader calls are measured, and a listing that finds fewer or more entries than
// records is reported as skipped.
void register_listing_benchmarks(const std::vector<TableWorkload>& tables, const tools::WcxPlugin& host) {
  for (const TableWorkload& t : tables) {
    const std::string path = t.archive[static_cast<std::size_t>(ScrambleVariant::Plain)].string();
    benchmark::RegisterBenchmark(("list/plugin/" + std::to_string(t.records)).c_str(),
                                 [&host, path, items = static_cast<std::int64_t>(t.records)](benchmark::State& state) {
      HANDLE_WCX handle = open_for_extraction(host, path);
      tHeaderData header{};
      for (auto _ : state) {
        std::int64_t listed = 0;
        while (host.ReadHeader(handle, &header) == 0) ++listed;
        if (listed != items) state.SkipWithError("listing is incomplete");
      }
      host.CloseArchive(handle);
      state.SetItemsProcessed(state.iterations() * items);
    })->Unit(benchmark::kMillisecond);
  }
}

// ---------------------------------------------------------------------------
// Extraction.

// A fresh, empty destination folder per run inside `dir`, removed afterwards
// (untimed). Earlier runs' files are flushed first: their writeback would
// otherwise land in whichever run comes next.
tools::PrivateFolder destination(const fs::path& dir) {
  // sync() comes after the directory is made and before the folder is created, so the flush is
  // never counted in a timed body.
  fs::create_directories(dir);
  ::sync();
  return tools::PrivateFolder("run-", dir);
}

// Appending an empty component ends the path with a separator, so file names can be concatenated
// onto the prefix directly.
std::string prefix_of(const tools::PrivateFolder& folder) { return (folder.path() / "").string(); }

// lzo_init has to succeed before lzo1x_decompress_safe is used; it is called at the start of every
// LZO run, outside the clock.
void lzo_ready() {
  if (lzo_init() != LZO_E_OK) throw std::runtime_error("lzo_init failed");
}

// Floor: every file written whole from memory.
double time_writes_from_memory(const ExtractWorkload& w, const std::string& prefix) {
  const auto start = Clock::now();
  for (std::size_t i = 0; i < w.dest_names.size(); ++i)
    write_whole(prefix + w.dest_names[i], w.contents[i].data(), w.contents[i].size());
  return seconds_since(start);
}

// Baseline for compressed entries: bare LZO decode into one warm buffer, then
// one write per file.
double time_lzo_writes(const ExtractWorkload& w, const std::string& prefix) {
  lzo_ready();
  // Grows only, to the largest decoded content, so no timed run pays for allocating or first
  // touching it.
  static std::vector<unsigned char> buffer;  // reused across runs, already touched
  std::size_t largest = 0;
  for (const Bytes& c : w.contents) largest = std::max(largest, c.size());
  if (buffer.size() < largest) buffer.assign(largest, 0);
  const auto start = Clock::now();
  for (std::size_t i = 0; i < w.dest_names.size(); ++i) {
    // lzo1x_decompress_safe reads produced as the room available and overwrites it with the length
    // it decoded, which is what gets written.
    lzo_uint produced = buffer.size();
    lzo1x_decompress_safe(reinterpret_cast<const unsigned char*>(w.stored[i].data()), w.stored[i].size(),
                          buffer.data(), &produced, nullptr);
    write_whole(prefix + w.dest_names[i], reinterpret_cast<const std::byte*>(buffer.data()), produced);
  }
  return seconds_since(start);
}

// The untimed twin of time_plugin_extraction, used once per workload to check the output;
// dest_path is a mutable copy because ProcessFile takes char pointers.
void extract_with_plugin(const tools::WcxPlugin& host, const ExtractWorkload& w, const std::string& prefix) {
  HANDLE_WCX handle = open_for_extraction(host, w.archive.string());
  host.SetProcessDataProc(handle, go_on);
  tHeaderData header{};
  std::string dest_path = prefix;
  while (host.ReadHeader(handle, &header) == 0) {
    std::string dest_name = dest_name_of(header.FileName);
    const int rc = host.ProcessFile(handle, host::PK_EXTRACT, dest_path.data(), dest_name.data());
    if (rc != 0) throw std::runtime_error("extracting " + dest_name + " failed with " + std::to_string(rc));
  }
  host.CloseArchive(handle);
}

// Same entries, but the plug-in opened outside the clock: only the listing and
// per-entry calls are timed.
double time_plugin_extraction(const tools::WcxPlugin& host, const ExtractWorkload& w, const std::string& prefix) {
  // Opening before the clock starts leaves table decoding out of the extraction figure.
  HANDLE_WCX handle = open_for_extraction(host, w.archive.string());
  host.SetProcessDataProc(handle, go_on);
  tHeaderData header{};
  std::string dest_path = prefix;
  const auto start = Clock::now();
  while (host.ReadHeader(handle, &header) == 0) {
    std::string dest_name = dest_name_of(header.FileName);
    const int rc = host.ProcessFile(handle, host::PK_EXTRACT, dest_path.data(), dest_name.data());
    if (rc != 0) throw std::runtime_error("extracting " + dest_name + " failed with " + std::to_string(rc));
  }
  const double elapsed = seconds_since(start);
  host.CloseArchive(handle);
  return elapsed;
}

// Reads one byte more than the entry holds, so a file longer than its entry shows as a size
// mismatch: for a 10-byte entry, a 12-byte file yields 11 bytes and fails.
std::string check_extraction(const tools::WcxPlugin& host, const ExtractWorkload& w, const fs::path& dir) {
  const tools::PrivateFolder dest = destination(dir);
  extract_with_plugin(host, w, prefix_of(dest));
  for (std::size_t i = 0; i < w.dest_names.size(); ++i) {
    std::ifstream in(prefix_of(dest) + w.dest_names[i], std::ios::binary);
    Bytes got(w.contents[i].size() + 1);
    in.read(reinterpret_cast<char*>(got.data()), static_cast<std::streamsize>(got.size()));
    got.resize(static_cast<std::size_t>(in.gcount()));
    if (got != w.contents[i]) throw std::runtime_error("extracted bytes differ: " + w.dest_names[i]);
  }
  return std::to_string(w.dest_names.size()) + " files identical to their entries";
}

// The timing covers starting tar, which posix_spawnp finds on PATH, and waiting for it; a failed
// start or a non-zero exit throws.
double run_tar(const fs::path& tarball, const std::string& dir) {
  std::vector<std::string> args = {"tar", "-xf", tarball.string(), "-C", dir};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "tar", nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start tar");
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double elapsed = seconds_since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("tar failed");
  return elapsed;
}

// One iteration per repetition with manual time: folder creation, the sync and the folder's
// removal happen in the loop but outside the time the body reports, in seconds.
template <typename Body>
void register_extraction(const std::string& name, const fs::path& dir, std::int64_t files, std::int64_t bytes,
                         Body body) {
  benchmark::RegisterBenchmark(name.c_str(), [dir, files, bytes, body](benchmark::State& state) {
    for (auto _ : state) {
      const tools::PrivateFolder dest = destination(dir);
      state.SetIterationTime(body(prefix_of(dest)));
    }
    state.SetItemsProcessed(state.iterations() * files);
    state.SetBytesProcessed(state.iterations() * bytes);
  })->UseManualTime()->Iterations(1)->Repetitions(EXTRACT_REPETITIONS)->Unit(benchmark::kMillisecond);
}

// Each plug-in run is paired with its baseline: stored small files with plain writes and tar,
// compressed ones with bare LZO decoding plus writes. Workloads are held by reference, so `small`
// and `large` must outlive the run.
void register_extraction_benchmarks(const tools::WcxPlugin& host, const std::vector<ExtractWorkload>& small,
                                    const std::vector<ExtractWorkload>& large, const fs::path& tarball,
                                    const fs::path& out_dir) {
  for (const ExtractWorkload& w : small) {
    const std::string kind = w.compressed ? "small_compressed" : "small_stored";
    const auto files = static_cast<std::int64_t>(w.dest_names.size());
    const auto bytes = static_cast<std::int64_t>(w.total_real);
    register_extraction("extract/" + kind + "/plugin", out_dir / kind, files, bytes,
                        [&host, &w](const std::string& prefix) { return time_plugin_extraction(host, w, prefix); });
    if (!w.compressed) {
      register_extraction("extract/small/open_write_close", out_dir / "floor", files, bytes,
                          [&w](const std::string& prefix) { return time_writes_from_memory(w, prefix); });
      register_extraction("extract/small/tar", out_dir / "tar", files, bytes,
                          [tarball](const std::string& prefix) { return run_tar(tarball, prefix); });
    } else {
      register_extraction("extract/small_compressed/lzo_write", out_dir / "lzo_small", files, bytes,
                          [&w](const std::string& prefix) { return time_lzo_writes(w, prefix); });
    }
  }
  for (const ExtractWorkload& w : large) {
    const std::string kind = w.compressed ? "large_compressed" : "large_stored";
    const auto files = static_cast<std::int64_t>(w.dest_names.size());
    const auto bytes = static_cast<std::int64_t>(w.total_real);
    register_extraction("extract/" + kind + "/plugin", out_dir / kind, files, bytes,
                        [&host, &w](const std::string& prefix) { return time_plugin_extraction(host, w, prefix); });
    if (!w.compressed) {
      register_extraction("extract/large_stored/single_write", out_dir / "write", files, bytes,
                          [&w](const std::string& prefix) { return time_writes_from_memory(w, prefix); });
    } else {
      register_extraction("extract/large_compressed/lzo_write", out_dir / "lzo_large", files, bytes,
                          [&w](const std::string& prefix) { return time_lzo_writes(w, prefix); });
    }
  }
}

// The staging folder lives in the inner scope and is removed before returning; the tarball stays
// in `work`.
fs::path make_tarball(const ExtractWorkload& w, const fs::path& work) {
  const fs::path tarball = work / "small.tar";
  {
    const tools::PrivateFolder staging = destination(work / "tar-staging");
    for (std::size_t i = 0; i < w.dest_names.size(); ++i)
      write_whole(prefix_of(staging) + w.dest_names[i], w.contents[i].data(), w.contents[i].size());
    const std::string cmd = "tar -cf '" + tarball.string() + "' -C '" + staging.path().string() + "' .";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot make the tarball");
  }
  return tarball;
}

// Recognised flags are consumed and the rest are packed down to argv[1..kept), with argc shrunk to
// match, so only unrecognised arguments reach benchmark::Initialize. Each substr offset is its
// prefix's length, e.g. 11 for "--work-dir=".
Settings parse_settings(int& argc, char** argv) {
  Settings s;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--work-dir=", 0) == 0) s.work_dir = a.substr(11);
    else if (a.rfind("--results=", 0) == 0) s.results = a.substr(10);
    else if (a.rfind("--plugin=", 0) == 0) s.plugin = a.substr(9);
    else if (a == "--tables-only") s.extraction = false;
    else if (a == "--quick") {
      // --quick keeps the two smaller tables, 2,000 small files and two 16 MiB large files.
      s.table_sizes = {1000, 25000};
      s.small_count = 2000;
      s.large_count = 2;
      s.large_size = 16u << 20;
    } else argv[kept++] = argv[i];
  }
  argc = kept;
  return s;
}

void log(const std::string& text) { std::cerr << "[bench] " << text << std::endl; }

}  // namespace

int run(int argc, char** argv) {
  // Settings are parsed first, so the defaults below and the remaining user arguments are all the
  // benchmark library sees.
  Settings settings = parse_settings(argc, argv);
  std::vector<std::string> args = {argv[0], "--benchmark_repetitions=" + std::to_string(REPETITIONS),
                                   "--benchmark_report_aggregates_only=true",
                                   "--benchmark_enable_random_interleaving=true"};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::vector<char*> bench_argv;
  for (auto& a : args) bench_argv.push_back(a.data());
  int bench_argc = static_cast<int>(bench_argv.size());
  // bench_argv points into args, which stays alive for the rest of run.
  benchmark::Initialize(&bench_argc, bench_argv.data());

  fs::create_directories(settings.work_dir);
  const fs::path out_dir = settings.work_dir / "out";
  Report report;

  std::vector<TableWorkload> tables;
  for (const std::size_t n : settings.table_sizes) {
    const auto start = Clock::now();
    tables.push_back(make_table_workload(settings.work_dir, n));
    log("table workload " + std::to_string(n) + " records written in " + std::to_string(seconds_since(start)) + " s");
  }
  // Both checks run before any benchmark is registered, so a wrong decoder or table stops the
  // program before timing begins.
  report.add_check("decoder", check_decoders(tables));
  report.add_check("tables", check_tables(tables));
  register_table_benchmarks(tables, report);
  for (const TableWorkload& t : tables) report.add_table(t.records, t.decoded_size, t.plain_payload.size());

  // The plug-in is loaded once; listing and extraction benchmarks hold it by reference until the
  // run ends.
  const tools::WcxPlugin host(settings.plugin.string());
  register_listing_benchmarks(tables, host);

  // With --tables-only the benchmarks still run and print to the console, but no Markdown report
  // is written.
  if (!settings.extraction) {
    benchmark::ConsoleReporter console;
    CollectingReporter collector(console, report);
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    return 0;
  }
  std::vector<ExtractWorkload> small;
  small.push_back(make_small_workload(settings.work_dir, settings.small_count, false));
  small.push_back(make_small_workload(settings.work_dir, settings.small_count, true));
  log("small extraction workloads written");
  std::vector<ExtractWorkload> large;
  large.push_back(make_large_workload(settings.work_dir, settings.large_count, settings.large_size, false));
  large.push_back(make_large_workload(settings.work_dir, settings.large_count, settings.large_size, true));
  log("large extraction workloads written");
  // Each check gets its own fresh folder under out/check, which is removed when the check returns.
  for (const ExtractWorkload& w : small) report.add_check(w.archive.filename().string(), check_extraction(host, w, out_dir / "check"));
  for (const ExtractWorkload& w : large) report.add_check(w.archive.filename().string(), check_extraction(host, w, out_dir / "check"));
  // small[0] is the uncompressed workload, so the tarball holds the same bytes the stored-file
  // benchmarks extract.
  const fs::path tarball = make_tarball(small[0], settings.work_dir);
  report.set_extraction(small[0].dest_names.size(), small[0].total_real, large[0].dest_names.size(), large[0].total_real);
  register_extraction_benchmarks(host, small, large, tarball, out_dir);

  benchmark::ConsoleReporter console;
  CollectingReporter collector(console, report);
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  report.write(settings.results);
  log("results written to " + settings.results.string());
  return 0;
}

}  // namespace quarvel::bench

// Exactly two arguments starting with --probe-open run probe_open on the given path instead of the
// benchmarks; any std::exception from either path ends the program with status 1 and its message.
int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::string(argv[1]) == "--probe-open") return quarvel::bench::probe_open(argv[2]);
    return quarvel::bench::run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "bench: " << e.what() << '\n';
    return 1;
  }
}
