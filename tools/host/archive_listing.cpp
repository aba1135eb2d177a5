// Listing an archive through the plug-in's exports, as a file manager does.
#include "tools/host/archive_listing.h"

#include <cstring>

#include "names/host_convention.h"

namespace quarvel::tools {

using namespace quarvel::host;

int read_listing(const WcxPlugin& plugin, HANDLE_WCX handle, std::vector<ListedEntry>& entries) {
  tHeaderData header{};
  for (;;) {
    const int rc = plugin.ReadHeader(handle, &header);
    if (rc == E_END_ARCHIVE) return 0;
    if (rc != 0) return rc;
    plugin.ProcessFile(handle, PK_SKIP, nullptr, nullptr);
    entries.push_back({std::string(field_name(header)), host_convention::is_folder_attr(header.FileAttr),
                       static_cast<std::uint32_t>(header.UnpSize), static_cast<std::uint32_t>(header.PackSize)});
  }
}

std::string_view field_name(const tHeaderData& header) noexcept {
  // Most names end at their first NUL with nothing after it: two quick
  // scans instead of walking back over the whole field.
  static constexpr char CLEARED[NAME_FIELD_SIZE] = {};
  const char* text = header.FileName;
  const void* nul = std::memchr(text, '\0', NAME_FIELD_SIZE);
  std::size_t n = nul == nullptr ? NAME_FIELD_SIZE : static_cast<std::size_t>(static_cast<const char*>(nul) - text);
  if (std::memcmp(text + n, CLEARED, NAME_FIELD_SIZE - n) != 0) {
    n = NAME_FIELD_SIZE;
    while (text[n - 1] == '\0') --n;
  }
  return {text, n};
}

const char* describe_result(int code) noexcept {
  switch (code) {
    case E_NO_MEMORY: return "out of memory";
    case E_BAD_DATA: return "the entry is damaged or missing";
    case E_EOPEN: return "the archive can no longer be opened";
    case E_ECREATE: return "the file cannot be created";
    case E_EREAD: return "the entry's data cannot be read";
    case E_EWRITE: return "the file could not be written completely";
    case E_EABORTED: return "aborted";
    case E_END_ARCHIVE: return "the archive changed while it was read";
    default: return "unknown error";
  }
}

}  // namespace quarvel::tools
