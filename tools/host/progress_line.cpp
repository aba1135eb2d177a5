// The progress line (progress_line.h). Reports move it on; between reports a
// ticker redraws it, so that one long entry still shows time passing.
#include "tools/host/progress_line.h"

#include <cstdio>
#include <iomanip>

namespace quarvel::tools {
namespace {

// While the run is younger than this, draw() returns without writing, so a short run leaves the
// terminal untouched.
constexpr auto QUIET_START = std::chrono::milliseconds(500);  // a run shorter than this draws nothing
constexpr auto REDRAW = std::chrono::milliseconds(100);
constexpr auto TICK = std::chrono::milliseconds(250);
constexpr auto LONG_ENTRY = std::chrono::seconds(1);  // an entry in hand this long is named

}  // namespace

// Sizes under 1024 are exact, with "1 byte" singular; larger ones are divided by 1024 until under
// 1024 or at TiB. For example, 3145728 becomes 3072.0 KiB, then 3.0 MiB. Past TiB the figure
// simply grows.
std::string size_for_people(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

ProgressLine::ProgressLine(std::ostream& err, bool draw, std::size_t total, const char* doing)
    : err_(err), draw_(draw), total_(total), doing_(doing) {
  // The ticker runs only when drawing; stop(), also called by the destructor, joins it before any
  // member goes away.
  if (draw_) ticker_ = std::thread([this] { tick(); });
}

ProgressLine::~ProgressLine() { stop(); }

void ProgressLine::update(std::size_t done, std::uint64_t bytes) {
  if (!draw_) return;
  const std::lock_guard lock(mutex_);
  done_ = done;
  bytes_ = bytes;
  const auto now = Clock::now();
  // Reports redraw at most once per REDRAW; between them the ticker takes over.
  if (now - last_ >= REDRAW) draw(now);
}

void ProgressLine::started(std::size_t job, const std::string& shown_name, std::uint64_t size) {
  if (!draw_) return;
  const std::lock_guard lock(mutex_);
  in_flight_[job] = {shown_name, size, Clock::now()};
}

void ProgressLine::ended(std::size_t job) {
  if (!draw_) return;
  const std::lock_guard lock(mutex_);
  in_flight_.erase(job);
}

void ProgressLine::say(const std::string& line) {
  const std::lock_guard lock(mutex_);
  // Carriage return plus erase-to-end-of-line wipes the drawn progress text, so the message starts
  // on a clean line.
  if (drawn_) err_ << "\r\033[K";
  drawn_ = false;
  err_ << line << "\n";
}

void ProgressLine::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    if (drawn_) err_ << "\r\033[K" << std::flush;
    drawn_ = false;
  }
  // Notified after the lock is released: the ticker wakes at once, sees stopping_ and leaves its
  // loop.
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

void ProgressLine::draw(Clock::time_point now) {
  // After stop() has cleared the line, nothing redraws it.
  if (stopping_ || now - start_ < QUIET_START) return;
  last_ = now;
  drawn_ = true;
  // An empty run shows 100%. Otherwise it is integer division, so 5 of 8 shows 62%.
  err_ << "\r" << std::setw(3) << (total_ == 0 ? 100 : done_ * 100 / total_) << "% " << done_ << "/" << total_
       << " entries, " << size_for_people(bytes_);
  // The entry the next report waits for, once it has taken a while.
  if (!in_flight_.empty()) {
    // The map is ordered by job, and reports come in job order, so the lowest job is the one
    // holding the next report.
    const InFlight& oldest = in_flight_.begin()->second;
    const auto taken = now - oldest.since;
    if (taken >= LONG_ENTRY) {
      err_ << "; " << doing_ << " " << oldest.name << " (" << size_for_people(oldest.size) << ") for "
           << std::chrono::duration_cast<std::chrono::seconds>(taken).count() << " s";
    }
  }
  err_ << "\033[K" << std::flush;
}

void ProgressLine::tick() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, TICK);
    const auto now = Clock::now();
    // With no entry in hand, only update() redraws.
    if (!stopping_ && !in_flight_.empty() && now - last_ >= TICK) draw(now);
  }
}

}  // namespace quarvel::tools
