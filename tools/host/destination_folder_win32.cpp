// Windows side of the destination: paths are handed to the plug-in as the
// planner made them, and every folder below the destination is reached one
// component at a time without following a reparse point (a junction or a
// symbolic link), each refused when it is one. A worker holds its file's
// folder open without delete sharing while the plug-in writes there: no
// folder on the way to it can then be renamed, removed or replaced.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "tools/host/destination_folder.h"

#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "tools/common/name_text.h"

namespace quarvel::tools {
namespace {

enum class Found { folder, missing, link, not_folder, unreadable };

// Opens the folder at `path` as it is, never what a reparse point there
// leads to. The handle may list the folder: only a handle with such access
// takes part in sharing, so that its lack of delete sharing keeps the folder
// from being renamed or removed. Wine shows a link to a folder as a reparse
// point only in the attributes read by path; the path is read while held.
Found hold_folder(const std::string& path, HANDLE& held) {
  held = ::CreateFileA(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Found::missing : Found::unreadable;
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  const DWORD by_path = ::GetFileAttributesA(path.c_str());
  Found found = Found::folder;
  if (::GetFileInformationByHandleEx(held, FileAttributeTagInfo, &tag, sizeof tag) == FALSE ||
      by_path == INVALID_FILE_ATTRIBUTES) {
    found = Found::unreadable;
  } else if (((tag.FileAttributes | by_path) & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    found = Found::link;
  } else if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    found = Found::not_folder;
  }
  if (found != Found::folder) {
    ::CloseHandle(std::exchange(held, INVALID_HANDLE_VALUE));
  }
  return found;
}

std::string refusal(Found found, std::string_view relative) {
  std::string shown(relative);
  for (char& c : shown) {
    if (c == '\\') c = '/';
  }
  switch (found) {
    case Found::link: return "cannot extract through symlink " + quoted_name(shown);
    case Found::not_folder: return quoted_name(shown) + " exists and is not a folder";
    default: return "cannot open folder " + quoted_name(shown);
  }
}

// Walks `folder` (relative, either separator) from the destination, making
// its last component when `make` says so. On success the last folder is held
// in `held`; `found` tells whether it was there. Else the line for the user.
std::string walk(const std::string& dest_path, std::string_view folder, bool make, HANDLE& held, bool& found) {
  held = INVALID_HANDLE_VALUE;
  found = true;
  for (std::size_t end = 0; end != std::string_view::npos;) {
    end = folder.find_first_of("/\\", end + 1);
    const std::string_view upto = folder.substr(0, end);
    const std::string path = dest_path + std::string(upto);
    if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
    Found there = hold_folder(path, held);
    if (there == Found::missing && make && end == std::string_view::npos) {
      found = false;
      if (::CreateDirectoryA(path.c_str(), nullptr) == FALSE) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_ALREADY_EXISTS) {
          return "cannot create folder " + quoted_name(std::string(upto)) + ": " +
                 std::system_category().message(static_cast<int>(error));
        }
      }
      there = hold_folder(path, held);
    }
    if (there != Found::folder) return refusal(there, upto);
  }
  return {};
}

}  // namespace

DestinationFolder::DestinationFolder(std::string dest_path) : dest_path_(std::move(dest_path)) {}

DestinationFolder::~DestinationFolder() = default;

std::string DestinationFolder::make_folder(const std::string& relative, bool& found) const {
  HANDLE held = INVALID_HANDLE_VALUE;
  std::string failure = walk(dest_path_, relative, true, held, found);
  if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
  return failure;
}

FolderCursor::FolderCursor(const DestinationFolder& destination) : destination_(destination) {}

FolderCursor::~FolderCursor() {
  if (fd_ != -1) ::CloseHandle(LongToHandle(fd_));
}

std::string FolderCursor::place(const std::string& relative, std::string& path, std::string& name) {
  path = destination_.dest_path_;
  name = relative;
  const std::size_t slash = relative.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? std::string() : relative.substr(0, slash);
  if (fd_ != -1 && folder == folder_) return {};
  if (fd_ != -1) ::CloseHandle(LongToHandle(std::exchange(fd_, -1)));
  folder_.clear();
  if (folder.empty()) return {};  // the destination itself, which the user named
  HANDLE held = INVALID_HANDLE_VALUE;
  bool found = true;
  std::string failure = walk(destination_.dest_path_, folder, false, held, found);
  if (!failure.empty()) return failure;
  // Kernel handles keep their value in 32 bits, in 64-bit processes too.
  fd_ = HandleToLong(held);
  folder_ = folder;
  return {};
}

bool FolderCursor::vacant(const std::string& path, const std::string& name) const {
  std::error_code ec;
  return std::filesystem::symlink_status(std::filesystem::path(path + name), ec).type() ==
         std::filesystem::file_type::not_found;
}

std::string FolderCursor::lasting_name(const std::string& path, const std::string& name) const { return path + name; }

}  // namespace quarvel::tools
