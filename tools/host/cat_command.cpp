// quarvel-host cat: one entry's bytes on standard output, through a private
// file that is unlinked as soon as it is written and removed on a signal
// before then. Trusts nothing in the name asked for or the names listed.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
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

namespace {

// The folder the system's temporary folder comes from, as the user set it:
// the first of the variables the standard library looks at, for messages.
std::string temporary_folder_setting() {
  for (const char* variable : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') {
      return quoted_name(value) + " (" + variable + ")";
    }
  }
  return "of the system";
}

}  // namespace

// The entry goes through a private file, never straight to a descriptor of
// ours: the plug-in replaces what it writes to, and a terminal or pipe must
// stay what it is. So the whole entry must fit in the temporary folder.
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
  std::error_code ec;
  const fs::path temporary = fs::temp_directory_path(ec);
  if (ec) {
    c.io.err << PROGRAM << "cannot use the temporary folder " << temporary_folder_setting() << ": " << ec.message()
             << "\n";
    return EXIT_UNUSABLE;
  }
  const std::string shown = quoted_name(temporary.string());
  std::optional<PrivateFolder> scratch;
  std::optional<UnfinishedFile> scratch_claim;
  try {
    // Made and registered as one step: a signal removes it, whenever it lands.
    scratch_claim.emplace([&] { return scratch.emplace("quarvel-host-", temporary).path().string(); });
  } catch (const fs::filesystem_error& e) {
    c.io.err << PROGRAM << "cannot make a private folder in the temporary folder " << shown << ": "
             << e.code().message() << "\n";
    return EXIT_UNUSABLE;
  }
  const fs::space_info space = fs::space(scratch->path(), ec);
  if (!ec && space.available < found->size) {
    c.io.err << PROGRAM << quoted_name(found->name) << ": needs " << counted(found->size, "byte", "bytes")
             << " free in the temporary folder " << shown << ", which has " << space.available
             << "; set TMPDIR to a folder with room\n";
    return EXIT_SOME_FAILED;
  }
  const ExtractionJob job{static_cast<std::size_t>(found - archive.entries.begin()), "entry"};
  const std::string dest_path = scratch->path().string() + host_convention::SEPARATOR;
  // Said of a damaged entry as of a full temporary folder.
  const std::string failure = "cannot be printed (through the temporary folder " + shown + ")";
  const Tally tally = run_jobs(c, archive, std::span(&job, 1), dest_path, PK_EXTRACT, failure.c_str(),
                               "the archive changed while the entry was read");
  report_stop(c, tally, "not printed");
  if (tally.done != 1) return tally.not_started != 0 && tally.stopped.empty() ? EXIT_INTERRUPTED : EXIT_SOME_FAILED;
  std::ifstream file(scratch->path() / "entry", std::ios::binary);
  // Read through the open file from here on: on POSIX systems nothing stays
  // in the temporary folder while standard output is slow or never read.
  fs::remove(scratch->path() / "entry", ec);
  std::vector<char> buffer(1 << 16);
  while (file && c.io.out) {
    file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    c.io.out.write(buffer.data(), file.gcount());
  }
  if (file.bad()) {
    c.io.err << PROGRAM << quoted_name(found->name) << ": cannot be printed: its copy in the temporary folder " << shown
             << " cannot be read\n";
    return EXIT_SOME_FAILED;
  }
  return output_status(c.io.out, c.io.err, EXIT_DONE);
}

}  // namespace quarvel::tools
