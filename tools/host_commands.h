// The commands of quarvel-host, callable in-process so that tests can drive
// them: list and extract an archive through a packer plug-in, exactly in the
// order a file manager calls it.
#pragma once
#include <ostream>
#include <span>
#include <string>

namespace quarvel::tools {

struct HostStreams {
  std::ostream& out;        // listings and summaries
  std::ostream& err;        // one-line errors
  bool show_progress;       // err is a terminal: redraw a progress line there
};

// args are the command-line arguments after the program name. Returns the
// process exit status: 0 success, 1 an entry or the archive failed, 2 usage
// or set-up error (plug-in, destination).
int run_host(std::span<const std::string> args, const HostStreams& streams);

}  // namespace quarvel::tools
