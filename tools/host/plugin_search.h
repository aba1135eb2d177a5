// Where quarvel-host finds the plug-in: the path given with --plugin, else the
// file beside the program, else the installed plug-in folder relative to the
// program's real location. No path of the build is ever consulted.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace quarvel::tools {

struct PluginSearch {
  std::optional<std::string> found;
  std::vector<std::string> looked_at;  // in order, for the message when none is found
};

PluginSearch find_plugin(const std::optional<std::string>& given);

// The version the plug-in file carries in its "@(#)" tag (as what(1) reads
// it), or "unknown".
std::string plugin_version(const std::string& path);

}  // namespace quarvel::tools
