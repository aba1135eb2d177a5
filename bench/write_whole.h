// One file created and written whole from memory, then closed: the unit of
// every floor the benchmarks compare extraction with. Trusts the caller's
// path to name a file in an existing folder; throws std::runtime_error.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <stdexcept>
#include <string>

namespace quarvel::bench {

inline void write_whole(const std::string& path, const std::byte* data, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + path);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) throw std::runtime_error("cannot close " + path);
}

}  // namespace quarvel::bench
