// The parts quarvel-host's verbs share (command_run.h): the interrupt flag,
// the listing, running jobs with a progress line on a terminal, and tallies.
// Trusts the plug-in to follow the host records of this build.
#include "tools/host/command_run.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iomanip>
#include <system_error>
#include <thread>

#include "tools/common/name_text.h"
#include "tools/host/host_system.h"

namespace quarvel::tools {
namespace {

namespace fs = std::filesystem;
using namespace quarvel::host;

// Set by the SIGINT handler and polled by the extraction run through the pointer passed in
// run_jobs; it must be lock-free so that a signal handler may store to it.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The handler does nothing but this one atomic store.
extern "C" void on_interrupt(int) { interrupted.store(true); }

// A jobs option of 0 means one worker per hardware thread; hardware_concurrency may report 0, so
// at least one worker is used.
unsigned worker_count(const HostOptions& options) {
  if (options.jobs != 0) return options.jobs;
  return std::max(1u, std::thread::hardware_concurrency());
}

// The system's reason why the plug-in could not write a file, where one can
// be found after the fact; else the result code in words.
std::string write_failure(int result, const fs::path& target, std::uint64_t size) {
  const fs::path folder = target.parent_path();
  std::error_code in_the_way;
  // symlink_status does not follow a link, so a folder really sitting at the target explains a
  // failed create or write as EISDIR before any other reason is sought.
  if ((result == E_ECREATE || result == E_EWRITE) && fs::is_directory(fs::symlink_status(target, in_the_way))) {
    return std::generic_category().message(EISDIR);
  }
  if (result == E_ECREATE) {
    // An empty reason means the system found none, and the checks below go on.
    const std::string reason = create_failure_reason(folder);
    if (!reason.empty()) return reason;
  }
  if (result == E_EWRITE) {
    const std::string reason = replace_failure_reason(target);
    if (!reason.empty()) return reason;
  }
  if (result == E_ECREATE || result == E_EWRITE) {
    std::error_code ec;
    const fs::space_info space = fs::space(folder, ec);
    // A space query that fails is ignored; e.g. 100 bytes free for a 4096-byte entry gives ENOSPC.
    if (!ec && space.available < size) return std::generic_category().message(ENOSPC);
  }
  // With no system reason found, the plug-in's result code is put in words.
  return describe_result(result);
}

// The one progress line on a terminal, redrawn a few times a second, and only
// for runs that take a while.
class ProgressLine {
 public:
  ProgressLine(std::ostream& err, bool draw, std::size_t total) : err_(err), draw_(draw), total_(total) {}

  void update(std::size_t done, std::uint64_t bytes) {
    if (!draw_) return;
    const auto now = std::chrono::steady_clock::now();
    // Nothing is drawn during the first 500 ms, so quick runs leave no line, and after that at
    // most one redraw every 100 ms.
    if (now - start_ < std::chrono::milliseconds(500) || now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    drawn_ = true;
    // The leading \r redraws over the previous line; a total of 0 shows 100% instead of dividing
    // by zero, and e.g. 3 of 8 shows 37% by integer division.
    err_ << "\r" << std::setw(3) << (total_ == 0 ? 100 : done * 100 / total_) << "% " << done << "/" << total_
         << " entries, " << bytes / 1024 << " KiB " << std::flush;
  }
  // Before any other line on the same stream.
  void clear() {
    // \r with ESC[K erases the drawn line, and only when something was drawn.
    if (drawn_) err_ << "\r\033[K";
    drawn_ = false;
  }

 private:
  std::ostream& err_;
  bool draw_;
  std::size_t total_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_ = start_;
  bool drawn_ = false;
};

void say(const Context& c, ProgressLine& progress, const ListedEntry& entry, const std::string& text) {
  // Cleared first so that the message does not run on from a half-drawn progress line.
  progress.clear();
  c.io.err << PROGRAM << quoted_name(entry.name) << ": " << text << "\n";
}

}  // namespace

// The previous handler is kept for the destructor to restore; the flag is reset so that an earlier
// interrupt does not stop this run.
InterruptWatch::InterruptWatch() : previous_(std::signal(SIGINT, on_interrupt)) { interrupted.store(false); }

InterruptWatch::~InterruptWatch() { std::signal(SIGINT, previous_); }

int output_status(std::ostream& out, std::ostream& err, int status) {
  out.flush();
  if (out) return status;
  const int reason = errno;
  err << PROGRAM << "cannot write to standard output: "
      << (reason != 0 ? std::generic_category().message(reason) : std::string("write error")) << "\n";
  return EXIT_UNUSABLE;
}

// Returns nullopt when the listing was read, else the exit status; the handle is kept in archive
// so that run_jobs can pass it to the run.
std::optional<int> load_listing(const Context& c, OpenedListing& archive) {
  const std::string& path = c.options.archive;
  if (!archive.opened) {
    c.io.err << PROGRAM << "cannot open " << quoted_name(path) << ": " << archive.file.reason() << "\n";
    return EXIT_UNUSABLE;
  }
  archive.plugin_path = path_for_plugin(archive.file, path, NAME_FIELD_SIZE - 1);
  const OpenedArchive& handle = archive.handle.emplace(c.plugin, archive.plugin_path, PK_OM_LIST);
  if (!handle) {
    c.io.err << PROGRAM << quoted_name(path) << " is not a db archive\n";
    return EXIT_UNUSABLE;
  }
  const int rc = read_listing(c.plugin, handle.get(), archive.entries);
  if (rc != 0) {
    c.io.err << PROGRAM << "cannot list " << quoted_name(path) << ": " << describe_result(rc) << "\n";
    return EXIT_UNUSABLE;
  }
  return std::nullopt;
}

int finish_status(const Tally& tally) {
  // An interrupt counts only when jobs were left unstarted; one that lands after the last job
  // began yields EXIT_DONE or EXIT_SOME_FAILED.
  if (interrupted.load() && tally.not_started != 0) return EXIT_INTERRUPTED;
  return tally.failed == 0 ? EXIT_DONE : EXIT_SOME_FAILED;
}

int report_unmatched(const Context& c, const Selection& selection) {
  for (const std::string& pattern : selection.unmatched) {
    c.io.err << PROGRAM << quoted_name(pattern) << ": not found in archive\n";
  }
  return static_cast<int>(selection.unmatched.size());
}

Tally run_jobs(const Context& c, const OpenedListing& archive, std::span<const ExtractionJob> jobs,
               const std::string& dest_path, int operation, const char* failure) {
  Tally tally;
  ProgressLine progress(c.io.err, c.io.show_progress && !c.options.quiet, jobs.size());
  // Lets the run explain failures with write_failure, looking up the entry's size by job index.
  const auto explain = [&](std::size_t job, int result, const std::string& target) {
    return write_failure(result, fs::path(target), archive.entries[jobs[job].entry].size);
  };
  const HANDLE_WCX listed = archive.handle ? archive.handle->get() : nullptr;
  const ExtractionRun run{c.plugin, archive.plugin_path, archive.entries, dest_path, worker_count(c.options),
                          operation, &interrupted, listed, explain};
  // Called once per job; unstarted jobs are counted apart, not as failures.
  run_extraction(run, jobs, [&](std::size_t job, int result, const std::string& reason) {
    const ExtractionJob& task = jobs[job];
    const ListedEntry& entry = archive.entries[task.entry];
    if (result == 0) {
      ++tally.done;
      tally.bytes += entry.size;
      if (c.options.verbose) c.io.out << printable(entry.name) << "\n";
    } else if (result == NOT_STARTED) {
      ++tally.not_started;
    } else {
      ++tally.failed;
      const std::string why =
          reason.empty() ? write_failure(result, fs::path(dest_path + task.dest_name), entry.size) : reason;
      say(c, progress, entry, std::string(failure) + ": " + why);
    }
    // Progress counts done and failed jobs; unstarted ones never advance it.
    progress.update(tally.done + tally.failed, tally.bytes);
  });
  progress.clear();
  return tally;
}

// Each part is printed only when nonzero: kept 2 and failed 1 give "; 2 kept; 1 failed"; the
// newline always ends the line.
void print_tally_tail(std::ostream& err, const Tally& tally, const char* not_done) {
  if (tally.kept != 0) err << "; " << tally.kept << " kept";
  if (tally.failed != 0) err << "; " << tally.failed << " failed";
  if (tally.not_started != 0) err << "; interrupted, " << tally.not_started << " " << not_done;
  err << "\n";
}

}  // namespace quarvel::tools
