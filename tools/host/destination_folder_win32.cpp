// Windows side of the destination: paths are handed to the plug-in as the
// planner made them, and the plan's folders are made by path, each checked
// for a link when it is made.
#include "tools/host/destination_folder.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "tools/common/name_text.h"

namespace quarvel::tools {

namespace fs = std::filesystem;

DestinationFolder::DestinationFolder(std::string dest_path) : dest_path_(std::move(dest_path)) {}

DestinationFolder::~DestinationFolder() = default;

std::string DestinationFolder::make_folder(const std::string& relative, bool& found) const {
  const fs::path folder = fs::path(dest_path_) / relative;
  std::error_code ec;
  fs::file_status status = fs::symlink_status(folder, ec);
  found = status.type() != fs::file_type::not_found;
  if (!found) {
    fs::create_directory(folder, ec);
    if (ec) return "cannot create folder " + quoted_name(relative) + ": " + ec.message();
    status = fs::symlink_status(folder, ec);
  }
  if (fs::is_symlink(status)) return "cannot extract through symlink " + quoted_name(relative);
  if (!fs::is_directory(status)) return quoted_name(relative) + " exists and is not a folder";
  return {};
}

FolderCursor::FolderCursor(const DestinationFolder& destination) : destination_(destination) {}

FolderCursor::~FolderCursor() = default;

std::string FolderCursor::place(const std::string& relative, std::string& path, std::string& name) {
  path = destination_.dest_path_;
  name = relative;
  return {};
}

bool FolderCursor::vacant(const std::string& path, const std::string& name) const {
  std::error_code ec;
  return fs::symlink_status(fs::path(path + name), ec).type() == fs::file_type::not_found;
}

std::string FolderCursor::lasting_name(const std::string& path, const std::string& name) const { return path + name; }

}  // namespace quarvel::tools
