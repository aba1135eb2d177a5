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

constexpr const char* HELP_TEXT =
#include "quarvel_host_help.inc"
    ;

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
