// Files are made with O_TMPFILE, so they have no name from the start and go
// with their descriptor whatever ends the program; where the folder's file
// system cannot make one, a file is made under a random name and unlinked at
// once.
#include "tools/mount/cache_folder.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tools/mount/cache_size.h"
#include "tools/mount/decode_cache.h"

namespace quarvel::mount {
namespace {

std::string with_reason(const char* what, int error) { return std::string(what) + " (" + std::strerror(error) + ")"; }

// Like mkdir -p, each folder made private to the user.
int make_folders(const std::string& path) {
  // Each prefix ending at a slash is made in turn, starting past the leading one, and the last
  // round takes the whole path once find gives npos: "/a/b" makes "/a", then "/a/b". A folder
  // already there passes; any other mkdir error is returned at once.
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string above = path.substr(0, slash);
    if (::mkdir(above.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    if (slash == std::string::npos) return 0;
  }
}

}  // namespace

std::optional<std::string> default_cache_folder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && cache[0] == '/') return std::string(cache) + "/quarvel-mount";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache/quarvel-mount";
  return std::nullopt;
}

CacheFolder::~CacheFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> CacheFolder::use(const std::string& path) {
  if (path.empty() || path[0] != '/') return std::string("is not an absolute path");
  if (const int error = make_folders(path)) return with_reason("cannot be made", error);
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return with_reason("cannot be opened", errno);
  struct stat st {};
  // The owner is checked on the opened descriptor, so it is the folder actually opened that must
  // belong to the effective user.
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
    ::close(fd);
    return std::string("belongs to another user");
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  path_ = path;
  // A size of 0 skips fallocate, so this only proves that a file can be made here.
  try {
    ::close(make_file(0));
  } catch (const NoRoom& e) {
    ::close(fd_);
    fd_ = -1;
    path_ = "memory";
    return std::string("cannot hold a file (") + e.what() + ")";
  }
  return std::nullopt;
}

std::optional<std::uint64_t> CacheFolder::free_bytes() const {
  struct statvfs st {};
  // In memory there is no file system to ask; f_bavail counts the blocks left to unprivileged
  // users, in units of f_frsize.
  if (fd_ < 0 || ::fstatvfs(fd_, &st) != 0) return std::nullopt;
  return std::uint64_t{st.f_bavail} * st.f_frsize;
}

int CacheFolder::make_file(std::uint64_t size) const {
  const auto refused = [&](int error) {
    return NoRoom("the cache folder '" + path_ + "' cannot hold the " + size_text(size) + " a read needs (" +
                  std::strerror(error) + ")");
  };
  // With no folder, the file is an anonymous one in memory, with no space reserved for size.
  if (fd_ < 0) {
    const int fd = ::memfd_create("quarvel-mount", MFD_CLOEXEC);
    if (fd < 0) throw refused(errno);
    return fd;
  }
  int fd = ::openat(fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // These are the errors open gives where the kernel or file system cannot make an O_TMPFILE; any
  // other error is reported as it is.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    std::string name = path_ + "/.quarvel-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    // mkostemp fills in the X's in name itself; unlinking at once leaves the file reachable only
    // through fd.
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) throw refused(errno);
  // Where the file system cannot reserve blocks, the file stays sparse and grows as it is written.
  if (size > 0 && ::fallocate(fd, 0, 0, static_cast<off_t>(size)) != 0 && errno != EOPNOTSUPP) {
    const int error = errno;
    ::close(fd);
    throw refused(error);
  }
  return fd;
}

}  // namespace quarvel::mount
