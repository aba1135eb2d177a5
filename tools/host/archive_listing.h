// An archive as quarvel-host sees it through the plug-in: the listing read
// once, in the plug-in's order.
// Trusts the plug-in to fill the host records of this build.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/host_records.h"
#include "tools/common/plugin_library.h"

namespace quarvel::tools {

struct ListedEntry {
  std::string name;  // as the plug-in lists it, every byte kept
  bool folder = false;
  std::uint32_t size = 0;
  std::uint32_t packed_size = 0;
  bool compressed() const noexcept { return size != packed_size; }
};

// Reads every header (skipping each entry) until the end, which rewinds the
// listing. Returns 0, or the plug-in's result for the header that failed.
int read_listing(const WcxPlugin& plugin, HANDLE_WCX handle, std::vector<ListedEntry>& entries);

// The name as the record holds it: up to the last non-NUL byte of the field,
// so that an embedded NUL stays visible (the plug-in clears the record).
std::string_view field_name(const tHeaderData& header) noexcept;

// The plug-in's result codes in words.
const char* describe_result(int code) noexcept;

}  // namespace quarvel::tools
