// quarvel-host: a command-line stand-in for a file manager that loads the
// packer plug-in and lists, extracts, tests or prints db archive entries.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#define QUARVEL_ISATTY(fd) _isatty(fd)
#else
#include <csignal>

#include <unistd.h>
#define QUARVEL_ISATTY(fd) ::isatty(fd)
#endif

#include "platform/heap_pages.h"
#include "tools/host/host_commands.h"

int main(int argc, char** argv) {
  // Every command starts with the listing of a whole archive, its table and names.
  quarvel::platform::heap_in_large_pages();
#if defined(_WIN32)
  // cat writes entry bytes: no newline translation on standard output.
  _setmode(_fileno(stdout), _O_BINARY);
#else
  // A reader that goes away (| head) is seen as a failed write, so that cat
  // can remove its private folder first; the program then ends by SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool terminal = QUARVEL_ISATTY(2) != 0;
  const int status = quarvel::tools::run_host(args, {std::cout, std::cerr, terminal});
#if !defined(_WIN32)
  if (status == quarvel::tools::EXIT_READER_GONE) {
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
  }
#endif
  return status;
}
