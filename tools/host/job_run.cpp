// Running jobs with tallies and a progress line (job_run.h).
#include "tools/host/job_run.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "tools/common/name_text.h"
#include "tools/host/file_size_limit.h"
#include "tools/host/host_system.h"
#include "tools/host/progress_line.h"
#include "tools/host/unfinished_files.h"

namespace quarvel::tools {
namespace {

namespace fs = std::filesystem;
using namespace quarvel::host;

unsigned worker_count(const HostOptions& options) {
  if (options.jobs != 0) return options.jobs;
  // hardware_concurrency may return 0 when the count is unknown, so at least one worker is used.
  return std::max(1u, std::thread::hardware_concurrency());
}

// The system's reason why the plug-in could not write a file, where one can
// be found after the fact; else the result code in words.
std::string write_failure(int result, const fs::path& target, std::uint64_t size) {
  // Reasons are tried in order. First comes what sits at the target path, then whether the folder
  // accepts a new file, then whether the target can be replaced, then free space and the size
  // limit, and last the result code in words. For example, E_ECREATE with a folder at the target
  // gives the EISDIR message.
  const fs::path folder = target.parent_path();
  std::error_code in_the_way;
  if (result == E_ECREATE || result == E_EWRITE) {
    // What is at the path stays what it is: a folder, or a special file
    // that is never replaced by a regular one.
    switch (fs::symlink_status(target, in_the_way).type()) {
      case fs::file_type::directory: return std::generic_category().message(EISDIR);
      case fs::file_type::fifo: return "a FIFO is there, and nothing reads from it";
      case fs::file_type::socket: return "a socket is there";
      case fs::file_type::block:
      case fs::file_type::character: return "a device is there";
      default: break;
    }
  }
  if (result == E_ECREATE) {
    const std::string reason = create_failure_reason(folder);
    if (!reason.empty()) return reason;
  }
  if (result == E_EWRITE) {
    const std::string reason = replace_failure_reason(target);
    if (!reason.empty()) return reason;
  }
  // A failed space query is ignored. A size above file_size_limit() reports EFBIG; on Windows that
  // limit is UINT64_MAX, so this never fires there.
  if (result == E_ECREATE || result == E_EWRITE) {
    std::error_code ec;
    const fs::space_info space = fs::space(folder, ec);
    if (!ec && space.available < size) return std::generic_category().message(ENOSPC);
    if (size > file_size_limit()) return std::generic_category().message(EFBIG);
  }
  return describe_result(result);
}

void say(const Context&, ProgressLine& progress, const ListedEntry& entry, const std::string& text) {
  progress.say(PROGRAM + quoted_name(entry.name) + ": " + text);
}

}  // namespace

// A stop outranks everything and gives 1. An interrupt gives 130 only if some jobs never started.
// Otherwise the result is 0 only with no failures and no unmatched patterns, since not_found is
// set by the caller.
int finish_status(const Tally& tally) {
  if (!tally.stopped.empty()) return EXIT_SOME_FAILED;
  if (interrupted() && tally.not_started != 0) return EXIT_INTERRUPTED;
  return tally.failed == 0 && tally.not_found == 0 ? EXIT_DONE : EXIT_SOME_FAILED;
}

// Returns the count so the caller can store it in Tally::not_found.
int report_unmatched(const Context& c, const Selection& selection) {
  for (const std::string& pattern : selection.unmatched) {
    c.io.err << PROGRAM << quoted_name(pattern) << ": not found in archive\n";
  }
  return static_cast<int>(selection.unmatched.size());
}

Tally run_jobs(const Context& c, const OpenedListing& archive, std::span<const ExtractionJob> jobs,
               const std::string& dest_path, int operation, const char* failure, const char* changed) {
  Tally tally;
  // The listing is of the version opened, and the listing's handle reads it,
  // only if nothing changed until now.
  if (!jobs.empty() && !archive.still_listed()) {
    tally.not_started = jobs.size();
    tally.stopped = changed;
    return tally;
  }
  // The progress line is drawn only when err is a terminal and -q is off; the operation picks the
  // word shown.
  ProgressLine progress(c.io.err, c.io.show_progress && !c.options.quiet, jobs.size(),
                        operation == PK_TEST ? "checking" : "writing");
  const auto explain = [&](std::size_t job, int result, const std::string& target) {
    return write_failure(result, fs::path(target), archive.entries[jobs[job].entry].size);
  };
  // The first cause wins; the workers' later failures from it are left undone.
  std::mutex stop_lock;
  std::string stopped;
  const std::string no_space = std::generic_category().message(ENOSPC);
  // Decides whether a failure ends the whole run: yes when the archive is no longer the listed
  // version, or when a real job failed for lack of space; no otherwise. The lock keeps only the
  // first cause when several workers halt at once.
  const auto halts = [&](std::size_t job, int, const std::string& reason) {
    std::string cause;
    if (!archive.still_listed()) {
      cause = changed;
    } else if (job != NO_JOB && reason == no_space) {
      cause = quoted_name(archive.entries[jobs[job].entry].name) + ": " + failure + ": " + no_space;
    } else {
      return false;
    }
    const std::lock_guard lock(stop_lock);
    if (stopped.empty()) stopped = cause;
    return true;
  };
  const auto working = [&](std::size_t job, bool writing) {
    if (!writing) return progress.ended(job);
    const ListedEntry& entry = archive.entries[jobs[job].entry];
    progress.started(job, quoted_name(entry.name), entry.size);
  };
  // The listing's open handle is passed on for reuse by the run, or null when there is none.
  const HANDLE_WCX listed = archive.handle ? archive.handle->get() : nullptr;
  const ExtractionRun run{c.plugin, archive.plugin_path, archive.entries, dest_path, worker_count(c.options),
                          operation, &interrupt_flag(), listed, explain, halts, working};
  // Called once per job. A result of 0 counts as done, and its name goes to standard output under
  // -v. NOT_STARTED and NOT_DONE count as not started. Anything else is a failure: the given
  // reason is used, or else write_failure on dest_path joined to dest_name by plain concatenation.
  run_extraction(run, jobs, [&](std::size_t job, int result, const std::string& reason) {
    const ExtractionJob& task = jobs[job];
    const ListedEntry& entry = archive.entries[task.entry];
    if (result == 0) {
      ++tally.done;
      tally.bytes += entry.size;
      if (c.options.verbose) c.io.out << printable(entry.name) << "\n";
    } else if (result == NOT_STARTED || result == NOT_DONE) {
      ++tally.not_started;
    } else {
      ++tally.failed;
      const std::string why =
          reason.empty() ? write_failure(result, fs::path(dest_path + task.dest_name), entry.size) : reason;
      say(c, progress, entry, std::string(failure) + ": " + why);
    }
    // Both done and failed jobs count toward the progress figure; the bytes figure counts only
    // jobs that finished.
    progress.update(tally.done + tally.failed, tally.bytes);
  });
  progress.stop();
  // Copied only once run_extraction has returned, so no worker is still writing to it.
  tally.stopped = stopped;
  return tally;
}

// Prints nothing unless the run stopped.
void report_stop(const Context& c, const Tally& tally, const char* not_done) {
  if (tally.stopped.empty()) return;
  c.io.err << PROGRAM << tally.stopped << "; stopped, " << tally.not_started << " "
           << (tally.not_started == 1 ? "entry" : "entries") << " " << not_done << "\n";
}

// Appends only the nonzero parts. For example, kept 2 and failed 1 give "; 2 kept; 1 failed".
// Entries not started are called "stopped" if a stop cause exists, else "interrupted".
void print_tally_tail(std::ostream& err, const Tally& tally, const char* not_done) {
  if (tally.kept != 0) err << "; " << tally.kept << " kept";
  if (tally.failed != 0) err << "; " << tally.failed << " failed";
  if (tally.not_found != 0) err << "; " << counted(tally.not_found, "pattern", "patterns") << " not found in archive";
  if (tally.not_started != 0) {
    err << "; " << (tally.stopped.empty() ? "interrupted" : "stopped") << ", " << tally.not_started << " " << not_done;
  }
  err << "\n";
}

}  // namespace quarvel::tools
