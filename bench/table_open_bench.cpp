// Opening cost of one table archive, each run in a fresh process: wall time of
// open_db_archive (median of the runs asked for) and the resident memory the
// first open added. `make DIR` writes the archives it is run on: 26.8 MB files
// whose tables repeat one record into 1 GiB by LZHUF matches, or one record or
// a cycle of 100 into eight times their stream, the most a table may declare;
// and a real-shaped table of 200,000 entries (the benchmark's table workload).
// Linux only (/proc). Run by hand; the figures go to bench/RESULTS.md.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/db_archive.h"
#include "bench/workloads.h"
#include "tests/support/fixture_writer.h"

namespace {

using quarvel::fixture::Bytes;

constexpr std::size_t FILE_SIZE = 26'800'000;
// Eight times the stream of that file, a whole number of 60-byte matches.
constexpr std::uint32_t AT_THE_LIMIT = (FILE_SIZE - 12) * 8 / 60 * 60;

std::size_t status_field(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::stoull(line.substr(n + 1)) * 1024;
  return 0;
}

// Records of 30 bytes, `distinct` names in turn, repeated into unpacked_size
// bytes; the stream padded to a 26.8 MB file, the size of the archive that
// was reported.
void make_repeated(const std::filesystem::path& path, std::uint32_t unpacked_size, int distinct) {
  std::vector<quarvel::fixture::Record> unit;
  for (int i = 0; i < distinct; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "sky\\%04d.dds", i);
    unit.push_back({name, 7, 7, 0, 0, {}});
  }
  const Bytes records = quarvel::fixture::encode_records(unit);
  Bytes payload;
  quarvel::fixture::put_u32le(payload, unpacked_size);
  const Bytes stream = quarvel::fixture::lzhuf_repeat(records, unpacked_size);
  payload.insert(payload.end(), stream.begin(), stream.end());
  payload.resize(std::max<std::size_t>(payload.size(), FILE_SIZE - 8));
  quarvel::fixture::ChunkWriter writer;
  writer.chunk(1, payload);
  quarvel::fixture::write_file(path, writer.bytes());
}

int open_runs(const std::string& archive, int runs) {
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const std::size_t rss_before = status_field("VmRSS:");
  std::vector<double> ms(static_cast<std::size_t>(std::max(runs, 1)));
  std::size_t entries = 0;
  bool listed = false;
  std::size_t added = 0;
  for (std::size_t i = 0; i < ms.size(); ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto opened = quarvel::open_db_archive(archive);
    ms[i] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (i == 0) {
      const std::size_t hwm = status_field("VmHWM:");
      added = hwm > rss_before ? hwm - rss_before : 0;
      if (const quarvel::DbArchive* a = opened.get(); a != nullptr) {
        listed = true;
        entries = a->table().size();
      }
    }
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%s: %s, %zu entries; open median %.1f ms of %d (best %.1f ms); resident added by the first open %.1f MB\n",
              archive.c_str(), listed ? "listed" : "refused", entries, ms[ms.size() / 2], static_cast<int>(ms.size()), ms.front(),
              static_cast<double>(added) / 1e6);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "make") == 0) {
    const std::filesystem::path dir = argv[2];
    std::filesystem::create_directories(dir);
    make_repeated(dir / "repeated_1GiB.db", 1u << 30, 1);
    make_repeated(dir / "repeated_at_limit.db", AT_THE_LIMIT, 1);
    make_repeated(dir / "cycle_of_100_at_limit.db", AT_THE_LIMIT, 100);
    const quarvel::bench::TableWorkload w = quarvel::bench::make_table_workload(dir, 200000);
    std::printf("%s\n%s (decoded %zu bytes, chunk %zu)\n", (dir / "repeated_1GiB.db").c_str(),
                w.archive[static_cast<std::size_t>(quarvel::ScrambleVariant::Plain)].c_str(), w.decoded_size,
                w.plain_payload.size());
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "open") == 0) return open_runs(argv[2], argc >= 4 ? std::atoi(argv[3]) : 1);
  std::fprintf(stderr, "usage: %s make DIR | open ARCHIVE [RUNS]\n", argv[0]);
  return 2;
}
