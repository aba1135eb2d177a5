// Each worker starts with an equal stretch of consecutive jobs and takes them
// in listing order, so its handle reads forward and it writes in folders of
// its own (the system locks a folder while a file is made in it). A worker
// done with its stretch takes the back half of the largest stretch left, or
// the last few jobs of one, so no slow stretch of entries holds the run; a
// handle behind such a stretch's start is replaced by a new one. The
// progress slot is process-wide and carries no context: the host counts
// through its reports, not the callback.
#include "tools/host/parallel_extraction.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "tools/common/go_on.h"
#include "tools/host/created_files.h"
#include "tools/host/destination_folder.h"
#include "tools/host/unfinished_files.h"

namespace quarvel::tools {
namespace {

using namespace quarvel::host;

// Jobs a worker takes at a time, and the fewest it splits a stretch for.
constexpr std::size_t CHUNK = 32;

class Shared {
 public:
  Shared(const ExtractionRun& run, std::span<const ExtractionJob> jobs, const JobReport& report, std::size_t workers)
      : run_(run),
        jobs_(jobs),
        report_(report),
        destination_(run.dest_path),
        stretches_(workers),
        results_(jobs.size(), NOT_STARTED),
        reasons_(jobs.size()),
        done_(jobs.size(), false) {
    // In 64 bits: jobs times workers can pass a 32-bit size_t.
    const auto boundary = [&](std::size_t i) {
      return static_cast<std::size_t>(std::uint64_t{jobs.size()} * i / workers);
    };
    for (std::size_t i = 0; i < workers; ++i) stretches_[i] = {boundary(i), boundary(i + 1)};
  }

  // Worker `worker`: through `borrowed` (the listing's handle) when given,
  // else through a handle of its own.
  void work(std::size_t worker, HANDLE_WCX borrowed) {
    std::optional<OpenedArchive> own;
    HANDLE_WCX handle = borrowed;
    // A handle opened after the archive changed reads another version than
    // the one listed: the host is asked before it is used.
    const auto open_own = [&] {
      own.emplace(run_.plugin, run_.archive_path, PK_OM_EXTRACT);
      handle = own->get();
      return !halt_on(NO_JOB, handle == nullptr ? E_EOPEN : 0, {}) && handle != nullptr;
    };
    if (handle == nullptr && !open_own()) return;  // the others take the jobs; report_rest() tells of any left
    run_.plugin.SetProcessDataProc(handle, go_on);
    FolderCursor folder(destination_);
    std::size_t position = 0;  // headers read so far by this handle
    tHeaderData header{};
    std::size_t begin = 0;
    std::size_t end = 0;
    while (take(worker, begin, end)) {
      for (std::size_t job = begin; job < end; ++job) {
        if (stopped()) return;
        const ExtractionJob& task = jobs_[job];
        if (position > task.entry) {  // taken from a stretch this handle has passed
          if (!open_own()) return;
          run_.plugin.SetProcessDataProc(handle, go_on);
          position = 0;
        }
        int result = 0;
        while (position <= task.entry) {
          result = run_.plugin.ReadHeader(handle, &header);
          // A plug-in that does not rewind at the end of its listing leaves
          // the borrowed handle there: read from a handle of our own then.
          if (position == 0 && !own && (result != 0 || field_name(header) != run_.listing[0].name)) {
            if (!open_own()) return;
            run_.plugin.SetProcessDataProc(handle, go_on);
            continue;
          }
          if (result != 0) break;
          if (position != task.entry) run_.plugin.ProcessFile(handle, PK_SKIP, nullptr, nullptr);
          ++position;
        }
        if (result == 0 && field_name(header) != run_.listing[task.entry].name) result = E_END_ARCHIVE;
        std::string reason;
        if (result == 0 && run_.operation == PK_EXTRACT) {
          result = extract(handle, folder, job, reason);
        } else if (result == 0) {
          tell_working(job, true);
          result = run_.plugin.ProcessFile(handle, run_.operation, nullptr, nullptr);
          tell_working(job, false);
        }
        if (result != 0 && halt_on(job, result, reason)) result = NOT_DONE;
        finish(job, result, std::move(reason));
        if (result == E_END_ARCHIVE) return;  // this handle's listing no longer fits
      }
    }
  }

  // Reports what no worker took: after a stop, or when no handle could be opened.
  void report_rest() {
    const std::lock_guard lock(mutex_);
    const bool by_user = run_.stop != nullptr && run_.stop->load();
    const int undone = halted_.load() ? NOT_DONE : by_user ? NOT_STARTED : E_EOPEN;
    for (; reported_ < jobs_.size(); ++reported_) {
      const int result = results_[reported_];
      report_(reported_, result == NOT_STARTED ? undone : result, reasons_[reported_]);
    }
  }

 private:
  bool stopped() const { return halted_.load() || (run_.stop != nullptr && run_.stop->load()); }

  void tell_working(std::size_t job, bool writing) const {
    if (run_.working) run_.working(job, writing);
  }

  // Asks the host whether this ends the run; if so, no worker starts another job.
  bool halt_on(std::size_t job, int result, const std::string& reason) {
    if (!run_.halts || !run_.halts(job, result, reason)) return false;
    halted_.store(true);
    return true;
  }

  // The worker's next few jobs, [begin, end); false when none is left.
  bool take(std::size_t worker, std::size_t& begin, std::size_t& end) {
    const std::lock_guard lock(stretches_mutex_);
    Stretch& own = stretches_[worker];
    if (own.next == own.end) {
      Stretch& largest = *std::max_element(stretches_.begin(), stretches_.end(), [](const Stretch& a, const Stretch& b) {
        return a.end - a.next < b.end - b.next;
      });
      const std::size_t left = largest.end - largest.next;
      if (left == 0) return false;
      own = {largest.end - (left > CHUNK ? left / 2 : left), largest.end};
      largest.end = own.next;
    }
    begin = own.next;
    end = std::min(own.end, begin + CHUNK);
    own.next = end;
    return true;
  }

  int extract(HANDLE_WCX handle, FolderCursor& folder, std::size_t job, std::string& reason) {
    std::string path;
    std::string name;
    reason = folder.place(jobs_[job].dest_name, path, name);
    if (!reason.empty()) {
      run_.plugin.ProcessFile(handle, PK_SKIP, nullptr, nullptr);
      return E_ECREATE;
    }
    // A signal that ends the program between the plug-in naming a new file
    // and this worker counting it must not leave the entry there as if it
    // had been extracted. Once ProcessFile returns, whatever is at the name
    // stays: the plug-in names a new file only complete and removes what it
    // made when it fails, so a file there then is another program's. A
    // folder this run made needs no look.
    const bool vacant = jobs_[job].in_new_folder || folder.vacant(path, name);
    // A name the system takes for a file an earlier entry made (another case,
    // an 8.3 name), in a new folder too, is a collision: the first entry keeps
    // its bytes.
    if (reason = created_.refusal(folder.lasting_name(path, name)); !reason.empty()) {
      run_.plugin.ProcessFile(handle, PK_SKIP, nullptr, nullptr);
      return E_ECREATE;
    }
    UnfinishedFile unfinished(folder.lasting_name(path, name), vacant);
    tell_working(job, true);
    const int result = run_.plugin.ProcessFile(handle, PK_EXTRACT, path.data(), name.data());
    tell_working(job, false);
    unfinished.finished();
    if (result == 0) created_.add(folder.lasting_name(path, name));
    // Asked while the folder is held: by the planner's path, a probe could
    // land wherever a link leads by then.
    if (result != 0 && run_.explain) reason = run_.explain(job, result, path + name);
    // Another worker's entry took the name the system folds this one onto.
    if (result == E_ECREATE && !created_.refusal(folder.lasting_name(path, name)).empty())
      reason = created_.refusal(folder.lasting_name(path, name));
    return result;
  }

  void finish(std::size_t job, int result, std::string reason) {
    const std::lock_guard lock(mutex_);
    results_[job] = result;
    reasons_[job] = std::move(reason);
    done_[job] = true;
    for (; reported_ < jobs_.size() && done_[reported_]; ++reported_) {
      report_(reported_, results_[reported_], reasons_[reported_]);
    }
  }

  // Jobs [next, end) of a worker's, none of them taken yet.
  struct Stretch {
    std::size_t next = 0;
    std::size_t end = 0;
  };

  const ExtractionRun& run_;
  std::span<const ExtractionJob> jobs_;
  const JobReport& report_;
  const DestinationFolder destination_;  // unused for a test
  CreatedFiles created_;
  std::mutex stretches_mutex_;
  std::vector<Stretch> stretches_;  // one per worker
  std::mutex mutex_;
  std::vector<int> results_;
  std::vector<std::string> reasons_;  // the system's reason a job failed, where the host found it
  std::vector<bool> done_;
  std::size_t reported_ = 0;
  std::atomic<bool> halted_{false};
};

}  // namespace

void run_extraction(const ExtractionRun& run, std::span<const ExtractionJob> jobs, const JobReport& report) {
  if (jobs.empty()) return;
  const std::size_t workers = std::clamp<std::size_t>(run.workers, 1, (jobs.size() + CHUNK - 1) / CHUNK);
  Shared shared(run, jobs, report, workers);
  std::vector<std::thread> threads;
  try {
    for (std::size_t i = 1; i < workers; ++i) threads.emplace_back([&shared, i] { shared.work(i, nullptr); });
  } catch (const std::system_error&) {
    // Fewer workers than asked: the others take over their stretches.
  }
  shared.work(0, run.listed);
  for (std::thread& t : threads) t.join();
  shared.report_rest();
}

}  // namespace quarvel::tools
