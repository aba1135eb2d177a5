// The standard library's buffered input stream over a C runtime descriptor
// that the caller has already checked; for both implementations of
// open_archive_stream. Not part of the platform interface.
#pragma once
#include <ext/stdio_filebuf.h>

#include <istream>
#include <memory>

namespace quarvel::platform {

// Takes fd over and closes it with the stream; null, with fd closed, when the
// stream cannot take it.
inline std::unique_ptr<std::istream> stream_over(int fd, int (*close_fd)(int)) {
  class DescriptorStream final : public std::istream {
   public:
    explicit DescriptorStream(int fd) : std::istream(nullptr), buffer_(fd, std::ios::in | std::ios::binary) {
      rdbuf(&buffer_);
    }
    bool is_open() const { return buffer_.is_open(); }

   private:
    __gnu_cxx::stdio_filebuf<char> buffer_;
  };
  auto stream = std::make_unique<DescriptorStream>(fd);
  if (stream->is_open()) return stream;
  close_fd(fd);
  return nullptr;
}

}  // namespace quarvel::platform
