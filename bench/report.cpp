// Markdown report of one run. Every ratio is computed here from the medians of
// that same run, so figures and ratios always belong together.
#include "bench/report.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "archive/table_unscrambler.h"

namespace quarvel::bench {
namespace {

// Decimal megabytes: every MB and MB/s figure counts 10^6 bytes.
constexpr double MB = 1e6;

// Formats with the given number of decimals: fixed(3.14159, 2) gives "3.14".
std::string fixed(double value, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, value);
  return buf;
}

// Text after the first "model name" line's colon and the space after it; "unknown" when no such
// line exists.
std::string cpu_model() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "unknown";
}

// Other work on the machine colours absolute figures; the report says how much there was.
std::string load_average() {
  // The first two fields of /proc/loadavg are the 1- and 5-minute averages; if either read fails
  // the stream tests false and "unknown" is returned.
  std::ifstream in("/proc/loadavg");
  std::string one, five;
  in >> one >> five;
  return in ? one + " (1 min), " + five + " (5 min)" : "unknown";
}

// Current time in UTC, to the minute.
std::string now_utc() {
  const std::time_t t = std::time(nullptr);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M UTC", std::gmtime(&t));
  return buf;
}

// One row of the Targets table: figure is the measured ratio, goal the text shown, met computed
// when the row is built.
struct Target {
  std::string what;
  double figure;
  std::string goal;
  bool met;
};

}  // namespace

// The load is captured at construction, so write can set the start-of-run load beside the load
// when the report is written.
Report::Report() : start_load_(load_average()) {}

// Keyed by benchmark name, such as "open/Plain/20000"; a second add under the same name replaces
// the first. decoded_size is kept for the per-table ratios.
void Report::add_peak(const std::string& name, const PeakMemory& peak, std::size_t decoded_size) {
  peaks_[name] = Peak{peak, decoded_size};
}

// Tables are kept in the order added; the Targets section takes the last one as the largest.
void Report::add_table(std::size_t records, std::size_t decoded_size, std::size_t chunk_size) {
  tables_.push_back(Table{records, decoded_size, chunk_size});
}

void Report::set_extraction(std::size_t small_files, std::size_t small_bytes, std::size_t large_files,
                            std::size_t large_bytes) {
  small_files_ = small_files;
  small_bytes_ = small_bytes;
  large_files_ = large_files;
  large_bytes_ = large_bytes;
}

// Median seconds for a benchmark name, or 0.0 when none was collected (errored or filtered out).
// Throughput columns test for 0 before dividing.
double Report::seconds(const std::string& name) const {
  const auto at = medians_.find(name);
  return at == medians_.end() ? 0.0 : at->second.seconds;
}

// The whole document is built in a string stream and written to the file in one step at the end.
// The commit comes from the QUARVEL_BENCH_COMMIT environment variable.
void Report::write(const std::filesystem::path& path) const {
  std::ostringstream md;
  utsname un{};
  ::uname(&un);
  const char* commit = std::getenv("QUARVEL_BENCH_COMMIT");
  md << "# Benchmark results\n\n"
     << "Written by `bash scripts/bench.sh` (release build, `bench/` program) on " << now_utc() << ".\n"
     << "Machine: " << cpu_model() << ", " << ::sysconf(_SC_NPROCESSORS_ONLN) << " cores, Linux " << un.release
     << ". Commit: " << (commit != nullptr ? commit : "unknown") << ".\n"
     << "Load average at the start of the run: " << start_load_ << "; when the report was written: "
     << load_average() << ".\n\n"
     << "Every figure is the median of 5 repetitions (3 for extraction); the project and its baselines ran in\n"
     << "the same run, their repetitions interleaved. Absolute times vary between machines and runs (this one\n"
     << "was shared with other work); the ratios are what counts.\n\n";

  md << "## Checks made before timing\n\n";
  for (const auto& [what, result] : checks_) md << "- " << what << ": " << result << "\n";

  md << "\n## Opening an archive (chunk walk, unscrambling, decoding, parsing, table)\n\n"
     << "A ScrambledA archive opens at the first attempt, Plain at the second and ScrambledB at the third, after\n"
     << "the earlier attempts have failed on the garbled table. MB/s counts decoded table bytes. Peak heap is the\n"
     << "highest live heap above the start of the open; peak resident the highest resident set above it (both\n"
     << "taken in a fresh child process), each also as a multiple of the decoded table size. The heap figure\n"
     << "counts the decoded table's whole reservation of five times the chunk size, of which only the pages the\n"
     << "decoder writes are ever touched; the resident figure is the memory actually used.\n\n"
     << "| records | variant | ms | decoded MB/s | records/s | peak heap MB | heap / table | peak resident MB | resident / table |\n"
     << "|---:|---|---:|---:|---:|---:|---:|---:|---:|\n";
  // One row per table and variant, in TRIAL_ORDER, under the name "open/<variant>/<records>". A
  // missing peak shows 0. Throughput is decoded bytes / seconds / 1e6: a 20,000,000-byte table
  // opened in 0.04 s gives 500.0 MB/s.
  for (const Table& t : tables_) {
    for (const ScrambleVariant variant : TRIAL_ORDER) {
      const char* v = variant_name(variant);
      const std::string name = std::string("open/") + v + "/" + std::to_string(t.records);
      const double s = seconds(name);
      const auto peak = peaks_.find(name);
      const double heap = peak != peaks_.end() ? static_cast<double>(peak->second.memory.heap_bytes) : 0;
      const double rss = peak != peaks_.end() ? static_cast<double>(peak->second.memory.resident_bytes) : 0;
      const double table = static_cast<double>(t.decoded_size);
      md << "| " << t.records << " | " << v << " | " << fixed(s * 1e3, 2) << " | "
         << fixed(s > 0 ? table / s / MB : 0, 1) << " | " << fixed(s > 0 ? static_cast<double>(t.records) / s : 0, 0)
         << " | " << fixed(heap / MB, 1) << " | " << fixed(heap / table, 2) << " | " << fixed(rss / MB, 1) << " | "
         << fixed(rss / table, 2) << " |\n";
    }
  }

  md << "\n## Decoding the table alone (Plain table in memory, output reserved at five times the chunk)\n\n"
     << "`simple` is the baseline in `tests/support/simple_lzhuf.cpp`, the published algorithm written plainly;\n"
     << "`project` is `BitStack::decode`.\n\n"
     << "| records | decoded MB | chunk MB | simple ms | simple MB/s | project ms | project MB/s | speed-up |\n"
     << "|---:|---:|---:|---:|---:|---:|---:|---:|\n";
  // The speed-up is simple time over project time: 30 ms against 12 ms prints 2.50×.
  for (const Table& t : tables_) {
    const std::string n = std::to_string(t.records);
    const double simple = seconds("decode/simple/" + n);
    const double project = seconds("decode/project/" + n);
    const double table = static_cast<double>(t.decoded_size);
    md << "| " << t.records << " | " << fixed(table / MB, 2) << " | " << fixed(static_cast<double>(t.chunk_size) / MB, 2)
       << " | " << fixed(simple * 1e3, 2) << " | " << fixed(simple > 0 ? table / simple / MB : 0, 1) << " | "
       << fixed(project * 1e3, 2) << " | " << fixed(project > 0 ? table / project / MB : 0, 1) << " | "
       << fixed(project > 0 ? simple / project : 0, 2) << "× |\n";
  }

  md << "\n## Listing every entry through the exports (ReadHeader until it answers 10, plug-in loaded with dlopen)\n\n"
     << "| records | ms per full listing | ns per entry |\n|---:|---:|---:|\n";
  // ns per entry is seconds × 1e9 / records: 2 ms for 100,000 records gives 20.0 ns.
  for (const Table& t : tables_) {
    const double s = seconds("list/plugin/" + std::to_string(t.records));
    md << "| " << t.records << " | " << fixed(s * 1e3, 2) << " | "
       << fixed(s * 1e9 / static_cast<double>(t.records), 1) << " |\n";
  }

  // Extraction medians are looked up by fixed names. us gives microseconds per small file; gbs
  // gives decimal GB of large data per second, or 0 without a median.
  const double files = static_cast<double>(small_files_);
  const double small_stored = seconds("extract/small_stored/plugin");
  const double small_compressed = seconds("extract/small_compressed/plugin");
  const double owc = seconds("extract/small/open_write_close");
  const double tar = seconds("extract/small/tar");
  const double lzo_small = seconds("extract/small_compressed/lzo_write");
  const double large_stored = seconds("extract/large_stored/plugin");
  const double large_compressed = seconds("extract/large_compressed/plugin");
  const double single_write = seconds("extract/large_stored/single_write");
  const double lzo_large = seconds("extract/large_compressed/lzo_write");
  const double large_gb = static_cast<double>(large_bytes_) / 1e9;
  auto us = [&](double s) { return fixed(s * 1e6 / files, 1); };
  auto gbs = [&](double s) { return fixed(s > 0 ? large_gb / s : 0, 2); };

  md << "\n## Extraction through the exports, as a host does it\n\n"
     << "The plug-in is opened outside the clock; each run then lists and extracts every entry (ReadHeader,\n"
     << "ProcessFile with PK_EXTRACT, a progress callback) into a new, empty folder, removed afterwards. The\n"
     << "baselines write the same files with the same names into a new folder too.\n\n"
     << "### " << small_files_ << " small entries (1-16 KB, " << fixed(static_cast<double>(small_bytes_) / MB, 1)
     << " MB in all)\n\n"
     << "| how | ms | µs per file |\n|---|---:|---:|\n"
     << "| plug-in, stored entries | " << fixed(small_stored * 1e3, 1) << " | " << us(small_stored) << " |\n"
     << "| plug-in, compressed entries | " << fixed(small_compressed * 1e3, 1) << " | " << us(small_compressed) << " |\n"
     << "| floor: open + write + close from memory | " << fixed(owc * 1e3, 1) << " | " << us(owc) << " |\n"
     << "| `tar -xf` of the same files | " << fixed(tar * 1e3, 1) << " | " << us(tar) << " |\n"
     << "| bare lzo1x_decompress_safe + open + write + close | " << fixed(lzo_small * 1e3, 1) << " | " << us(lzo_small)
     << " |\n\n"
     << "### " << large_files_ << " large entries (" << fixed(large_gb, 2) << " GB in all)\n\n"
     << "| how | ms | GB/s |\n|---|---:|---:|\n"
     << "| plug-in, stored entries | " << fixed(large_stored * 1e3, 1) << " | " << gbs(large_stored) << " |\n"
     << "| floor: one write() per file from memory | " << fixed(single_write * 1e3, 1) << " | " << gbs(single_write)
     << " |\n"
     << "| plug-in, compressed entries | " << fixed(large_compressed * 1e3, 1) << " | " << gbs(large_compressed)
     << " |\n"
     << "| bare lzo1x_decompress_safe (reused buffer) + one write() | " << fixed(lzo_large * 1e3, 1) << " | "
     << gbs(lzo_large) << " |\n";

  // Targets, from the largest table measured.
  std::vector<Target> targets;
  bool decode_met = !tables_.empty();
  // One decode target per table. The denominator is held at 1e-12 or more, so a missing project
  // median gives a huge ratio rather than a division by zero.
  for (const Table& t : tables_) {
    const std::string n = std::to_string(t.records);
    const double ratio = seconds("decode/simple/" + n) / std::max(seconds("decode/project/" + n), 1e-12);
    decode_met = decode_met && ratio >= 1.5;
    targets.push_back({"table decode speed vs simple decoder, " + n + " records", ratio, "≥ 1.5", ratio >= 1.5});
  }
  // The open targets use only the last table added: Plain open against decoding alone, and
  // ScrambledB open against Plain.
  if (!tables_.empty()) {
    const std::string n = std::to_string(tables_.back().records);
    const double plain = seconds("open/Plain/" + n);
    const double b = seconds("open/ScrambledB/" + n);
    const double decode = seconds("decode/project/" + n);
    targets.push_back({"open Plain " + n + " / decode its table alone", plain / decode, "≤ 1.3", plain / decode <= 1.3});
    targets.push_back({"open ScrambledB " + n + " / open Plain " + n, b / plain, "≤ 1.5", b / plain <= 1.5});
    // The worst variant is the largest heap/table and resident/table ratio among the variants that
    // have a recorded peak.
    double heap_worst = 0, rss_worst = 0;
    for (const ScrambleVariant variant : TRIAL_ORDER) {
      const char* v = variant_name(variant);
      const auto peak = peaks_.find(std::string("open/") + v + "/" + n);
      if (peak == peaks_.end()) continue;
      const double table = static_cast<double>(peak->second.decoded_size);
      heap_worst = std::max(heap_worst, static_cast<double>(peak->second.memory.heap_bytes) / table);
      rss_worst = std::max(rss_worst, static_cast<double>(peak->second.memory.resident_bytes) / table);
    }
    // The reservation alone, prescribed at five times the chunk, is this much of the table.
    const double reserved = 5.0 * static_cast<double>(tables_.back().chunk_size) /
                            static_cast<double>(tables_.back().decoded_size);
    // The label carries the reservation's share, five times the chunk over the decoded size (chunk
    // 4 MB, table 10 MB gives 2.00), to set beside the heap ratio.
    targets.push_back({"peak heap while opening / decoded table, " + n +
                           " records, worst variant (its untouched output reservation alone: " + fixed(reserved, 2) + ")",
                       heap_worst, "≤ 3", heap_worst <= 3});
    targets.push_back({"peak resident while opening / decoded table, " + n + " records, worst variant", rss_worst,
                       "≤ 3", rss_worst <= 3});
  }
  // Small-entry ratios divide the plug-in's time by a baseline's, so lower is better. The
  // large-entry speed ratios below divide the baseline's time by the plug-in's, so higher is
  // better.
  targets.push_back({"small stored entries / open+write+close floor, per file", small_stored / owc, "≤ 1.5",
                     small_stored / owc <= 1.5});
  targets.push_back({"small stored entries / tar -xf", small_stored / tar, "≤ 1.0", small_stored <= tar});
  targets.push_back({"small compressed entries / open+write+close floor, per file", small_compressed / owc, "≤ 1.5",
                     small_compressed / owc <= 1.5});
  targets.push_back({"small compressed entries / tar -xf", small_compressed / tar, "≤ 1.0", small_compressed <= tar});
  // Rows whose goal is "-" print "-" in the met column whatever met holds.
  targets.push_back({"small compressed entries / bare decode + open+write+close (for information)",
                     small_compressed / lzo_small, "-", true});
  targets.push_back({"large stored speed / single-write floor", single_write / large_stored, "≥ 0.8",
                     single_write / large_stored >= 0.8});
  targets.push_back({"large compressed speed / bare decode + write", lzo_large / large_compressed, "≥ 1.0",
                     lzo_large >= large_compressed});

  md << "\n## Targets\n\n| ratio | measured | target | met |\n|---|---:|---:|---|\n";
  for (const Target& t : targets)
    md << "| " << t.what << " | " << fixed(t.figure, 2) << " | " << t.goal << " | " << (t.goal == "-" ? "-" : t.met ? "yes" : "**no**") << " |\n";

  std::ofstream out(path);
  out << md.str();
}

// Only median aggregates without errors are kept. Adjusted real time is in the run's time unit;
// dividing by GetTimeUnitMultiplier gives seconds (250 in milliseconds gives 0.25 s). Every run is
// still passed on to display_ for the console.
void CollectingReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median" || run.error_occurred) continue;
    Median m;
    m.seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    for (const auto& [name, counter] : run.counters) m.counters[name] = counter.value;
    report_.add_median(run.run_name.function_name, m);
  }
  display_.ReportRuns(runs);
}

}  // namespace quarvel::bench
