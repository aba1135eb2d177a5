// quarvel-host cat: one entry's bytes on standard output, through a private
// file that is unlinked as soon as it is written and removed on a signal
// before then. Trusts nothing in the name asked for or the names listed.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "names/host_convention.h"
#include "names/patterns.h"
#include "tools/common/name_text.h"
#include "tools/common/private_folder.h"
#include "tools/host/command_run.h"
#include "tools/host/unfinished_files.h"

namespace quarvel::tools {

namespace fs = std::filesystem;
using namespace quarvel::host;

// The entry goes through a private file, never straight to a descriptor of
// ours: the plug-in replaces what it writes to, and a terminal or pipe must
// stay what it is.
int cat_command(const Context& c) {
  OpenedListing archive(c.options.archive);
  if (const auto status = load_listing(c, archive)) return *status;
  const std::string& wanted = c.options.operands[0];
  const NamePattern pattern(wanted);
  const auto found = std::find_if(archive.entries.begin(), archive.entries.end(),
                                  [&](const ListedEntry& e) { return pattern.is(normalized_name(e.name)); });
  if (found == archive.entries.end()) {
    c.io.err << PROGRAM << quoted_name(wanted) << ": not found in archive\n";
    return EXIT_SOME_FAILED;
  }
  if (found->folder) {
    c.io.err << PROGRAM << quoted_name(found->name) << ": is a folder\n";
    return EXIT_SOME_FAILED;
  }
  const InterruptWatch watch;
  const PrivateFolder scratch("quarvel-host-");
  const UnfinishedFile scratch_claim(scratch.path().string(), true);  // a signal removes it too
  const ExtractionJob job{static_cast<std::size_t>(found - archive.entries.begin()), "entry"};
  const std::string dest_path = scratch.path().string() + host_convention::SEPARATOR;
  const Tally tally = run_jobs(c, archive, std::span(&job, 1), dest_path, PK_EXTRACT, "cannot extract");
  if (tally.done != 1) return tally.not_started != 0 ? EXIT_INTERRUPTED : EXIT_SOME_FAILED;
  std::ifstream file(scratch.path() / "entry", std::ios::binary);
  // Read through the open file from here on: on POSIX systems nothing stays
  // in the temporary folder while standard output is slow or never read.
  std::error_code ec;
  fs::remove(scratch.path() / "entry", ec);
  std::vector<char> buffer(1 << 16);
  while (file && c.io.out) {
    file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    c.io.out.write(buffer.data(), file.gcount());
  }
  if (file.bad()) {
    c.io.err << PROGRAM << quoted_name(found->name) << ": cannot read the extracted copy\n";
    return EXIT_SOME_FAILED;
  }
  return output_status(c.io.out, c.io.err, EXIT_DONE);
}

}  // namespace quarvel::tools
