// Listing an archive through the plug-in's exports, as a file manager does.
#include "tools/host/archive_listing.h"

#include "archive/host_convention.h"
#include "tools/common/patterns.h"

namespace quarvel::tools {

using namespace quarvel::host;

int read_listing(const WcxPlugin& plugin, HANDLE_WCX handle, std::vector<ListedEntry>& entries) {
  tHeaderData header{};
  for (;;) {
    const int rc = plugin.ReadHeader(handle, &header);
    if (rc == E_END_ARCHIVE) return 0;
    if (rc != 0) return rc;
    plugin.ProcessFile(handle, PK_SKIP, nullptr, nullptr);
    ListedEntry entry;
    entry.name = field_text(header);
    entry.normalized = normalized_name(entry.name);
    entry.folder = host_convention::is_folder_attr(header.FileAttr);
    entry.size = static_cast<std::uint32_t>(header.UnpSize);
    entry.packed_size = static_cast<std::uint32_t>(header.PackSize);
    entries.push_back(std::move(entry));
  }
}

std::string field_text(const tHeaderData& header) {
  std::size_t n = NAME_FIELD_SIZE;
  while (n > 0 && header.FileName[n - 1] == '\0') --n;
  return {header.FileName, n};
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
