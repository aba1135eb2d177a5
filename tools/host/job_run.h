// Running a verb's jobs through the plug-in: the workers, the progress line
// on a terminal, the tallies, the stop at a failure that ends the run, and
// the exit status. Every name the plug-in lists is escaped before it is shown.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>

#include "tools/host/command_context.h"
#include "tools/host/extraction_plan.h"
#include "tools/host/opened_listing.h"
#include "tools/host/parallel_extraction.h"

namespace quarvel::tools {

// Counts of one run of jobs, and the lines about them.
struct Tally {
  std::size_t done = 0;
  std::uint64_t bytes = 0;
  std::size_t failed = 0;
  std::size_t not_started = 0;
  std::size_t kept = 0;
  std::size_t not_found = 0;  // patterns that selected nothing: no entry, so counted apart
  // Set when the run stopped at a failure that ends it (the archive changed,
  // the disk is full): the one line that says so; not_started counts what
  // was left undone.
  std::string stopped;
};

// "1 file", "2 files": a count and its noun, for summaries.
inline std::string counted(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Runs the jobs, reporting each in listing order; `failure` words failures,
// `changed` says that the archive changed meanwhile. `dest_path`
// is the plug-in's DestPath, empty for a test. The run stops, with one line,
// when the archive is found changed since it was listed, and at the first
// file that cannot be written for lack of space.
Tally run_jobs(const Context& c, const OpenedListing& archive, std::span<const ExtractionJob> jobs,
               const std::string& dest_path, int operation, const char* failure, const char* changed);
int finish_status(const Tally& tally);
// Reports each pattern that matched nothing; returns how many.
int report_unmatched(const Context& c, const Selection& selection);
// The one line of a stopped run (Tally::stopped), with how many entries were left.
void report_stop(const Context& c, const Tally& tally, const char* not_done);
void print_tally_tail(std::ostream& err, const Tally& tally, const char* not_done);

}  // namespace quarvel::tools
