// The largest file this process may write, where the system sets a limit
// (RLIMIT_FSIZE): the reason a large entry failed that the plug-in's result
// does not carry. One header, a POSIX and a Windows side.
#pragma once
#include <cstdint>

namespace quarvel::tools {

// In bytes; UINT64_MAX where there is no limit.
std::uint64_t file_size_limit() noexcept;

}  // namespace quarvel::tools
