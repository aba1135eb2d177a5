// Several archives opened, listed and extracted from several threads at once,
// one handle per thread, through the exports compiled into this program so that
// ThreadSanitizer sees every access. Shared are the callback slot (each thread
// registers its own, the last registration wins, every extraction reports to
// exactly one) and the table of an archive that several handles open.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <latch>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "access/db_archive.h"
#include "archive/file_table.h"
#include "tests/fault/fault_archives.h"
#include "tests/fault/plugin_calls.h"
#include "tests/support/fixture_writer.h"

namespace quarvel::test {
namespace {

namespace fs = std::filesystem;
using fixture::Bytes;

constexpr int THREADS = 6;
constexpr int ROUNDS = 8;

std::atomic<int> reports[3];
int WCX_API report_0(char*, int) { return ++reports[0], 1; }
int WCX_API report_1(char*, int) { return ++reports[1], 1; }
int WCX_API report_2(char*, int) { return ++reports[2], 1; }
constexpr tProcessDataProc CALLBACKS[3] = {report_0, report_1, report_2};

struct Job {
  std::string archive;
  std::string dest_dir;
  std::vector<Bytes> contents;  // in listing (key) order
  int extracted = 0;
  int mismatches = 0;
  int failures = 0;
};

void run(const tools::WcxPlugin& plugin, int thread, Job& job) {
  for (int round = 0; round < ROUNDS; ++round) {
    HANDLE_WCX handle = plugin.open(job.archive, host::PK_OM_EXTRACT);
    if (handle == nullptr) {
      ++job.failures;
      continue;
    }
    plugin.SetProcessDataProc(handle, CALLBACKS[(thread + round) % 3]);
    tHeaderData header;
    for (std::size_t i = 0; plugin.ReadHeader(handle, &header) == 0; ++i) {
      char dest_name[] = "entry";
      fs::remove(job.dest_dir + dest_name);
      if (plugin.ProcessFile(handle, host::PK_EXTRACT, job.dest_dir.data(), dest_name) != 0) {
        ++job.failures;
        continue;
      }
      ++job.extracted;
      if (i >= job.contents.size() || read_file(job.dest_dir + dest_name) != job.contents[i]) ++job.mismatches;
    }
    plugin.CloseArchive(handle);
  }
}

TEST(Threads, OneHandleEachExtractTheirOwnBytes) {
  ScratchFolder folder;
  const tools::WcxPlugin& plugin = linked_plugin();
  std::vector<Job> jobs(THREADS);
  for (int t = 0; t < THREADS; ++t) {
    const auto entries = sample_entries(100 + static_cast<std::uint32_t>(t), 5);
    fixture::ArchiveOptions options;
    options.variant = static_cast<ScrambleVariant>(t % 3);
    const auto built = fixture::build_archive(entries, options);
    Job& job = jobs[static_cast<std::size_t>(t)];
    job.archive = folder.put("archive" + std::to_string(t) + ".db", built.bytes);
    job.dest_dir = (folder.path() / ("out" + std::to_string(t))).string() + "/";
    fs::create_directories(job.dest_dir);
    std::map<std::string, Bytes> by_key;
    for (const auto& e : entries) by_key[lower_name(e.name)] = e.data;
    for (auto& [key, data] : by_key) job.contents.push_back(data);
  }

  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back(run, std::cref(plugin), t, std::ref(jobs[static_cast<std::size_t>(t)]));
  for (auto& thread : threads) thread.join();

  int extracted = 0;
  for (const Job& job : jobs) {
    EXPECT_EQ(job.failures, 0) << job.archive;
    EXPECT_EQ(job.mismatches, 0) << job.archive;
    EXPECT_EQ(job.extracted, ROUNDS * static_cast<int>(job.contents.size())) << job.archive;
    extracted += job.extracted;
  }
  EXPECT_EQ(reports[0] + reports[1] + reports[2], extracted);
}

// Handles opened at once on one archive share one table: the first decodes
// it, the others wait for that decode rather than making their own.
TEST(Threads, OpeningOneArchiveAtOnceDecodesItOnce) {
  ScratchFolder folder;
  const std::string archive = folder.put("shared.db", fixture::build_archive(sample_entries(7, 40)).bytes);
  std::vector<std::unique_ptr<DbArchive>> opened(THREADS);
  std::latch start(THREADS);
  std::vector<std::thread> threads;
  for (auto& slot : opened) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      slot = open_db_archive(archive);
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& each : opened) {
    ASSERT_NE(each, nullptr);
    EXPECT_EQ(&each->table(), &opened.front()->table());
  }
}

}  // namespace
}  // namespace quarvel::test
