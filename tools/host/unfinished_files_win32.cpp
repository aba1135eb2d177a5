// Windows side of the termination watch: nothing to watch. Ctrl-C there sets
// the interrupt flag (command_run.h) and the entries in hand are finished.
#include "tools/host/unfinished_files.h"

namespace quarvel::tools {

struct TerminationWatch::State {};

TerminationWatch::TerminationWatch() : state_(nullptr) {}

TerminationWatch::~TerminationWatch() = default;

}  // namespace quarvel::tools
