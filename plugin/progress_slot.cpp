/*
 * One atomic holds the process-wide callback, so a store and a later load never see a torn
 * pointer.
 */
#include "plugin/progress_slot.h"

#include <atomic>

namespace quarvel::plugin {
namespace {
std::atomic<tProcessDataProc> slot{nullptr};
}

void set_progress_callback(tProcessDataProc callback) noexcept { slot.store(callback); }
tProcessDataProc progress_callback() noexcept { return slot.load(); }

}  // namespace quarvel::plugin
