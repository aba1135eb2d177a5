// The process-wide progress-callback slot: one for all open archives, the last
// registration from any handle wins. Atomic, since hosts list on one thread
// and extract on another.
#pragma once
#include "plugin/host_records.h"

namespace quarvel::plugin {

void set_progress_callback(tProcessDataProc callback) noexcept;
tProcessDataProc progress_callback() noexcept;

}  // namespace quarvel::plugin
