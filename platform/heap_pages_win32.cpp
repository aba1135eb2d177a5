// Windows gives large pages only to a user holding the lock-pages right, and
// its heap never uses them: nothing to change.
#include "platform/heap_pages.h"

namespace quarvel::platform {

void heap_in_large_pages() noexcept {}
void heap_as_usual() noexcept {}

}  // namespace quarvel::platform
