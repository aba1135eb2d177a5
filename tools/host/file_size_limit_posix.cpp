// POSIX side of the file size limit: the soft RLIMIT_FSIZE, which SIGXFSZ
// (ignored by the termination watch) turns into a failed write.
#include <sys/resource.h>

#include <cstdint>

#include "tools/host/file_size_limit.h"

namespace quarvel::tools {

std::uint64_t file_size_limit() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace quarvel::tools
