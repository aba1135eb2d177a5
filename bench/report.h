// Collects the medians of one benchmark run and writes them, with every ratio
// the project is judged by, as a Markdown report.
#pragma once
#include <benchmark/benchmark.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/memory_probe.h"

namespace quarvel::bench {

struct Median {
  double seconds = 0;  // per iteration
  std::map<std::string, double> counters;
};

class Report {
 public:
  Report();  // notes the machine's load at the start of the run
  void add_check(const std::string& what, const std::string& result) { checks_.emplace_back(what, result); }
  void add_peak(const std::string& name, const PeakMemory& peak, std::size_t decoded_size);
  void add_table(std::size_t records, std::size_t decoded_size, std::size_t chunk_size);
  void set_extraction(std::size_t small_files, std::size_t small_bytes, std::size_t large_files,
                      std::size_t large_bytes);
  void add_median(const std::string& name, const Median& m) { medians_[name] = m; }

  void write(const std::filesystem::path& path) const;

 private:
  struct Peak {
    PeakMemory memory;
    std::size_t decoded_size;
  };
  struct Table {
    std::size_t records, decoded_size, chunk_size;
  };

  double seconds(const std::string& name) const;  // 0 when missing

  std::vector<std::pair<std::string, std::string>> checks_;
  std::map<std::string, Peak> peaks_;
  std::vector<Table> tables_;
  std::size_t small_files_ = 0, small_bytes_ = 0, large_files_ = 0, large_bytes_ = 0;
  std::map<std::string, Median> medians_;
  std::string start_load_;
};

// Passes everything on to the console and keeps the median of each benchmark.
class CollectingReporter : public benchmark::BenchmarkReporter {
 public:
  CollectingReporter(benchmark::BenchmarkReporter& display, Report& report) : display_(display), report_(report) {}
  bool ReportContext(const Context& context) override { return display_.ReportContext(context); }
  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override { display_.Finalize(); }

 private:
  benchmark::BenchmarkReporter& display_;
  Report& report_;
};

}  // namespace quarvel::bench
