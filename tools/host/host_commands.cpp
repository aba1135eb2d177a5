// quarvel-host's verbs. Trusts the plug-in to follow the host records of this
// build and nothing in the entry names it lists: every name is escaped before
// it is shown and checked before anything is created for it.
#include "tools/host/host_commands.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "archive/host_convention.h"
#include "tools/common/name_text.h"
#include "tools/common/patterns.h"
#include "tools/common/private_folder.h"
#include "tools/host/archive_listing.h"
#include "tools/host/extraction_plan.h"
#include "tools/host/host_options.h"
#include "tools/host/host_system.h"
#include "tools/host/parallel_extraction.h"
#include "tools/host/plugin_search.h"

namespace quarvel::tools {
namespace {

namespace fs = std::filesystem;
using namespace quarvel::host;


constexpr const char* HELP_TEXT =
#include "quarvel_host_help.inc"
    ;

constexpr const char* PROGRAM = "quarvel-host: ";

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_interrupt(int) { interrupted.store(true); }

// SIGINT sets a flag while a command runs: workers finish the entry in hand
// (the plug-in writes whole files only) and start no other.
class InterruptWatch {
 public:
  InterruptWatch() : previous_(std::signal(SIGINT, on_interrupt)) { interrupted.store(false); }
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;
  ~InterruptWatch() { std::signal(SIGINT, previous_); }

 private:
  void (*previous_)(int);
};

struct Context {
  const HostOptions& options;
  const HostStreams& io;
  const WcxPlugin& plugin;
};

// Standard output must take everything written to it: a full disk or a closed
// pipe behind it makes the command fail.
int output_status(std::ostream& out, std::ostream& err, int status) {
  out.flush();
  if (out) return status;
  const int reason = errno;
  err << PROGRAM << "cannot write to standard output: "
      << (reason != 0 ? std::generic_category().message(reason) : std::string("write error")) << "\n";
  return EXIT_UNUSABLE;
}

// The archive opened by the host (for the system's reason when it cannot be)
// and listed through the plug-in.
struct OpenedListing {
  explicit OpenedListing(const std::string& path) { opened = file.open(path); }
  platform::ArchiveFile file;
  bool opened = false;
  std::string plugin_path;
  std::vector<ListedEntry> entries;
};

std::optional<int> load_listing(const Context& c, OpenedListing& archive) {
  const std::string& path = c.options.archive;
  if (!archive.opened) {
    c.io.err << PROGRAM << "cannot open " << quoted_name(path) << ": " << archive.file.reason() << "\n";
    return EXIT_UNUSABLE;
  }
  archive.plugin_path = path_for_plugin(archive.file, path, NAME_FIELD_SIZE - 1);
  const OpenedArchive handle(c.plugin, archive.plugin_path, PK_OM_LIST);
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

int list_command(const Context& c) {
  OpenedListing archive(c.options.archive);
  if (const auto status = load_listing(c, archive)) return *status;
  std::ostream& out = c.io.out;
  switch (c.options.format) {
    case ListFormat::names:
      for (const ListedEntry& e : archive.entries) out << printable(e.name) << "\n";
      break;
    case ListFormat::json: {
      out << "{\"archive\":" << json_quoted(c.options.archive) << ",\"entries\":[";
      const char* separator = "\n";
      for (const ListedEntry& e : archive.entries) {
        out << separator << "{\"name\":" << json_quoted(e.name) << ",\"folder\":" << (e.folder ? "true" : "false")
            << ",\"size\":" << e.size << ",\"packed_size\":" << e.packed_size
            << ",\"compressed\":" << (e.compressed() ? "true" : "false") << "}";
        separator = ",\n";
      }
      out << "\n]}\n";
      break;
    }
    case ListFormat::table: {
      out << std::setw(12) << "Packed" << std::setw(12) << "Unpacked" << "  Folder  Name\n";
      std::size_t files = 0;
      std::uint64_t unpacked = 0;
      for (const ListedEntry& e : archive.entries) {
        out << std::setw(12) << e.packed_size << std::setw(12) << e.size << "  " << (e.folder ? "yes   " : "      ")
            << "  " << printable(e.name) << "\n";
        if (!e.folder) {
          ++files;
          unpacked += e.size;
        }
      }
      out << files << " files, " << archive.entries.size() - files << " folders, " << unpacked
          << " bytes unpacked\n";
      break;
    }
  }
  return output_status(out, c.io.err, EXIT_DONE);
}

unsigned worker_count(const HostOptions& options) {
  if (options.jobs != 0) return options.jobs;
  return std::max(1u, std::thread::hardware_concurrency());
}

// The system's reason why the plug-in could not write a file, where one can
// be found after the fact; else the result code in words.
std::string write_failure(int result, const fs::path& target, std::uint64_t size) {
  const fs::path folder = target.parent_path();
  if (result == E_ECREATE) {
    const std::string reason = create_failure_reason(folder);
    if (!reason.empty()) return reason;
  }
  if (result == E_ECREATE || result == E_EWRITE) {
    std::error_code ec;
    const fs::space_info space = fs::space(folder, ec);
    if (!ec && space.available < size) return std::generic_category().message(ENOSPC);
  }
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
    if (now - start_ < std::chrono::milliseconds(500) || now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    drawn_ = true;
    err_ << "\r" << std::setw(3) << (total_ == 0 ? 100 : done * 100 / total_) << "% " << done << "/" << total_
         << " entries, " << bytes / 1024 << " KiB " << std::flush;
  }
  // Before any other line on the same stream.
  void clear() {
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

// Counts of one run of jobs, and the lines about them.
struct Tally {
  std::size_t done = 0;
  std::uint64_t bytes = 0;
  std::size_t failed = 0;
  std::size_t not_started = 0;
  std::size_t kept = 0;
};

void say(const Context& c, ProgressLine& progress, const ListedEntry& entry, const std::string& text) {
  progress.clear();
  c.io.err << PROGRAM << quoted_name(entry.name) << ": " << text << "\n";
}

int finish_status(const Tally& tally) {
  if (interrupted.load() && tally.not_started != 0) return EXIT_INTERRUPTED;
  return tally.failed == 0 ? EXIT_DONE : EXIT_SOME_FAILED;
}

int report_unmatched(const Context& c, const Selection& selection) {
  for (const std::string& pattern : selection.unmatched) {
    c.io.err << PROGRAM << quoted_name(pattern) << ": not found in archive\n";
  }
  return static_cast<int>(selection.unmatched.size());
}

// Runs the jobs, reporting each in listing order; `verb` words failures.
Tally run_jobs(const Context& c, const OpenedListing& archive, std::span<const ExtractionJob> jobs, int operation,
               const char* failure) {
  Tally tally;
  ProgressLine progress(c.io.err, c.io.show_progress && !c.options.quiet, jobs.size());
  const ExtractionRun run{c.plugin, archive.plugin_path, archive.entries, worker_count(c.options), operation,
                          &interrupted};
  run_extraction(run, jobs, [&](std::size_t job, int result) {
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
      say(c, progress, entry,
          std::string(failure) + ": " + write_failure(result, fs::path(task.dest_path + task.dest_name), entry.size));
    }
    progress.update(tally.done + tally.failed, tally.bytes);
  });
  progress.clear();
  return tally;
}

void print_tally_tail(std::ostream& err, const Tally& tally, const char* not_done) {
  if (tally.kept != 0) err << "; " << tally.kept << " kept";
  if (tally.failed != 0) err << "; " << tally.failed << " failed";
  if (tally.not_started != 0) err << "; interrupted, " << tally.not_started << " " << not_done;
  err << "\n";
}

// Without -C, an operand after the archive that has no wildcard and names no
// entry is the destination folder (the older form EXTRACT ARCHIVE DEST ...).
void split_destination(const HostOptions& options, std::span<const ListedEntry> entries, fs::path& destination,
                       std::span<const std::string>& patterns) {
  patterns = options.operands;
  destination = options.directory.value_or(".");
  if (options.directory || patterns.empty() || has_wildcard(patterns[0])) return;
  const bool names_entry = std::any_of(entries.begin(), entries.end(), [&](const ListedEntry& e) {
    return names_literally(patterns[0], e.normalized);
  });
  if (names_entry) return;
  destination = patterns[0];
  patterns = patterns.subspan(1);
}

// Makes sure the destination exists and takes new files.
bool prepare_destination(const Context& c, const fs::path& dest) {
  const std::string shown = quoted_name(dest.string());
  std::error_code ec;
  if (fs::exists(dest, ec) && !fs::is_directory(dest, ec)) {
    c.io.err << PROGRAM << "destination " << shown << " is not a folder\n";
    return false;
  }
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
  fs::path dest;
  std::span<const std::string> patterns;
  split_destination(c.options, archive.entries, dest, patterns);
  if (!prepare_destination(c, dest)) return EXIT_UNUSABLE;
  std::string dest_path = dest.string();
  if (dest_path.back() != '/' && dest_path.back() != host_convention::SEPARATOR) dest_path += host_convention::SEPARATOR;

  const InterruptWatch watch;
  const Selection selection = select_entries(archive.entries, patterns);
  const std::size_t unmatched = static_cast<std::size_t>(report_unmatched(c, selection));
  const PlanOptions plan_options{dest, dest_path, c.options.keep_old_files, c.options.overwrite};
  const ExtractionPlan plan = plan_extraction(archive.entries, selection, plan_options);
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
  Tally tally = run_jobs(c, archive, plan.jobs, PK_EXTRACT, "cannot extract");
  tally.failed += notices.failed + unmatched;
  tally.kept = notices.kept;
  if (!c.options.quiet) {
    c.io.err << "extracted " << tally.done << " files (" << tally.bytes << " bytes) and " << plan.folders
             << " folders into " << printable(dest.string());
    print_tally_tail(c.io.err, tally, "not extracted");
  }
  return output_status(c.io.out, c.io.err, finish_status(tally));
}

// Every selected file entry is tested by the plug-in, which reads it as it
// would extract it and writes nothing.
int test_command(const Context& c) {
  OpenedListing archive(c.options.archive);
  if (const auto status = load_listing(c, archive)) return *status;
  const InterruptWatch watch;
  const Selection selection = select_entries(archive.entries, c.options.operands);
  const std::size_t unmatched = static_cast<std::size_t>(report_unmatched(c, selection));
  std::vector<ExtractionJob> jobs;
  for (std::size_t i = 0; i < archive.entries.size(); ++i) {
    if (selection.selected[i] && !archive.entries[i].folder) jobs.push_back({i, {}, {}});
  }
  Tally tally = run_jobs(c, archive, jobs, PK_TEST, "cannot be read");
  const std::size_t unreadable = tally.failed;
  tally.failed += unmatched;
  if (!c.options.quiet) {
    c.io.err << "checked " << tally.done + unreadable << " entries (" << tally.bytes << " bytes readable)";
    if (unreadable != 0) c.io.err << "; " << unreadable << " cannot be read";
    if (tally.not_started != 0) c.io.err << "; interrupted, " << tally.not_started << " not checked";
    c.io.err << "\n";
  }
  return output_status(c.io.out, c.io.err, finish_status(tally));
}

// The entry goes through a private file, never straight to a descriptor of
// ours: the plug-in replaces what it writes to, and a terminal or pipe must
// stay what it is.
int cat_command(const Context& c) {
  OpenedListing archive(c.options.archive);
  if (const auto status = load_listing(c, archive)) return *status;
  const std::string& wanted = c.options.operands[0];
  const std::size_t wanted_length = normalized_name(wanted).size();
  const auto found = std::find_if(archive.entries.begin(), archive.entries.end(), [&](const ListedEntry& e) {
    return e.normalized.size() == wanted_length && names_literally(wanted, e.normalized);
  });
  if (found == archive.entries.end()) {
    c.io.err << PROGRAM << quoted_name(wanted) << ": not found in archive\n";
    return EXIT_SOME_FAILED;
  }
  if (found->folder) {
    c.io.err << PROGRAM << quoted_name(found->name) << ": is a folder\n";
    return EXIT_SOME_FAILED;
  }
  const PrivateFolder scratch("quarvel-host-");
  const ExtractionJob job{static_cast<std::size_t>(found - archive.entries.begin()),
                          scratch.path().string() + host_convention::SEPARATOR, "entry"};
  const Tally tally = run_jobs(c, archive, std::span(&job, 1), PK_EXTRACT, "cannot extract");
  if (tally.done != 1) return tally.not_started != 0 ? EXIT_INTERRUPTED : EXIT_SOME_FAILED;
  std::ifstream file(scratch.path() / "entry", std::ios::binary);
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

int version_command(const HostOptions& options, const HostStreams& io) {
  const PluginSearch search = find_plugin(options.plugin);
  io.out << "quarvel-host " << QUARVEL_VERSION << "\n";
  if (search.found) {
    io.out << "plug-in " << plugin_version(*search.found) << " (" << printable(*search.found) << ")\n";
  } else {
    io.out << "plug-in not found\n";
  }
  return output_status(io.out, io.err, EXIT_DONE);
}

}  // namespace

int run_host(std::span<const std::string> args, const HostStreams& io) {
  errno = 0;
  const ParsedOptions parsed = parse_options(args);
  if (!parsed.error.empty()) {
    io.err << PROGRAM << parsed.error << "\nTry 'quarvel-host --help' for more information.\n";
    return EXIT_UNUSABLE;
  }
  const HostOptions& options = parsed.options;
  if (options.help) {
    io.out << HELP_TEXT;
    return output_status(io.out, io.err, EXIT_DONE);
  }
  if (options.version) return version_command(options, io);
  const PluginSearch search = find_plugin(options.plugin);
  if (!search.found) {
    io.err << PROGRAM << "no plug-in found (looked for";
    for (const std::string& place : search.looked_at) io.err << " " << quoted_name(place);
    io.err << "); name one with --plugin PATH\n";
    return EXIT_UNUSABLE;
  }
  try {
    const WcxPlugin plugin(*search.found);
    const Context context{options, io, plugin};
    switch (options.verb) {
      case Verb::list: return list_command(context);
      case Verb::extract: return extract_command(context);
      case Verb::test: return test_command(context);
      case Verb::cat: return cat_command(context);
      case Verb::none: break;
    }
    return EXIT_UNUSABLE;
  } catch (const PluginLoadError& e) {
    io.err << PROGRAM << printable(e.what()) << "\n";
    return EXIT_UNUSABLE;
  } catch (const std::exception& e) {
    io.err << PROGRAM << printable(e.what()) << "\n";
    return EXIT_UNUSABLE;
  }
}

}  // namespace quarvel::tools
