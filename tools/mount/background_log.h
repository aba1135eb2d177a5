// Where a mount's messages go once it is in the background and stderr is
// gone: the system log when a log daemon listens, else a file in the user's
// state folder, so that an EIO always has its reason somewhere to read.
#pragma once
#include <string>
#include <string_view>

namespace quarvel::mount {

class BackgroundLog {
 public:
  BackgroundLog() = default;
  BackgroundLog(const BackgroundLog&) = delete;
  BackgroundLog& operator=(const BackgroundLog&) = delete;
  ~BackgroundLog();

  // Chooses where messages go and says it for the user, to end "messages
  // from now on go to ": "the system log (...)", or the file; or, when no
  // place can take them, why not.
  std::string open();
  // One message line, without "quarvel-mount: " (the log names the program).
  // Safe from any thread.
  void write(std::string_view line) const;

 private:
  bool system_log_ = false;
  int fd_ = -1;  // the file, when not the system log
};

// $XDG_STATE_HOME/quarvel-mount/messages.log, else under ~/.local/state; empty
// when neither variable gives an absolute path.
std::string state_log_file();

}  // namespace quarvel::mount
