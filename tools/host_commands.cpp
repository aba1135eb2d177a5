// quarvel-host's commands. Trusts the plug-in to follow the host records of
// this build, and nothing in the entry names it lists: every name passes
// check_entry_name before anything is created for it.
#include "tools/host_commands.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <optional>
#include <random>
#include <string_view>
#include <system_error>
#include <vector>

#include "plugin/host_records.h"
#include "tools/name_safety.h"
#include "tools/plugin_library.h"

namespace quarvel::tools {
namespace {

namespace fs = std::filesystem;
using namespace quarvel::host;

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

#if defined(_WIN32)
constexpr char NATIVE_SEPARATOR = '\\';
// Windows hosts get DOS attributes.
constexpr bool is_folder(int attr) noexcept { return (attr & 0x10) != 0; }
#else
constexpr char NATIVE_SEPARATOR = '/';
// The Linux host gets a Unix mode.
constexpr bool is_folder(int attr) noexcept { return (attr & 0170000) == 0040000; }
#endif

constexpr const char* USAGE =
    "usage: quarvel-host [--plugin PATH] list ARCHIVE\n"
    "       quarvel-host [--plugin PATH] extract ARCHIVE DEST [PATTERN...]\n";

const char* describe_result(int code) noexcept {
  switch (code) {
    case E_NO_MEMORY: return "out of memory";
    case E_BAD_DATA: return "the entry is damaged or missing";
    case E_EOPEN: return "the archive can no longer be opened";
    case E_ECREATE: return "the file cannot be created";
    case E_EREAD: return "the entry's data cannot be read";
    case E_EWRITE: return "the file could not be written completely";
    case E_EABORTED: return "aborted";
    default: return "unknown error";
  }
}

// The name as the record holds it: up to the last non-NUL byte of the field,
// so that an embedded NUL stays visible (the record was cleared before).
std::string_view field_text(const char (&field)[NAME_FIELD_SIZE]) noexcept {
  // The view ends after the last non-NUL byte: a field holding "ab", NUL, "c" and then only NULs
  // gives a view of length 4, and an all-NUL field gives an empty view.
  std::size_t n = NAME_FIELD_SIZE;
  while (n > 0 && field[n - 1] == '\0') --n;
  return {field, n};
}

// Only '/' is rewritten, so on POSIX this is a plain copy, while on Windows "a/b" becomes "a\b"
// for the plug-in's destination name.
std::string native(std::string_view relative) {
  std::string out(relative);
  for (char& c : out) {
    if (c == '/') c = NATIVE_SEPARATOR;
  }
  return out;
}

// Progress reporting through the plug-in's callback, which carries no context:
// the one extraction in progress is reached through a file-scope pointer.
struct Progress {
  std::ostream* err = nullptr;
  bool draw = false;
  std::size_t total_entries = 0;
  std::size_t done_entries = 0;
  std::uint64_t done_bytes = 0;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point last_draw;
  bool drawn = false;
};

// Points at extract_command's local Progress only while its loop runs and is reset to nullptr
// afterwards; while it is null, on_progress only reports interruption.
Progress* active_progress = nullptr;
// Written by on_interrupt from the SIGINT handler and read by on_progress, hence the sig_atomic_t
// type.
volatile std::sig_atomic_t interrupted = 0;

extern "C" void on_interrupt(int) { interrupted = 1; }

// Returns 1 until SIGINT has been caught and 0 after, which is the answer the plug-in gets on
// whether to go on.
extern "C" int WCX_API on_progress(char* file_name, int size) {
  Progress* progress = active_progress;
  if (progress == nullptr) return interrupted == 0;
  // Every call adds one finished entry and `size` bytes, whatever the entry is.
  ++progress->done_entries;
  progress->done_bytes += static_cast<std::uint32_t>(size);
  if (progress->draw) {
    // Only long extractions get a progress line, redrawn a few times a second.
    const auto now = std::chrono::steady_clock::now();
    // Nothing is drawn in the first 500 ms; after that the line is redrawn at most every 100 ms,
    // so an extraction shorter than half a second never prints a progress line.
    if (now - progress->start >= std::chrono::milliseconds(500) &&
        now - progress->last_draw >= std::chrono::milliseconds(100)) {
      progress->last_draw = now;
      progress->drawn = true;
      std::string name = printable(file_name != nullptr ? file_name : "");
      // A 60-character name keeps "..." and its last 37 characters, 40 in all, which fits the
      // setw(40) column.
      if (name.size() > 40) name = "..." + name.substr(name.size() - 37);
      // With no counted files (total 0) the line shows 100; 3 done out of 12 shows 25.
      const std::size_t percent =
          progress->total_entries == 0 ? 100 : progress->done_entries * 100 / progress->total_entries;
      *progress->err << "\r" << std::setw(3) << percent << "% " << std::setw(6) << progress->done_entries << "/"
                     << progress->total_entries << " entries, " << progress->done_bytes / 1024 << " KiB  "
                     << std::left << std::setw(40) << name << std::right << std::flush;
    }
  }
  return interrupted == 0;
}

struct Command {
  std::optional<std::string> plugin_path;
  std::vector<std::string> words;  // command and its operands
};

// "--plugin" may appear anywhere and takes the next argument, and a later one replaces an earlier
// one: ["list","--plugin","p.so","a.db"] gives plugin p.so and words [list, a.db]. Only a trailing
// "--plugin" fails.
std::optional<Command> parse(std::span<const std::string> args, std::ostream& err) {
  Command command;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--plugin") {
      if (i + 1 == args.size()) {
        err << "quarvel-host: --plugin needs a path\n";
        return std::nullopt;
      }
      command.plugin_path = args[++i];
    } else {
      command.words.push_back(args[i]);
    }
  }
  return command;
}

std::string default_plugin_path() {
  // A plug-in file beside the executable is preferred; otherwise the build-time path is returned
  // unchecked, so a missing file shows up when WcxPlugin loads it.
  const std::string beside = executable_folder() + QUARVEL_PLUGIN_FILE_NAME;
  std::error_code ec;
  if (!executable_folder().empty() && fs::is_regular_file(beside, ec)) return beside;
  return QUARVEL_PLUGIN_BUILD_PATH;
}

// Opens the archive, or says in one line why not.
std::optional<HANDLE_WCX> open_archive(const WcxPlugin& plugin, const std::string& path, int mode,
                                       std::ostream& err) {
  std::error_code ec;
  // With an error_code, a failing status yields a status that fs::exists treats as absent, so such
  // paths are reported as "no such file".
  const fs::file_status status = fs::status(path, ec);
  if (!fs::exists(status)) {
    err << "quarvel-host: cannot open '" << path << "': no such file\n";
    return std::nullopt;
  }
  if (fs::is_directory(status)) {
    err << "quarvel-host: cannot open '" << path << "': it is a folder\n";
    return std::nullopt;
  }
  int result = 0;
  // Only a null handle counts as failure; `result` is printed as the plug-in's reason.
  HANDLE_WCX handle = plugin.open(path, mode, &result);
  if (handle == nullptr) {
    err << "quarvel-host: '" << path << "' is not a db archive (result " << result << ")\n";
    return std::nullopt;
  }
  return handle;
}

int list_command(const WcxPlugin& plugin, const std::string& archive_path, const HostStreams& io) {
  const auto handle = open_archive(plugin, archive_path, PK_OM_LIST, io.err);
  if (!handle) return EXIT_FAILED;
  OpenedArchive archive(plugin, *handle);
  // active_progress is null during listing, so this callback only answers whether to go on.
  plugin.SetProcessDataProc(archive.get(), on_progress);

  io.out << std::setw(12) << "Packed" << std::setw(12) << "Unpacked" << "  Folder  Name\n";
  std::size_t files = 0;
  std::size_t folders = 0;
  std::uint64_t unpacked = 0;
  tHeaderData header{};
  for (;;) {
    const int rc = plugin.ReadHeader(archive.get(), &header);
    // E_END_ARCHIVE is the normal end; any other nonzero code stops the listing with status 1.
    if (rc == E_END_ARCHIVE) break;
    if (rc != 0) {
      io.err << "quarvel-host: cannot list '" << archive_path << "': " << describe_result(rc) << " (result " << rc
             << ")\n";
      return EXIT_FAILED;
    }
    const bool folder = is_folder(header.FileAttr);
    io.out << std::setw(12) << static_cast<std::uint32_t>(header.PackSize) << std::setw(12)
           << static_cast<std::uint32_t>(header.UnpSize) << "  " << (folder ? "yes   " : "      ") << "  "
           << printable(field_text(header.FileName)) << "\n";
    // After each header, ProcessFile must be called to move on to the next entry; PK_SKIP does so
    // without writing anything.
    plugin.ProcessFile(archive.get(), PK_SKIP, nullptr, nullptr);
    if (folder) {
      ++folders;
    } else {
      ++files;
      // Folder sizes are left out of the unpacked total.
      unpacked += static_cast<std::uint32_t>(header.UnpSize);
    }
  }
  io.out << files << " files, " << folders << " folders, " << unpacked << " bytes unpacked\n";
  return 0;
}

// Makes sure the destination exists and takes files; one line when it does not.
bool prepare_destination(const fs::path& dest, std::ostream& err) {
  std::error_code ec;
  // An error from exists counts as absent here, and create_directories below then reports the
  // reason.
  if (fs::exists(dest, ec) && !fs::is_directory(dest, ec)) {
    err << "quarvel-host: destination '" << dest.string() << "' is not a folder\n";
    return false;
  }
  // An already existing folder is not an error: create_directories leaves ec clear.
  fs::create_directories(dest, ec);
  if (ec) {
    err << "quarvel-host: cannot create destination '" << dest.string() << "': " << ec.message() << "\n";
    return false;
  }
  // A probe file under a name no user file has, removed again at once.
  fs::path probe;
  std::random_device random;
  // Names are redrawn until none exists, so the probe never replaces a file that is already there.
  do {
    probe = dest / (".quarvel-host-probe-" + std::to_string(random()));
  } while (fs::exists(probe, ec));
  {
    // The inner scope closes the stream before the probe is removed.
    std::ofstream file(probe, std::ios::binary);
    if (!file) {
      err << "quarvel-host: destination '" << dest.string() << "' is not writable\n";
      return false;
    }
  }
  fs::remove(probe, ec);
  return true;
}

// Whether the user asked for this entry: every entry without patterns.
bool is_selected(const NameCheck& check, std::span<const std::string> patterns) {
  // A refused name is never selected, even when no patterns are given.
  if (!check.accepted()) return false;
  if (patterns.empty()) return true;
  // Patterns are matched against the checked relative name, not against the raw field.
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return matches_pattern(pattern, check.relative); });
}

// A first pass counts the files to extract for the progress line; the listing
// rewinds after it.
std::size_t count_selected_files(const WcxPlugin& plugin, HANDLE_WCX handle, std::span<const std::string> patterns) {
  std::size_t n = 0;
  tHeaderData header{};
  // The loop stops at the first nonzero result, end or error alike, so damage leaves a count of
  // the entries before it.
  while (plugin.ReadHeader(handle, &header) == 0) {
    plugin.ProcessFile(handle, PK_SKIP, nullptr, nullptr);
    if (!is_folder(header.FileAttr) && is_selected(check_entry_name(field_text(header.FileName)), patterns)) ++n;
  }
  return n;
}

int extract_command(const WcxPlugin& plugin, const std::string& archive_path, const std::string& dest_arg,
                    std::span<const std::string> patterns, const HostStreams& io) {
  const auto handle = open_archive(plugin, archive_path, PK_OM_EXTRACT, io.err);
  if (!handle) return EXIT_FAILED;
  OpenedArchive archive(plugin, *handle);
  const fs::path dest(dest_arg);
  // Destination problems are set-up errors (status 2), even though the archive is already open.
  if (!prepare_destination(dest, io.err)) return EXIT_USAGE;

  Progress progress;
  progress.err = &io.err;
  progress.draw = io.show_progress;
  // The counting pass runs only when a line will be drawn; otherwise total_entries stays 0.
  progress.total_entries = io.show_progress ? count_selected_files(plugin, archive.get(), patterns) : 0;
  progress.start = std::chrono::steady_clock::now();
  active_progress = &progress;
  // Cleared so that a SIGINT caught by an earlier run in the same process does not stop this one.
  interrupted = 0;
  // The handler covers only the extraction loop and is restored at the end.
  const auto previous_handler = std::signal(SIGINT, on_interrupt);
  plugin.SetProcessDataProc(archive.get(), on_progress);

  std::string dest_path = dest_arg;
  // The plug-in gets the folder and the name separately, so the folder gets a trailing separator:
  // "out" becomes "out/" on Linux, while "out/" is kept as it is.
  if (dest_path.empty() || (dest_path.back() != '/' && dest_path.back() != NATIVE_SEPARATOR)) {
    dest_path += NATIVE_SEPARATOR;
  }
  std::size_t files = 0;
  std::size_t folders = 0;
  std::size_t failures = 0;
  std::uint64_t bytes = 0;
  bool stop = false;
  tHeaderData header{};
  while (!stop) {
    const int rc = plugin.ReadHeader(archive.get(), &header);
    if (rc == E_END_ARCHIVE) break;
    if (rc != 0) {
      io.err << "\nquarvel-host: cannot list '" << archive_path << "': " << describe_result(rc) << " (result " << rc
             << ")\n";
      ++failures;
      break;
    }
    const std::string_view name = field_text(header.FileName);
    const NameCheck check = check_entry_name(name);
    const bool selected = is_selected(check, patterns);
    // A refused name is reported and counted as a failure even when patterns would not have
    // selected it; it is then skipped below because is_selected is false.
    if (!check.accepted()) {
      io.err << "quarvel-host: refusing entry '" << printable(name) << "': it " << check.refusal << "\n";
      ++failures;
    }
    if (!selected) {
      plugin.ProcessFile(archive.get(), PK_SKIP, nullptr, nullptr);
      continue;
    }
    std::error_code ec;
    // Built from the checked relative name; it is used here only for creating folders, while the
    // plug-in gets the native-separator name.
    const fs::path target = dest / fs::path(check.relative);
    if (is_folder(header.FileAttr)) {
      fs::create_directories(target, ec);
      // Skipped after creating the folder so the plug-in moves on; a creation error is reported
      // after the skip.
      plugin.ProcessFile(archive.get(), PK_SKIP, nullptr, nullptr);
      if (ec) {
        io.err << "quarvel-host: cannot create folder '" << target.string() << "': " << ec.message() << "\n";
        ++failures;
      } else {
        ++folders;
      }
      continue;
    }
    fs::create_directories(target.parent_path(), ec);
    std::string dest_name = native(check.relative);
    const int result = plugin.ProcessFile(archive.get(), PK_EXTRACT, dest_path.data(), dest_name.data());
    if (result == 0) {
      ++files;
      bytes += static_cast<std::uint32_t>(header.UnpSize);
    } else {
      // Ends any partly drawn progress line so the error starts on a line of its own.
      if (progress.drawn) io.err << "\n";
      progress.drawn = false;
      io.err << "quarvel-host: cannot extract '" << printable(name) << "': " << describe_result(result)
             << " (result " << result << ")\n";
      ++failures;
      // Only E_EABORTED ends the loop; any other failed entry is counted, and the next header is
      // read.
      stop = result == E_EABORTED;
    }
  }
  std::signal(SIGINT, previous_handler);
  active_progress = nullptr;
  // Finishes the progress line before the summary goes to out.
  if (progress.drawn) io.err << "\n";
  io.out << "extracted " << files << " files (" << bytes << " bytes) and " << folders << " folders into "
         << dest.string();
  if (failures != 0) io.out << "; " << failures << " failed";
  io.out << "\n";
  // Any failure, including refused names or a header error, gives status 1.
  return failures == 0 ? 0 : EXIT_FAILED;
}

}  // namespace

int run_host(std::span<const std::string> args, const HostStreams& io) {
  const std::optional<Command> command = parse(args, io.err);
  if (!command) return EXIT_USAGE;
  const std::vector<std::string>& words = command->words;
  // Only the first word is checked, so "--plugin p help" shows the usage too, because parse has
  // removed the option.
  if (!words.empty() && (words[0] == "help" || words[0] == "--help" || words[0] == "-h")) {
    io.out << USAGE;
    return 0;
  }
  // "list" needs exactly one operand; "extract" needs at least two, and any words after the
  // destination are patterns.
  const bool list = words.size() == 2 && words[0] == "list";
  const bool extract = words.size() >= 3 && words[0] == "extract";
  if (!list && !extract) {
    io.err << USAGE;
    return EXIT_USAGE;
  }
  try {
    const WcxPlugin plugin(command->plugin_path.value_or(default_plugin_path()));
    if (list) return list_command(plugin, words[1], io);
    return extract_command(plugin, words[1], words[2], std::span(words).subspan(3), io);
  } catch (const PluginLoadError& e) {
    io.err << "quarvel-host: " << e.what() << "\n";
    return EXIT_USAGE;
  } catch (const std::exception& e) {
    io.err << "quarvel-host: " << e.what() << "\n";
    return EXIT_FAILED;
  }
}

}  // namespace quarvel::tools
