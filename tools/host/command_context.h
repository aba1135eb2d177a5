// What every quarvel-host verb is run with: its options, its streams and the
// loaded plug-in, and the rule for standard output. Trusts nothing else.
#pragma once
#include <ostream>

#include "tools/common/plugin_library.h"
#include "tools/host/host_commands.h"
#include "tools/host/host_options.h"

namespace quarvel::tools {

inline constexpr const char* PROGRAM = "quarvel-host: ";

struct Context {
  const HostOptions& options;
  const HostStreams& io;
  const WcxPlugin& plugin;
};

// Standard output must take everything written to it: a full disk behind it
// makes the command fail with a message; a reader that went away ends it
// quietly (EXIT_READER_GONE).
int output_status(std::ostream& out, std::ostream& err, int status);

}  // namespace quarvel::tools
