// What quarvel-host's verbs share: the run context, the listing as opened
// once, the interrupt flag, running jobs through the plug-in with progress and
// tallies, and the exit status. Trusts the plug-in to follow the host records
// of this build; every name it lists is escaped before it is shown.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "platform/archive_file.h"
#include "tools/common/plugin_library.h"
#include "tools/host/archive_listing.h"
#include "tools/host/extraction_plan.h"
#include "tools/host/host_commands.h"
#include "tools/host/host_options.h"
#include "tools/host/parallel_extraction.h"
#include "tools/host/unfinished_files.h"

namespace quarvel::tools {

inline constexpr const char* PROGRAM = "quarvel-host: ";

// While a command runs: SIGINT, SIGTERM and SIGHUP (on Windows Ctrl-C,
// Ctrl-Break and the console closing) remove the files being written that
// were not there before and end the program at once (TerminationWatch), whose
// handler comes before this one's. Where SIGINT reaches this one's handler,
// it sets a flag: workers finish the entry in hand and start no other.
class InterruptWatch {
 public:
  InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;
  ~InterruptWatch();

 private:
  void (*previous_)(int);
  TerminationWatch termination_;
};

struct Context {
  const HostOptions& options;
  const HostStreams& io;
  const WcxPlugin& plugin;
};

// Standard output must take everything written to it: a full disk behind it
// makes the command fail with a message; a reader that went away ends it
// quietly (EXIT_READER_GONE).
int output_status(std::ostream& out, std::ostream& err, int status);

// The archive opened by the host (for the system's reason when it cannot be)
// and listed through the plug-in, whose handle stays open (back at the start
// of the listing) for the first worker.
struct OpenedListing {
  explicit OpenedListing(const std::string& path) { opened = file.open(path); }
  platform::ArchiveFile file;
  bool opened = false;
  std::string plugin_path;
  std::optional<OpenedArchive> handle;
  std::vector<ListedEntry> entries;

  // Whether the archive is still the version that was opened before it was
  // listed: the open file unchanged (its change time cannot go back), and the
  // path the plug-in opens still naming it, looked at or opened anew. Any
  // handle opened before a "true" reads that version.
  bool still_listed() const;
};

// Fills the listing; an exit status when the archive cannot be listed.
std::optional<int> load_listing(const Context& c, OpenedListing& archive);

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

// The verbs, one file each.
int list_command(const Context& c);
int extract_command(const Context& c);
int test_command(const Context& c);
int cat_command(const Context& c);

}  // namespace quarvel::tools
