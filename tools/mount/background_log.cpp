// The system log is chosen only when something is listening on its socket:
// syslog(3) drops messages silently where nothing is (containers, some
// minimal systems). The file is appended to, one write per line.
#include "tools/mount/background_log.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "tools/common/name_text.h"

namespace quarvel::mount {
namespace {

constexpr const char* LOG_SOCKET = "/dev/log";

bool log_daemon_listens() {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, LOG_SOCKET, sizeof address.sun_path - 1);
  const bool listens = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return listens;
}

// Like mkdir -p, each folder made private to the user.
void make_folders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0700);
  }
}

}  // namespace

std::string state_log_file() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/quarvel-mount/messages.log";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/quarvel-mount/messages.log";
  return {};
}

BackgroundLog::~BackgroundLog() {
  if (fd_ >= 0) ::close(fd_);
  if (system_log_) ::closelog();
}

std::string BackgroundLog::open() {
  if (log_daemon_listens()) {
    ::openlog("quarvel-mount", LOG_PID, LOG_DAEMON);
    system_log_ = true;
    return "the system log, as quarvel-mount (journalctl -t quarvel-mount)";
  }
  const std::string file = state_log_file();
  if (file.empty()) return "nowhere: no log daemon listens, and neither XDG_STATE_HOME nor HOME is set (give -f)";
  make_folders(file);
  fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) {
    return "nowhere: no log daemon listens, and " + tools::quoted_name(file) + " cannot be written (" +
           std::strerror(errno) + "; give -f)";
  }
  return tools::quoted_name(file) + ", as no log daemon listens";
}

void BackgroundLog::write(std::string_view line) const {
  if (system_log_) {
    ::syslog(LOG_ERR, "%.*s", static_cast<int>(line.size()), line.data());
    return;
  }
  if (fd_ < 0) return;
  char stamp[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string text = std::string(stamp) + " quarvel-mount[" + std::to_string(::getpid()) + "]: ";
  text.append(line);
  text += '\n';
  // O_APPEND: each line lands whole at the end, whichever thread writes it.
  [[maybe_unused]] const ssize_t written = ::write(fd_, text.data(), text.size());
}

}  // namespace quarvel::mount
