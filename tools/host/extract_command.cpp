// quarvel-host extract: the selected entries into a destination folder, by
// the plan that decides where each lands and what collides; the destination
// and its folders are made only once the plan has work. Trusts nothing in
// the names: each is checked before anything is created for it.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "names/host_convention.h"
#include "tools/common/name_text.h"
#include "tools/host/command_run.h"
#include "tools/host/host_system.h"

namespace quarvel::tools {

namespace fs = std::filesystem;
using namespace quarvel::host;

// Makes sure the destination is a folder, or can be one: nothing is made.
bool check_destination(const Context& c, const fs::path& dest) {
  std::error_code ec;
  if (fs::exists(dest, ec) && !fs::is_directory(dest, ec)) {
    c.io.err << PROGRAM << "destination " << quoted_name(dest.string()) << " is not a folder\n";
    return false;
  }
  return true;
}

// Makes sure the destination exists and takes new files.
bool prepare_destination(const Context& c, const fs::path& dest) {
  const std::string shown = quoted_name(dest.string());
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) {
    c.io.err << PROGRAM << "cannot create destination " << shown << ": " << ec.message() << "\n";
    return false;
  }
  const std::string reason = create_failure_reason(dest);
  if (!reason.empty()) {
    c.io.err << PROGRAM << "cannot write into destination " << shown << ": " << reason << "\n";
    return false;
  }
  return true;
}

int extract_command(const Context& c) {
  OpenedListing archive(c.options.archive);
  if (const auto status = load_listing(c, archive)) return *status;
  // Every operand is a pattern: a mistyped entry name is reported, never
  // taken for a folder to create.
  const fs::path dest = c.options.directory.value_or(".");
  const Selection selection = select_entries(archive.entries, c.options.operands);
  const std::size_t unmatched = static_cast<std::size_t>(report_unmatched(c, selection));
  if (std::find(selection.selected.begin(), selection.selected.end(), true) == selection.selected.end()) {
    return unmatched != 0 ? EXIT_SOME_FAILED : EXIT_DONE;
  }
  if (!check_destination(c, dest)) return EXIT_UNUSABLE;
  std::string dest_path = dest.string();
  if (dest_path.back() != '/' && dest_path.back() != host_convention::SEPARATOR)
    dest_path += host_convention::SEPARATOR;

  const InterruptWatch watch;
  const PlanOptions plan_options{dest, dest_path, c.options.keep_old_files, c.options.last_wins, c.options.archive};
  ExtractionPlan plan = plan_extraction(archive.entries, selection, plan_options);
  // A plan that refuses every entry makes nothing, not even the destination.
  if (has_work(plan)) {
    if (!prepare_destination(c, dest)) return EXIT_UNUSABLE;
    make_folders(plan, DestinationFolder(dest_path), plan_options);
  }
  Tally notices;
  for (const Notice& notice : plan.notices) {
    if (notice.error) {
      ++notices.failed;
    } else {
      ++notices.kept;
      if (c.options.quiet) continue;
    }
    c.io.err << PROGRAM << quoted_name(archive.entries[notice.entry].name) << ": " << notice.text << "\n";
  }
  Tally tally = run_jobs(c, archive, plan.jobs, dest_path, PK_EXTRACT, "cannot extract",
                         "the archive changed during extraction");
  report_stop(c, tally, "not extracted");
  tally.failed += notices.failed;
  tally.not_found = unmatched;
  tally.kept = notices.kept;
  if (!c.options.quiet) {
    c.io.err << "extracted " << counted(tally.done, "file", "files") << " (" << counted(tally.bytes, "byte", "bytes")
             << ") and " << counted(plan.folders, "folder", "folders") << " into " << printable(dest.string());
    print_tally_tail(c.io.err, tally, "not extracted");
  }
  return output_status(c.io.out, c.io.err, finish_status(tally));
}

}  // namespace quarvel::tools
