// Standard output's end of a verb (command_context.h).
#include "tools/host/command_context.h"

#include <cerrno>
#include <string>
#include <system_error>

namespace quarvel::tools {

// errno is read straight after the flush, before writing to err can change it; a stream failure
// need not set errno, hence the fallback text when it is zero.
int output_status(std::ostream& out, std::ostream& err, int status) {
  out.flush();
  if (out) return status;
  const int reason = errno;
  if (reason == EPIPE) return EXIT_READER_GONE;
  err << PROGRAM << "cannot write to standard output: "
      << (reason != 0 ? std::generic_category().message(reason) : std::string("write error")) << "\n";
  return EXIT_UNUSABLE;
}

}  // namespace quarvel::tools
