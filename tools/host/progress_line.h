// quarvel-host's one progress line on a terminal: entries and bytes done, and
// while an entry takes long, which one is being written, its size and the
// time so far (the plug-in reports an entry only once it is written). Trusts
// its callers to escape the names they hand it.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace quarvel::tools {

// "4000 bytes", "3.0 MiB": a size for people.
std::string size_for_people(std::uint64_t bytes);

class ProgressLine {
 public:
  // Draws nothing unless `draw`; then redraws a few times a second, only
  // once the run has taken a while. `doing` words an entry in hand ("writing").
  ProgressLine(std::ostream& err, bool draw, std::size_t total, const char* doing);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine();

  // Entries done so far, and their bytes.
  void update(std::size_t done, std::uint64_t bytes);
  // A worker begins or ends writing (or testing) job `job`, from any thread.
  void started(std::size_t job, const std::string& shown_name, std::uint64_t size);
  void ended(std::size_t job);
  // A line of its own on the same stream, the progress line cleared first.
  void say(const std::string& line);
  // Clears the line and draws no more.
  void stop();

 private:
  using Clock = std::chrono::steady_clock;
  struct InFlight {
    std::string name;
    std::uint64_t size;
    Clock::time_point since;
  };
  void draw(Clock::time_point now);  // under mutex_
  void tick();

  std::ostream& err_;
  const bool draw_;
  const std::size_t total_;
  const char* const doing_;
  const Clock::time_point start_ = Clock::now();
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool drawn_ = false;
  Clock::time_point last_ = start_;
  std::size_t done_ = 0;
  std::uint64_t bytes_ = 0;
  std::map<std::size_t, InFlight> in_flight_;  // by job: the lowest is the one the report waits on
  std::thread ticker_;  // while drawing: redraws for an entry that takes long
};

}  // namespace quarvel::tools
