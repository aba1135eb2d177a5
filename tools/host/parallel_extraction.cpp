// Each worker takes one contiguous slice of the jobs, in listing order, so its
// handle only ever reads forward and the workers write into different folders
// at any one time (the system locks a folder while a file is made in it). The progress slot is process-wide and
// carries no context: the host counts through its reports, not the callback.
#include "tools/host/parallel_extraction.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/common/go_on.h"
#include "tools/host/destination_folder.h"
#include "tools/host/unfinished_files.h"

namespace quarvel::tools {
namespace {

using namespace quarvel::host;

class Shared {
 public:
  Shared(const ExtractionRun& run, std::span<const ExtractionJob> jobs, const JobReport& report)
      : run_(run),
        jobs_(jobs),
        report_(report),
        destination_(jobs.front().dest_path),
        results_(jobs.size(), NOT_STARTED),
        reasons_(jobs.size()),
        done_(jobs.size(), false) {}

  void work(std::size_t begin, std::size_t end) {
    OpenedArchive archive(run_.plugin, run_.archive_path, PK_OM_EXTRACT);
    if (!archive) return;  // the others take the jobs; report_rest() tells of any left
    run_.plugin.SetProcessDataProc(archive.get(), go_on);
    FolderCursor folder(destination_);
    std::size_t position = 0;  // headers read so far by this handle
    tHeaderData header{};
    for (std::size_t job = begin; job < end; ++job) {
      if (run_.stop != nullptr && run_.stop->load()) return;
      const ExtractionJob& task = jobs_[job];
      int result = 0;
      while (position <= task.entry) {
        result = run_.plugin.ReadHeader(archive.get(), &header);
        if (result != 0) break;
        if (position != task.entry) run_.plugin.ProcessFile(archive.get(), PK_SKIP, nullptr, nullptr);
        ++position;
      }
      if (result == 0 && field_text(header) != run_.listing[task.entry].name) result = E_END_ARCHIVE;
      std::string reason;
      if (result == 0 && run_.operation == PK_EXTRACT) {
        std::string path;
        std::string name;
        reason = folder.place(task.dest_name, path, name);
        if (reason.empty()) {
          // Where nothing was, the plug-in writes under the final name: a
          // failure or a signal must not leave part of the entry there.
          UnfinishedFile unfinished(path + name);
          result = run_.plugin.ProcessFile(archive.get(), PK_EXTRACT, path.data(), name.data());
          if (result == 0) unfinished.finished();
          // Asked while the folder is held: by the planner's path, a probe
          // could land wherever a link leads by then.
          if (result != 0 && run_.explain) reason = run_.explain(job, result, path + name);
        } else {
          run_.plugin.ProcessFile(archive.get(), PK_SKIP, nullptr, nullptr);
          result = E_ECREATE;
        }
      } else if (result == 0) {
        result = run_.plugin.ProcessFile(archive.get(), run_.operation, nullptr, nullptr);
      }
      finish(job, result, std::move(reason));
      if (result == E_END_ARCHIVE) return;  // this handle's listing no longer fits
    }
  }

  // Reports what no worker took: after a stop, or when no handle could be opened.
  void report_rest() {
    const std::lock_guard lock(mutex_);
    const bool stopped = run_.stop != nullptr && run_.stop->load();
    for (; reported_ < jobs_.size(); ++reported_) {
      const int result = results_[reported_];
      report_(reported_, result == NOT_STARTED && !stopped ? E_EOPEN : result, reasons_[reported_]);
    }
  }

 private:
  void finish(std::size_t job, int result, std::string reason) {
    const std::lock_guard lock(mutex_);
    results_[job] = result;
    reasons_[job] = std::move(reason);
    done_[job] = true;
    for (; reported_ < jobs_.size() && done_[reported_]; ++reported_) {
      report_(reported_, results_[reported_], reasons_[reported_]);
    }
  }

  const ExtractionRun& run_;
  std::span<const ExtractionJob> jobs_;
  const JobReport& report_;
  const DestinationFolder destination_;  // unused for a test
  std::mutex mutex_;
  std::vector<int> results_;
  std::vector<std::string> reasons_;  // the system's reason a job failed, where the host found it
  std::vector<bool> done_;
  std::size_t reported_ = 0;
};

}  // namespace

void run_extraction(const ExtractionRun& run, std::span<const ExtractionJob> jobs, const JobReport& report) {
  if (jobs.empty()) return;
  Shared shared(run, jobs, report);
  const std::size_t workers = std::clamp<std::size_t>(run.workers, 1, jobs.size());
  std::vector<std::thread> threads;
  const auto slice = [&](std::size_t i) { return jobs.size() * i / workers; };
  for (std::size_t i = 1; i < workers; ++i) {
    threads.emplace_back([&shared, begin = slice(i), end = slice(i + 1)] { shared.work(begin, end); });
  }
  shared.work(0, slice(1));
  for (std::thread& t : threads) t.join();
  shared.report_rest();
}

}  // namespace quarvel::tools
