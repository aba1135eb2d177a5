// Windows side of the file size limit: the system sets none per process.
#include <cstdint>

#include "tools/host/file_size_limit.h"

namespace quarvel::tools {

std::uint64_t file_size_limit() noexcept { return UINT64_MAX; }

}  // namespace quarvel::tools
