// quarvel-host's entry point in-process: options, --help and --version, the
// plug-in found and loaded, then one verb (list_command.cpp and its siblings).
// Trusts nothing the plug-in says in its error texts: they are escaped.
#include "tools/host/host_commands.h"

#include <cerrno>

#include "tools/common/name_text.h"
#include "tools/host/command_run.h"
#include "tools/host/plugin_search.h"

namespace quarvel::tools {
namespace {

// A short usage, as tar and unzip print; the manual page has the rest.
constexpr const char* HELP_TEXT =
    "Usage: quarvel-host [OPTION...] list ARCHIVE\n"
    "       quarvel-host [OPTION...] extract ARCHIVE [-C DIR] [PATTERN...]\n"
    "       quarvel-host [OPTION...] test ARCHIVE [PATTERN...]\n"
    "       quarvel-host [OPTION...] cat ARCHIVE NAME\n"
    "Lists, extracts, tests or prints the entries of db archives through the\n"
    "quarvel.wcx plug-in.\n"
    "\n"
    "  -C, --directory DIR   extract: into DIR (default: the current folder)\n"
    "  -k, --keep-old-files  extract: keep files that already exist\n"
    "      --last-wins       extract: of entries that land on one path, write the last\n"
    "  -j, --jobs N          extract, test: N workers (default: one per processor)\n"
    "  -q, --quiet           no notices, summaries or progress: only errors\n"
    "  -v, --verbose         extract, test: each entry's name once it is done\n"
    "  -1, --names           list: bare names, folders ending in /\n"
    "      --json            list: one JSON document\n"
    "      --plugin PATH     the plug-in to load (a bare name: in the current folder)\n"
    "  -h, --help            this text\n"
    "  -V, --version         the versions of the program and of the plug-in\n"
    "\n"
    "Patterns: * ? [a-z], case-insensitive; an entry's exact name selects it alone.\n"
    "Exit status: 0 done; 1 some entries failed, a pattern was not found, or the\n"
    "archive changed or the disk filled up; 2 usage error or unusable archive,\n"
    "plug-in or output; 141 the reader of the output went away.\n"
    "The manual: man quarvel-host\n";

// Looks for the plug-in the same way a verb does, but a missing plug-in is not an error here: the
// program's own version is still printed, and the status comes from output_status with EXIT_DONE.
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

// The steps run in a fixed order: parse, then help, then version, then find the plug-in, load it,
// and run one verb. Help and version return before any plug-in is loaded or any archive is opened.
int run_host(std::span<const std::string> args, const HostStreams& io) {
  // errno starts at zero for this run, so any value found in it later was set during the run.
  errno = 0;
  const ParsedOptions parsed = parse_options(args);
  // On a usage error nothing goes to standard output; a one-line reason and the hint go to err,
  // with status 2.
  if (!parsed.error.empty()) {
    io.err << PROGRAM << parsed.error << "\nTry 'quarvel-host --help' for more information.\n";
    return EXIT_UNUSABLE;
  }
  const HostOptions& options = parsed.options;
  // Help is checked before version, so with both '-h -V' only the help text is printed.
  if (options.help) {
    io.out << HELP_TEXT;
    return output_status(io.out, io.err, EXIT_DONE);
  }
  if (options.version) return version_command(options, io);
  const PluginSearch search = find_plugin(options.plugin);
  // Every place the search tried is listed, each one quoted, so the user can see where to put the
  // plug-in or what to pass to --plugin.
  if (!search.found) {
    io.err << PROGRAM << "no plug-in found (looked for";
    for (const std::string& place : search.looked_at) io.err << " " << quoted_name(place);
    io.err << "); name one with --plugin PATH\n";
    return EXIT_UNUSABLE;
  }
  // Loading the plug-in happens inside the try, as do the verbs. Any std::exception from either
  // ends the run with one escaped line and status 2.
  try {
    const WcxPlugin plugin(*search.found);
    const Context context{options, io, plugin};
    switch (options.verb) {
      case Verb::list: return list_command(context);
      case Verb::extract: return extract_command(context);
      case Verb::test: return test_command(context);
      case Verb::cat: return cat_command(context);
      // Verb::none breaks out of the switch and falls through to the status 2 below it.
      case Verb::none: break;
    }
    return EXIT_UNUSABLE;
  } catch (const std::exception& e) {  // a plug-in that cannot be loaded among them
    io.err << PROGRAM << printable(e.what()) << "\n";
    return EXIT_UNUSABLE;
  }
}

}  // namespace quarvel::tools
