// Extraction of many entries by N workers, each with its own plug-in handle
// walking the listing forward. Results are handed back in job order, so what
// the user sees does not depend on N. Trusts the jobs to be in listing order.
#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "tools/common/plugin_library.h"
#include "tools/host/archive_listing.h"

namespace quarvel::tools {

struct ExtractionJob {
  std::size_t entry = 0;  // position in the listing
  std::string dest_name;  // the file's path below the destination; empty for a test
  bool in_new_folder = false;  // its folder was made by this run, so nothing was at its path
};

// A job that was never started: stopped by the user before its turn.
inline constexpr int NOT_STARTED = -1;
// A job left undone because the run stopped at a failure that ends it (see
// ExtractionRun::halts): never started, or failed for that same cause.
inline constexpr int NOT_DONE = -2;
// The job passed to `halts` after a worker opened its handle.
inline constexpr std::size_t NO_JOB = static_cast<std::size_t>(-1);

struct ExtractionRun {
  const WcxPlugin& plugin;
  std::string archive_path;            // as the plug-in takes it
  std::span<const ListedEntry> listing;  // what each worker expects to read
  std::string dest_path;               // the plug-in's DestPath, ending in a separator; empty for a test
  unsigned workers = 1;
  int operation = host::PK_EXTRACT;  // or PK_TEST: each entry read and checked, nothing written
  const std::atomic<bool>* stop = nullptr;  // set: start no further job
  // The handle that read the listing, back at its start, or null. One worker
  // reads through it instead of opening its own, and it stays open while the
  // others open theirs, so the plug-in may share what it decoded.
  HANDLE_WCX listed = nullptr;
  // Why the plug-in could not write the file at `target` for `job`, asked by
  // the worker while that file's folder is held; may be empty.
  std::function<std::string(std::size_t job, int result, const std::string& target)> explain;
  // Whether the run must stop: asked after each worker opens its handle
  // (job NO_JOB, result 0 or E_EOPEN) and after each failed job, with the
  // reason found for it. True stops every worker before its next job, and the
  // job is NOT_DONE instead of failed. May be empty.
  std::function<bool(std::size_t job, int result, const std::string& reason)> halts;
  // Told when a worker hands job `job` to the plug-in (true) and when the
  // plug-in returns (false), from that worker's thread. May be empty.
  std::function<void(std::size_t job, bool writing)> working;
};

// Called for each job, in job order, one call at a time, with the plug-in's
// result (0, a result code, NOT_STARTED or NOT_DONE) and the reason a file could not
// be written where the worker found one (explain, or a folder on its way that
// turned into a link), else empty.
using JobReport = std::function<void(std::size_t job, int result, const std::string& reason)>;

void run_extraction(const ExtractionRun& run, std::span<const ExtractionJob> jobs, const JobReport& report);

}  // namespace quarvel::tools
