// The commands of quarvel-host, callable in-process so that tests can drive
// them: list, extract, test and cat an archive through a packer plug-in, in
// the order a file manager calls it.
#pragma once
#include <ostream>
#include <span>
#include <string>

namespace quarvel::tools {

struct HostStreams {
  std::ostream& out;   // what was asked for: listings, names, entry bytes
  std::ostream& err;   // errors, notices and summaries
  bool show_progress;  // err is a terminal: redraw a progress line there
};

// Exit statuses, as the manual states them.
inline constexpr int EXIT_DONE = 0;
inline constexpr int EXIT_SOME_FAILED = 1;   // entries failed, were refused or not found
inline constexpr int EXIT_UNUSABLE = 2;      // usage, archive, destination, plug-in, standard output
inline constexpr int EXIT_INTERRUPTED = 130;
// Standard output's reader went away (| head): the program ends quietly, as
// by SIGPIPE (128+13), as tar and unzip do; the program itself then raises
// SIGPIPE where there is one.
inline constexpr int EXIT_READER_GONE = 141;

// args are the command-line arguments after the program name.
int run_host(std::span<const std::string> args, const HostStreams& streams);

}  // namespace quarvel::tools
