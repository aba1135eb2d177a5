// Windows side of the destination: paths are handed to the plug-in as the
// planner made them, checked for links when the plan was made.
#include "tools/host/destination_folder.h"

#include <utility>

namespace quarvel::tools {

DestinationFolder::DestinationFolder(std::string dest_path) : dest_path_(std::move(dest_path)) {}

DestinationFolder::~DestinationFolder() = default;

FolderCursor::~FolderCursor() = default;

std::string FolderCursor::place(const std::string& relative, std::string& path, std::string& name) {
  path = destination_.dest_path_;
  name = relative;
  return {};
}

}  // namespace quarvel::tools
