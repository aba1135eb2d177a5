// Entry-sized memory on Windows: the heap's.
#include <new>

#include "platform/owned_bytes.h"

namespace quarvel::platform {

OwnedBytes::OwnedBytes(std::size_t size) : data_(static_cast<std::byte*>(::operator new(size == 0 ? 1 : size))) {}

void OwnedBytes::reset() noexcept {
  ::operator delete(data_);
  data_ = nullptr;
}

}  // namespace quarvel::platform
