// The plug-in search order. The installed folder comes in as a path relative
// to the program's folder (QUARVEL_PLUGIN_DIR_FROM_PROGRAM), so an installed
// tree can be moved as a whole.
#include "tools/host/plugin_search.h"

#include <filesystem>
#include <cstdio>
#include <system_error>

#include "tools/common/plugin_library.h"

namespace quarvel::tools {

namespace fs = std::filesystem;

PluginSearch find_plugin(const std::optional<std::string>& given) {
  PluginSearch search;
  if (given) {
    // A bare name is a file in the current folder, as a user means it, not a
    // name for the system's library search.
    const fs::path path(*given);
    search.found = path.has_parent_path() || path.has_root_path() ? *given : (fs::path(".") / path).string();
    return search;
  }
  const std::string folder = executable_folder();
  if (folder.empty()) return search;
  const fs::path candidates[] = {
      fs::path(folder) / QUARVEL_PLUGIN_FILE_NAME,
      (fs::path(folder) / QUARVEL_PLUGIN_DIR_FROM_PROGRAM / QUARVEL_PLUGIN_FILE_NAME).lexically_normal(),
  };
  for (const fs::path& candidate : candidates) {
    search.looked_at.push_back(candidate.string());
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) {
      search.found = candidate.string();
      return search;
    }
  }
  return search;
}

std::string plugin_version(const std::string& path) {
  std::string bytes;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    char block[1 << 16];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) bytes.append(block, n);
    std::fclose(file);
  }
  const std::string tag = "@(#)quarvel.wcx ";
  const std::size_t at = bytes.find(tag);
  if (at == std::string::npos) return "unknown";
  const std::size_t start = at + tag.size();
  const std::size_t end = bytes.find('\0', start);
  if (end == std::string::npos || end - start > 32) return "unknown";
  return bytes.substr(start, end - start);
}

}  // namespace quarvel::tools
