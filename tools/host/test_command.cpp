// quarvel-host test: every selected file entry read and checked by the
// plug-in, which writes nothing.
#include <vector>

#include "tools/host/command_run.h"

namespace quarvel::tools {

using namespace quarvel::host;

// Every selected file entry is tested by the plug-in, which reads it as it
// would extract it and writes nothing.
int test_command(const Context& c) {
  OpenedListing archive(c.options.archive);
  if (const auto status = load_listing(c, archive)) return *status;
  const InterruptWatch watch;
  const Selection selection = select_entries(archive.entries, c.options.operands);
  const std::size_t unmatched = static_cast<std::size_t>(report_unmatched(c, selection));
  std::vector<ExtractionJob> jobs;
  jobs.reserve(archive.entries.size());
  for (std::size_t i = 0; i < archive.entries.size(); ++i) {
    if (selection.selected[i] && !archive.entries[i].folder) jobs.push_back({i, {}});
  }
  Tally tally = run_jobs(c, archive, jobs, {}, PK_TEST, "cannot be read", "the archive changed during the test");
  report_stop(c, tally, "not checked");
  const std::size_t unreadable = tally.failed;
  tally.not_found = unmatched;
  if (!c.options.quiet) {
    c.io.err << "checked " << counted(tally.done + unreadable, "entry", "entries") << " ("
             << counted(tally.bytes, "byte", "bytes") << " readable)";
    if (unreadable != 0) c.io.err << "; " << unreadable << " cannot be read";
    if (unmatched != 0) c.io.err << "; " << counted(unmatched, "pattern", "patterns") << " not found in archive";
    if (tally.not_started != 0) {
      c.io.err << "; " << (tally.stopped.empty() ? "interrupted" : "stopped") << ", " << tally.not_started
               << " not checked";
    }
    c.io.err << "\n";
  }
  return output_status(c.io.out, c.io.err, finish_status(tally));
}

}  // namespace quarvel::tools
